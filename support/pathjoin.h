// Composition of paths in fixed buffers: the one joiner every unit uses. A path that does not fit is
// refused, never cut short.
#ifndef PATHJOIN_H
#define PATHJOIN_H

#include <stddef.h>

// Writes the folder, a "/" when the folder does not end in one, and the name (may be empty) into
// pszOut of nSize bytes; an empty folder gives the name alone, relative to the working folder. True on
// success; false, with pszOut empty when it has room, for a null argument, an empty result (both parts
// empty) or a result that does not fit.
bool JoinPath(char* pszOut, size_t nSize, const char* pszFolder, const char* pszName);

#endif
