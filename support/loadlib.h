// Plain wrappers of the dynamic loader: no entry points are run and nothing is printed.
#ifndef LOADLIB_H
#define LOADLIB_H

// Loads a shared object with every symbol resolved now; null for a null path, a path naming anything
// but a regular file (a FIFO, a device, a folder; links followed), or a failed load.
void* VTLoadLibrary(const char* pszPath);
// Address of a symbol of a loaded module, or null if either argument is null or it is not found.
void* VTGetProcAddress(void* hModule, const char* pszName);
// Unloads the module; a null handle does nothing.
void VTFreeLibrary(void* hModule);

#endif
