// The fixed base of the delta fuzz target and the targets its seed deltas rebuild: text-like bytes
// from a fixed generator, so the seeds can be made again.
#ifndef DELTA_FUZZ_BASE_H
#define DELTA_FUZZ_BASE_H

#include <cstdint>
#include <string>

// The base's size, and the size the fuzzed deltas are applied with first.
constexpr size_t kFuzzBaseSize = 4096;

// nSize text-like bytes varied by nSeed.
inline std::string FuzzText(size_t nSize, uint32_t nSeed)
{
    static const char kWords[] = "virus definition signature engine update heuristic pattern scan ";
    std::string s;
    while (s.size() < nSize) {
        nSeed = nSeed * 1103515245u + 12345u;
        s += kWords[(nSeed >> 16) % (sizeof kWords - 1)];
    }
    return s;
}

// The base every fuzzed delta is applied to.
inline std::string FuzzBase() { return FuzzText(kFuzzBaseSize, 1); }

#endif
