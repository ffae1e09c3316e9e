// Independent pieces of work of one step spread over a few threads, the caller's among them.
#ifndef CONCURRENT_H
#define CONCURRENT_H

#include <cstddef>
#include <functional>

// Threads that whole-file passes (digests, backup copies) use at most: one per processor, at least
// two so that reading overlaps with computing, and no more than eight.
size_t ConcurrentDigestThreads();

// Calls fnTask for each index 0 to nCount - 1, on up to nThreads threads; each index is taken exactly
// once, in no fixed order. True when every call returned true (all are made even after a false). When
// no further thread can be started the calling thread does all the work.
bool RunConcurrently(size_t nCount, size_t nThreads, const std::function<bool(size_t)>& fnTask);

#endif
