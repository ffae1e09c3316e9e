// Making and applying definition file deltas with libzstd.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the frame's window and size before decoding
#include "delta.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <new>

namespace {

// Compression level of every delta: fixed, so that a delta's bytes depend only on its inputs.
constexpr int kDeltaLevel = 19;
// The largest window, in bytes.
constexpr unsigned long long kMaxWindow = 1ULL << UPDATE_DELTA_WINDOW_LOG;

struct CCtxFree {
    void operator()(ZSTD_CCtx* p) const { ZSTD_freeCCtx(p); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* p) const { ZSTD_freeDCtx(p); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// The smallest window log that covers nBytes, within zstd's minimum and our bound.
int WindowLogFor(size_t nBytes)
{
    int nLog = ZSTD_WINDOWLOG_MIN;
    while (nLog < UPDATE_DELTA_WINDOW_LOG && (size_t(1) << nLog) < nBytes)
        ++nLog;
    return nLog;
}

// A compression context with the delta's fixed parameters and the base as its prefix.
CCtxPtr DeltaEncoder(const std::string& sBase, size_t nTargetSize)
{
    CCtxPtr cctx(ZSTD_createCCtx());
    if (!cctx)
        return cctx;
    ZSTD_CCtx* c = cctx.get();
    bool bOk = !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kDeltaLevel)) &&
               !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, WindowLogFor(sBase.size() + nTargetSize))) &&
               !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) &&
               !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) &&
               !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) &&
               // One worker: zstd's threaded engine finds the long matches into a prefix of tens of
               // MiB that the single-threaded one misses (a 64 MiB base: 117 KB against 12.9 MB), and its
               // output does not depend on timing or on the count of workers. A libzstd built without
               // threads has none.
               (!ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 1)) ||
                !ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 0))) &&
               !ZSTD_isError(ZSTD_CCtx_refPrefix(c, sBase.data(), sBase.size()));
    if (!bOk)
        cctx.reset();
    return cctx;
}

DeltaStatus Encode(const std::string& sBase, const std::string& sTarget, std::string& sDelta)
{
    CCtxPtr cctx = DeltaEncoder(sBase, sTarget.size());
    if (!cctx)
        return DeltaStatus::Failed;
    sDelta.resize(ZSTD_compressBound(sTarget.size()));
    size_t n = ZSTD_compress2(cctx.get(), sDelta.data(), sDelta.size(), sTarget.data(), sTarget.size());
    if (ZSTD_isError(n)) {
        sDelta.clear();
        return DeltaStatus::Failed;
    }
    sDelta.resize(n);
    return DeltaStatus::Ok;
}

// The status of a zstd error code met while reading a frame.
DeltaStatus ReadError(size_t nCode)
{
    switch (ZSTD_getErrorCode(nCode)) {
    case ZSTD_error_dstSize_tooSmall:
        return DeltaStatus::TooLong;
    case ZSTD_error_checksum_wrong:
        return DeltaStatus::WrongChecksum;
    case ZSTD_error_frameParameter_windowTooLarge:
        return DeltaStatus::WindowTooLarge;
    case ZSTD_error_srcSize_wrong:
        return DeltaStatus::Truncated;
    case ZSTD_error_memory_allocation:
        return DeltaStatus::Failed;
    default:
        return DeltaStatus::Corrupt;
    }
}

// Checks the delta is one whole frame, nothing after it, whose window fits and whose declared content
// size (when it declares one) is nTargetSize; all before any output is made.
DeltaStatus CheckFrame(const std::string& sDelta, size_t nTargetSize)
{
    ZSTD_frameHeader header;
    size_t n = ZSTD_getFrameHeader(&header, sDelta.data(), sDelta.size());
    if (ZSTD_isError(n))
        return DeltaStatus::Corrupt;
    if (n != 0)
        return DeltaStatus::Truncated;  // the header itself is cut
    if (header.frameType != ZSTD_frame || header.dictID != 0)
        return DeltaStatus::Corrupt;
    if (header.windowSize > kMaxWindow)
        return DeltaStatus::WindowTooLarge;
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != nTargetSize)
        return DeltaStatus::SizeMismatch;
    size_t nFrame = ZSTD_findFrameCompressedSize(sDelta.data(), sDelta.size());
    if (ZSTD_isError(nFrame))
        return ReadError(nFrame);
    return nFrame == sDelta.size() ? DeltaStatus::Ok : DeltaStatus::TrailingBytes;
}

