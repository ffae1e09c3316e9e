// The delta codec: a small change to a large file gives a small delta that rebuilds the file exactly,
// the same inputs give the same bytes, and every malformed or mismatched delta is refused with its own
// status and no output.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize: where the first block starts
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdio>
#include <functional>

#include "delta.h"
#include "file_helpers.h"

namespace {

const size_t kFileSize = 1 << 20;

// A 1 MiB base and the same file with 4 KiB in its middle rewritten.
struct tagPAIR {
    std::string sBase = NoiseContent(kFileSize, 1);
    std::string sTarget = ChangedCopy(sBase);

    static std::string ChangedCopy(const std::string& sBase)
    {
        std::string s = sBase;
        s.replace(kFileSize / 2, 4096, NoiseContent(4096, 2));
        return s;
    }
};

// A frame of the target without a declared content size, so only decoding tells its length.
std::string FrameWithoutSize(const std::string& sBase, const std::string& sTarget)
{
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_refPrefix(c, sBase.data(), sBase.size());
    std::string s(ZSTD_compressBound(sTarget.size()), '\0');
    size_t n = ZSTD_compress2(c, s.data(), s.size(), sTarget.data(), sTarget.size());
    ZSTD_freeCCtx(c);
    s.resize(ZSTD_isError(n) ? 0 : n);
    return s;
}

// A frame header asking for a window one step over the bound, with one empty last block.
std::string FrameOverTheWindow()
{
    const unsigned char aFrame[] = {0x28, 0xb5, 0x2f, 0xfd,  // magic number
                                    0x00,                    // no content size, no checksum, windowed
                                    static_cast<unsigned char>((UPDATE_DELTA_WINDOW_LOG + 1 - 10) << 3),
                                    0x01, 0x00, 0x00};       // a raw last block of no bytes
    return std::string(reinterpret_cast<const char*>(aFrame), sizeof aFrame);
}

TEST(DeltaCodec, a_small_change_gives_a_small_delta_that_rebuilds_the_file_and_is_deterministic)
{
    tagPAIR p;
    std::string sDelta, sAgain, sRebuilt;
    ASSERT_EQ(DeltaStatus::Ok, MakeDelta(p.sBase, p.sTarget, sDelta));
    printf("delta of a 1 MiB file with 4 KiB changed: %zu bytes\n", sDelta.size());
    EXPECT_LT(sDelta.size(), kFileSize / 10);
    ASSERT_EQ(DeltaStatus::Ok, MakeDelta(p.sBase, p.sTarget, sAgain));
    EXPECT_EQ(sDelta, sAgain);
    ASSERT_EQ(DeltaStatus::Ok, ApplyDelta(p.sBase, sDelta, p.sTarget.size(), sRebuilt));
    EXPECT_TRUE(sRebuilt == p.sTarget);
    // An empty base and an empty target are deltas too.
    ASSERT_EQ(DeltaStatus::Ok, MakeDelta("", "", sDelta));
    EXPECT_EQ(DeltaStatus::Ok, ApplyDelta("", sDelta, 0, sRebuilt));
}

// One refused delta: how it is made from the good one, the base and size it is applied with.
struct tagREFUSAL {
    const char* pszWhat;
    DeltaStatus eStatus;
    std::function<std::string(const tagPAIR&, const std::string&)> delta;  // from the pair and the good delta
    std::function<std::string(const tagPAIR&)> base;                       // null: the pair's base
    long long nSizeChange;                                                  // added to the target's size
};

std::string Same(const tagPAIR&, const std::string& sGood) { return sGood; }

TEST(DeltaCodec, each_refusal_has_its_status_and_gives_no_output)
{
    tagPAIR p;
    std::string sGood;
    ASSERT_EQ(DeltaStatus::Ok, MakeDelta(p.sBase, p.sTarget, sGood));
    const std::vector<tagREFUSAL> cases = {
        {"a damaged block type", DeltaStatus::Corrupt,
         [](const tagPAIR&, const std::string& s) {
             std::string d = s;
             d[ZSTD_frameHeaderSize(s.data(), s.size())] |= 0x06;  // the reserved block type
             return d;
         }, nullptr, 0},
        {"a damaged literal", DeltaStatus::WrongChecksum,
         [](const tagPAIR&, const std::string& s) { std::string d = s; d[d.size() / 2] ^= 0x5a; return d; }, nullptr, 0},
        {"not a frame", DeltaStatus::Corrupt, [](const tagPAIR&, const std::string&) { return std::string(64, 'x'); },
         nullptr, 0},
        {"truncated", DeltaStatus::Truncated,
         [](const tagPAIR&, const std::string& s) { return s.substr(0, s.size() - 1); }, nullptr, 0},
        {"a cut header", DeltaStatus::Truncated,
         [](const tagPAIR&, const std::string& s) { return s.substr(0, 5); }, nullptr, 0},
        {"trailing bytes", DeltaStatus::TrailingBytes,
         [](const tagPAIR&, const std::string& s) { return s + "x"; }, nullptr, 0},
        {"two frames", DeltaStatus::TrailingBytes,
         [](const tagPAIR&, const std::string& s) { return s + s; }, nullptr, 0},
        {"another base", DeltaStatus::WrongChecksum, Same,
         [](const tagPAIR&) { return NoiseContent(kFileSize, 3); }, 0},
        {"a declared size one less", DeltaStatus::SizeMismatch, Same, nullptr, -1},
        {"a declared size one more", DeltaStatus::SizeMismatch, Same, nullptr, 1},
        {"longer than the size", DeltaStatus::TooLong,
         [](const tagPAIR& q, const std::string&) { return FrameWithoutSize(q.sBase, q.sTarget); }, nullptr, -1},
        {"shorter than the size", DeltaStatus::TooShort,
         [](const tagPAIR& q, const std::string&) { return FrameWithoutSize(q.sBase, q.sTarget); }, nullptr, 1},
        {"a window over the bound", DeltaStatus::WindowTooLarge,
         [](const tagPAIR&, const std::string&) { return FrameOverTheWindow(); }, nullptr, 0},
        {"a base over the bound", DeltaStatus::BaseTooLarge, Same,
         [](const tagPAIR&) { return std::string(DELTA_MAX_FILE_SIZE + 1, 'b'); }, 0},
        {"a size over the bound", DeltaStatus::TargetTooLarge, Same, nullptr,
         static_cast<long long>(DELTA_MAX_FILE_SIZE)},
    };
    for (const tagREFUSAL& c : cases) {
        std::string sOut = "left over";
        const std::string sBase = c.base ? c.base(p) : p.sBase;
        const size_t nSize = static_cast<size_t>(static_cast<long long>(p.sTarget.size()) + c.nSizeChange);
        EXPECT_EQ(c.eStatus, ApplyDelta(sBase, c.delta(p, sGood), nSize, sOut)) << c.pszWhat;
        EXPECT_TRUE(sOut.empty()) << c.pszWhat;
    }
}

TEST(DeltaCodec, making_refuses_inputs_over_the_bound)
{
    const std::string sLarge(DELTA_MAX_FILE_SIZE + 1, 'a');
    std::string sDelta = "left over";
    EXPECT_EQ(DeltaStatus::BaseTooLarge, MakeDelta(sLarge, "t", sDelta));
    EXPECT_TRUE(sDelta.empty());
    EXPECT_EQ(DeltaStatus::TargetTooLarge, MakeDelta("b", sLarge, sDelta));
    EXPECT_TRUE(sDelta.empty());
}

} // namespace
