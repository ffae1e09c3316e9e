// Fuzz target of the delta reader: any bytes applied to a fixed base, with the fixed size and with the
// size the frame declares, are rebuilt or refused without a fault; a rebuilt file has exactly the
// size asked for and a refusal leaves no output.
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "delta.h"
#include "delta_fuzz_base.h"

namespace {

// Largest declared size the target also tries, to keep each input fast.
constexpr unsigned long long kMaxTriedSize = 1 << 16;

void Apply(const std::string& sBase, const std::string& sDelta, size_t nSize)
{
    std::string sOut;
    DeltaStatus e = ApplyDelta(sBase, sDelta, nSize, sOut);
    if ((e == DeltaStatus::Ok && sOut.size() != nSize) || (e != DeltaStatus::Ok && !sOut.empty()))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const std::string sBase = FuzzBase();
    const std::string sDelta(reinterpret_cast<const char*>(pData), nSize);
    Apply(sBase, sDelta, kFuzzBaseSize);
    unsigned long long nDeclared = ZSTD_getFrameContentSize(sDelta.data(), sDelta.size());
    if (nDeclared <= kMaxTriedSize && nDeclared != kFuzzBaseSize)
        Apply(sBase, sDelta, static_cast<size_t>(nDeclared));
    return 0;
}
