// Binary deltas of definition files: a delta is one zstd frame compressed with the previous file (the
// base) as its prefix, so a host holding the base fetches only what changed. Making a delta is
// deterministic; rebuilding from one is bounded in window, output and memory.
#ifndef DELTA_H
#define DELTA_H

#include <cstddef>
#include <string>

#include "update_config.h"

// Largest base and largest target of a delta: half of the window, so that one window covers both.
constexpr size_t DELTA_MAX_FILE_SIZE = size_t(1) << (UPDATE_DELTA_WINDOW_LOG - 1);

// What became of making or applying a delta.
enum class DeltaStatus {
    Ok,              // the delta or the rebuilt file is in the output
    BaseTooLarge,    // the base is larger than DELTA_MAX_FILE_SIZE
    TargetTooLarge,  // the target (or nTargetSize) is larger than DELTA_MAX_FILE_SIZE
    Corrupt,         // not a zstd frame, or a damaged one
    Truncated,       // the delta ends inside its frame
    TrailingBytes,   // bytes follow the frame (a second frame, too)
    WindowTooLarge,  // the frame needs a window larger than 2^UPDATE_DELTA_WINDOW_LOG
    SizeMismatch,    // the frame declares a content size other than nTargetSize
    TooLong,         // it decodes to more than nTargetSize bytes
    TooShort,        // it decodes to fewer than nTargetSize bytes
    WrongChecksum,   // the decoded bytes fail the frame's checksum: another base, or a damaged delta
    Failed,          // the codec could not run (no memory)
};

// A short name of the status for messages ("corrupt", "too long").
const char* DeltaStatusText(DeltaStatus eStatus);

// Stores in sDelta the delta that rebuilds sTarget from sBase: fixed parameters, one worker thread,
// long-distance matching, a content checksum and the content size declared, so equal inputs give equal
// bytes. BaseTooLarge or TargetTooLarge when an input is over DELTA_MAX_FILE_SIZE; sDelta is then empty.
DeltaStatus MakeDelta(const std::string& sBase, const std::string& sTarget, std::string& sDelta);

// Rebuilds into sTarget the file of exactly nTargetSize bytes that sDelta (one whole frame, nothing
// after it) makes from sBase. The decoder's window is limited to 2^UPDATE_DELTA_WINDOW_LOG and its output
// to nTargetSize; memory stays within the output and a small context. sTarget is empty on any status
// but Ok. The caller still checks the rebuilt file's digest.
DeltaStatus ApplyDelta(const std::string& sBase, const std::string& sDelta, size_t nTargetSize,
                       std::string& sTarget);

#endif
