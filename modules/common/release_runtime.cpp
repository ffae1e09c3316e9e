// Linked into the module stand-ins that carry their own static copy of the C++ runtime: that copy
// allocates an emergency exception pool when the module is loaded and would lose it at every unload,
// so the module hands the pool back to the C library as it is unloaded.
namespace __gnu_cxx {
void __freeres();  // the runtime's own release of its emergency pool
}

namespace {

__attribute__((destructor)) void ReleaseRuntimePool()
{
    __gnu_cxx::__freeres();
}

} // namespace
