// libcurl is loaded when the first transfer needs it rather than at program start: a run whose
// downloads happen in the fetch child (or from a folder) never maps libcurl and its dependencies into
// the main process, which keeps that process a few MiB smaller. The curl_* functions the client calls
// are defined in curl_loader.cpp and forward to the library once it is loaded.
#pragma once

#include <string>

// Loads libcurl if it is not loaded yet; false when it cannot be, with the loader's reason in sError.
// The fetch child calls it before it enters its sandbox, which allows no further library loading.
bool LoadCurl(std::string& sError);

// Whether libcurl is mapped into this process (tests and diagnostics).
bool IsCurlLoaded();
