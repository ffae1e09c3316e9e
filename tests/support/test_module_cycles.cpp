// Loading and unloading the product modules that carry a C++ runtime of their own: 10,000 cycles
// of each leave the resident size flat, so an apply that loads and unloads them again and again
// does not grow the process. (Under the sanitizers the modules share the process's runtime and the
// leak checker watches instead.)
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "vtupdate_api.h"

namespace {

// Cycles before the first measurement (the loader's caches settle), and in all.
constexpr int kWarmUpCycles = 1000;
constexpr int kCycles = 10000;
// Growth allowed between the two measurements; a lost exception pool per cycle would be about 36 MiB.
constexpr long kAllowedGrowthKiB = 1024;

// Resident size of the process in KiB, or -1.
long ResidentKiB()
{
    FILE* fp = fopen("/proc/self/statm", "r");
    long nSize = 0, nResident = -1;
    if (fp == nullptr)
        return -1;
    if (fscanf(fp, "%ld %ld", &nSize, &nResident) != 2)
        nResident = -1;
    fclose(fp);
    return nResident < 0 ? -1 : nResident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loads and unloads the module n times; false when a load fails.
bool Cycle(const std::string& sPath, int n)
{
    for (int i = 0; i < n; ++i) {
        void* hModule = MyLoadLibrary(sPath.c_str());
        if (hModule == nullptr)
            return false;
        MyFreeLibrary(hModule);
    }
    return true;
}

class ModuleCycles : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleCycles, ten_thousand_loads_and_unloads_leave_the_resident_size_flat)
{
#ifdef UPDATE_SANITIZE_BUILD
    GTEST_SKIP() << "the sanitizer build links the modules' runtime dynamically and checks leaks itself";
#endif
    std::string sPath = std::string(UPDATE_MODULE_DIR) + "/" + GetParam();
    ASSERT_TRUE(Cycle(sPath, kWarmUpCycles));
    long nSettled = ResidentKiB();
    ASSERT_TRUE(Cycle(sPath, kCycles - kWarmUpCycles));
    long nAfter = ResidentKiB();
    ASSERT_GT(nSettled, 0);
    EXPECT_LT(nAfter - nSettled, kAllowedGrowthKiB) << GetParam() << ": " << nSettled << " KiB, then " << nAfter;
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleCycles, ::testing::Values("arjsdk.so", "incupdt.so", "bkdrupdt.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

} // namespace