// Decodes the checked frame into sTarget, at most nTargetSize bytes.
DeltaStatus Decode(const std::string& sBase, const std::string& sDelta, size_t nTargetSize, std::string& sTarget)
{
    DCtxPtr dctx(ZSTD_createDCtx());
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, UPDATE_DELTA_WINDOW_LOG)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), sBase.data(), sBase.size())))
        return DeltaStatus::Failed;
    sTarget.resize(nTargetSize);
    size_t n = ZSTD_decompressDCtx(dctx.get(), sTarget.data(), sTarget.size(), sDelta.data(), sDelta.size());
    if (ZSTD_isError(n))
        return ReadError(n);
    return n == nTargetSize ? DeltaStatus::Ok : DeltaStatus::TooShort;
}

DeltaStatus ApplyChecked(const std::string& sBase, const std::string& sDelta, size_t nTargetSize,
                         std::string& sTarget)
{
    if (sBase.size() > DELTA_MAX_FILE_SIZE)
        return DeltaStatus::BaseTooLarge;
    if (nTargetSize > DELTA_MAX_FILE_SIZE)
        return DeltaStatus::TargetTooLarge;
    DeltaStatus e = CheckFrame(sDelta, nTargetSize);
    return e == DeltaStatus::Ok ? Decode(sBase, sDelta, nTargetSize, sTarget) : e;
}

} // namespace

const char* DeltaStatusText(DeltaStatus eStatus)
{
    switch (eStatus) {
    case DeltaStatus::Ok: return "ok";
    case DeltaStatus::BaseTooLarge: return "base too large";
    case DeltaStatus::TargetTooLarge: return "target too large";
    case DeltaStatus::Corrupt: return "corrupt";
    case DeltaStatus::Truncated: return "truncated";
    case DeltaStatus::TrailingBytes: return "trailing bytes";
    case DeltaStatus::WindowTooLarge: return "window too large";
    case DeltaStatus::SizeMismatch: return "declared size differs";
    case DeltaStatus::TooLong: return "too long";
    case DeltaStatus::TooShort: return "too short";
    case DeltaStatus::WrongChecksum: return "wrong checksum";
    case DeltaStatus::Failed: return "failed";
    }
    return "unknown";
}

DeltaStatus MakeDelta(const std::string& sBase, const std::string& sTarget, std::string& sDelta)
{
    sDelta.clear();
    if (sBase.size() > DELTA_MAX_FILE_SIZE)
        return DeltaStatus::BaseTooLarge;
    if (sTarget.size() > DELTA_MAX_FILE_SIZE)
        return DeltaStatus::TargetTooLarge;
    try {
        return Encode(sBase, sTarget, sDelta);
    } catch (const std::bad_alloc&) {
        sDelta.clear();
        return DeltaStatus::Failed;
    }
}

DeltaStatus ApplyDelta(const std::string& sBase, const std::string& sDelta, size_t nTargetSize,
                       std::string& sTarget)
{
    sTarget.clear();
    DeltaStatus e = DeltaStatus::Failed;
    try {
        e = ApplyChecked(sBase, sDelta, nTargetSize, sTarget);
    } catch (const std::bad_alloc&) {
        e = DeltaStatus::Failed;
    }
    if (e != DeltaStatus::Ok)
        std::string().swap(sTarget);  // no output, and its memory given back
    return e;
}
