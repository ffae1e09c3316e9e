// Forwarders for the libcurl functions the client uses, resolved from "libcurl.so.4" on first use.
// The options of curl_easy_setopt and curl_multi_setopt carry their argument's type in their number
// (libcurl's own rule: long, object pointer, function pointer, curl_off_t, blob), so each forwarder
// reads the one variadic argument with its right type and passes it on.
#define CURL_DISABLE_TYPECHECK 1
#include "curl_loader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// LoadOnce and IsCurlLoaded must ask for the same name, or the second would report on another
// library.
constexpr char kCurlSoname[] = "libcurl.so.4";

// The resolved entry points, all null until the library is loaded.
struct tagCURL_API {
    CURLcode (*pfnGlobalInit)(long);
    CURL* (*pfnEasyInit)();
    void (*pfnEasyCleanup)(CURL*);
    void (*pfnEasyReset)(CURL*);
    CURLcode (*pfnEasyPerform)(CURL*);
    // Kept variadic like libcurl's own prototype, because some ABIs pass variadic arguments
    // differently from fixed ones.
    CURLcode (*pfnEasySetopt)(CURL*, CURLoption, ...);
    CURLcode (*pfnEasyGetinfo)(CURL*, CURLINFO, ...);
    const char* (*pfnEasyStrerror)(CURLcode);
    char* (*pfnEasyEscape)(CURL*, const char*, int);
    void (*pfnFree)(void*);
    curl_slist* (*pfnSlistAppend)(curl_slist*, const char*);
    void (*pfnSlistFreeAll)(curl_slist*);
    CURLM* (*pfnMultiInit)();
    CURLMcode (*pfnMultiCleanup)(CURLM*);
    CURLMcode (*pfnMultiAddHandle)(CURLM*, CURL*);
    CURLMcode (*pfnMultiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*pfnMultiPerform)(CURLM*, int*);
    CURLMcode (*pfnMultiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*pfnMultiInfoRead)(CURLM*, int*);
    CURLMcode (*pfnMultiSetopt)(CURLM*, CURLMoption, ...);
};

// Written at most once, inside LoadOnce; the forwarders read it after Loaded(), whose call_once
// makes that write visible to them without a lock.
tagCURL_API g_api{};
std::string g_sLoadError;
std::once_flag g_once;

// T is deduced from the member passed in, so the cast takes that member's signature. Nothing
// checks that the name and the member belong together.
template <typename T> bool Resolve(void* pLib, const char* pszName, T& pfn)
{
    // Searching through the library's handle finds libcurl's function, not the forwarder of the
    // same name defined below.
    pfn = reinterpret_cast<T>(dlsym(pLib, pszName));
    if (pfn == nullptr)
        g_sLoadError = std::string(kCurlSoname) + " has no " + pszName;
    return pfn != nullptr;
}

// Stops at the first missing symbol, which is the one the error text names. A new forwarder needs
// its member resolved here too; otherwise its pointer stays null while Loaded() still answers
// true.
bool ResolveAll(void* p, tagCURL_API& a)
{
    return Resolve(p, "curl_global_init", a.pfnGlobalInit) && Resolve(p, "curl_easy_init", a.pfnEasyInit) &&
           Resolve(p, "curl_easy_cleanup", a.pfnEasyCleanup) && Resolve(p, "curl_easy_reset", a.pfnEasyReset) &&
           Resolve(p, "curl_easy_perform", a.pfnEasyPerform) && Resolve(p, "curl_easy_setopt", a.pfnEasySetopt) &&
           Resolve(p, "curl_easy_getinfo", a.pfnEasyGetinfo) && Resolve(p, "curl_easy_strerror", a.pfnEasyStrerror) &&
           Resolve(p, "curl_easy_escape", a.pfnEasyEscape) && Resolve(p, "curl_free", a.pfnFree) &&
           Resolve(p, "curl_slist_append", a.pfnSlistAppend) && Resolve(p, "curl_slist_free_all", a.pfnSlistFreeAll) &&
           Resolve(p, "curl_multi_init", a.pfnMultiInit) && Resolve(p, "curl_multi_cleanup", a.pfnMultiCleanup) &&
           Resolve(p, "curl_multi_add_handle", a.pfnMultiAddHandle) &&
           Resolve(p, "curl_multi_remove_handle", a.pfnMultiRemoveHandle) &&
           Resolve(p, "curl_multi_perform", a.pfnMultiPerform) && Resolve(p, "curl_multi_poll", a.pfnMultiPoll) &&
           Resolve(p, "curl_multi_info_read", a.pfnMultiInfoRead) && Resolve(p, "curl_multi_setopt", a.pfnMultiSetopt);
}

void LoadOnce()
{
    // RTLD_NOW makes unresolvable functions fail here rather than in mid-transfer; RTLD_LOCAL
    // keeps the library's symbols out of the global scope.
    void* pLib = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* pszWhy = dlerror();
        g_sLoadError = pszWhy != nullptr ? pszWhy : std::string("cannot load ") + kCurlSoname;
        return;
    }
    // Filled aside first: pfnGlobalInit is resolved first, so a partly filled g_api would pass the
    // test in Loaded() and leave null pointers to be called.
    tagCURL_API api{};
    if (ResolveAll(pLib, api))
        g_api = api;  // the library stays loaded for the life of the process
}

bool Loaded()
{
    // Concurrent first callers wait here until LoadOnce returns. A failed load returns normally
    // too, so it counts as done and is not retried.
    std::call_once(g_once, LoadOnce);
    return g_api.pfnGlobalInit != nullptr;
}

// Reads the variadic argument of an option numbered in libcurl's typed ranges and hands it on.
template <typename Handle, typename Option, typename Code, typename Fn>
Code ForwardOption(Fn pfn, Handle h, Option o, va_list ap)
{
    // The ranges are tested in ascending order, so each test needs only its upper bound.
    // CURLOPT_URL is 10002: not below 10000, but below 20000, so its argument is read as a
    // pointer. The caller must pass exactly the type read; a plain int for a long option is
    // undefined behaviour.
    const long n = static_cast<long>(o);
    if (n < CURLOPTTYPE_OBJECTPOINT)
        return pfn(h, o, va_arg(ap, long));
    if (n < CURLOPTTYPE_FUNCTIONPOINT)
        return pfn(h, o, va_arg(ap, void*));
    if (n < CURLOPTTYPE_OFF_T)
        return pfn(h, o, va_arg(ap, void (*)()));
    if (n < CURLOPTTYPE_BLOB)
        return pfn(h, o, va_arg(ap, curl_off_t));
    return pfn(h, o, va_arg(ap, void*));
}

} // namespace

bool LoadCurl(std::string& sError)
{
    if (Loaded())
        return true;
    sError = g_sLoadError;
    return false;
}

// RTLD_NOLOAD asks without loading; going through Loaded() would itself map the library.
bool IsCurlLoaded() { return dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// ---- the forwarders; each fails the way libcurl itself reports a failure when it is not loaded ----

extern "C" {

CURLcode curl_global_init(long nFlags) { return Loaded() ? g_api.pfnGlobalInit(nFlags) : CURLE_FAILED_INIT; }
CURL* curl_easy_init() { return Loaded() ? g_api.pfnEasyInit() : nullptr; }
void curl_easy_cleanup(CURL* p)
{
    // Null is tested first, so cleaning up a handle that was never made does not load the library.
    if (p != nullptr && Loaded())
        g_api.pfnEasyCleanup(p);
}
void curl_easy_reset(CURL* p)
{
    if (p != nullptr && Loaded())
        g_api.pfnEasyReset(p);
}
CURLcode curl_easy_perform(CURL* p) { return Loaded() ? g_api.pfnEasyPerform(p) : CURLE_FAILED_INIT; }

CURLcode curl_easy_setopt(CURL* p, CURLoption o, ...)
{
    if (!Loaded())
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, o);
    // Code appears in no parameter and cannot be deduced, hence the explicit arguments.
    CURLcode e = ForwardOption<CURL*, CURLoption, CURLcode>(g_api.pfnEasySetopt, p, o, ap);
    va_end(ap);
    return e;
}

CURLcode curl_easy_getinfo(CURL* p, CURLINFO i, ...)
{
    if (!Loaded())
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, i);
    void* pOut = va_arg(ap, void*);  // every kind of information is returned through a pointer
    va_end(ap);
    // libcurl decides from i what type it writes, so the caller's pointer must match, such as a
    // long* for CURLINFO_RESPONSE_CODE.
    return g_api.pfnEasyGetinfo(p, i, pOut);
}

const char* curl_easy_strerror(CURLcode e) { return Loaded() ? g_api.pfnEasyStrerror(e) : "libcurl is not loaded"; }
// The string is libcurl's allocation and must be released with curl_free.
char* curl_easy_escape(CURL* p, const char* psz, int n) { return Loaded() ? g_api.pfnEasyEscape(p, psz, n) : nullptr; }
void curl_free(void* p)
{
    if (p != nullptr && Loaded())
        g_api.pfnFree(p);
}
curl_slist* curl_slist_append(curl_slist* p, const char* psz)
{
    // On null the list p is unchanged and still the caller's to free, so the result should not
    // overwrite the only pointer to it.
    return Loaded() ? g_api.pfnSlistAppend(p, psz) : nullptr;
}
void curl_slist_free_all(curl_slist* p)
{
    if (p != nullptr && Loaded())
        g_api.pfnSlistFreeAll(p);
}

CURLM* curl_multi_init() { return Loaded() ? g_api.pfnMultiInit() : nullptr; }
// Unlike curl_easy_cleanup, null is passed on, as there is a result code to report it.
CURLMcode curl_multi_cleanup(CURLM* p) { return Loaded() ? g_api.pfnMultiCleanup(p) : CURLM_INTERNAL_ERROR; }
CURLMcode curl_multi_add_handle(CURLM* m, CURL* p)
{
    return Loaded() ? g_api.pfnMultiAddHandle(m, p) : CURLM_INTERNAL_ERROR;
}
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* p)
{
    return Loaded() ? g_api.pfnMultiRemoveHandle(m, p) : CURLM_INTERNAL_ERROR;
}
CURLMcode curl_multi_perform(CURLM* m, int* pn) { return Loaded() ? g_api.pfnMultiPerform(m, pn) : CURLM_INTERNAL_ERROR; }
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* p, unsigned int n, int nMs, int* pn)
{
    return Loaded() ? g_api.pfnMultiPoll(m, p, n, nMs, pn) : CURLM_INTERNAL_ERROR;
}
// Null also means that no message is waiting; when the library is not loaded, *pn is left
// unwritten.
CURLMsg* curl_multi_info_read(CURLM* m, int* pn) { return Loaded() ? g_api.pfnMultiInfoRead(m, pn) : nullptr; }

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption o, ...)
{
    if (!Loaded())
        return CURLM_INTERNAL_ERROR;
    va_list ap;
    va_start(ap, o);
    // Multi options are numbered from the same type bases, so the same ranges apply:
    // CURLMOPT_MAXCONNECTS is 6 and is read as a long.
    CURLMcode e = ForwardOption<CURLM*, CURLMoption, CURLMcode>(g_api.pfnMultiSetopt, m, o, ap);
    va_end(ap);
    return e;
}

} // extern "C"
