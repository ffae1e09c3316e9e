// A shared counter hands out the indices; every thread takes the next until none is left.
#include "concurrent.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Takes indices from nNext until nCount and runs them; clears bAllDone when a call fails.
void TakeIndices(std::atomic<size_t>& nNext, size_t nCount, std::atomic<bool>& bAllDone,
                 const std::function<bool(size_t)>& fnTask)
{
    for (size_t i = nNext.fetch_add(1); i < nCount; i = nNext.fetch_add(1)) {
        if (!fnTask(i))
            bAllDone.store(false);
    }
}

} // namespace

size_t ConcurrentDigestThreads()
{
    static const size_t s_nThreads = [] {
        unsigned int nProcessors = std::thread::hardware_concurrency();
        return static_cast<size_t>(nProcessors < 2 ? 2 : nProcessors > 8 ? 8 : nProcessors);
    }();
    return s_nThreads;
}

bool RunConcurrently(size_t nCount, size_t nThreads, const std::function<bool(size_t)>& fnTask)
{
    std::atomic<size_t> nNext(0);
    std::atomic<bool> bAllDone(true);
    std::vector<std::thread> vecHelpers;
    try {
        for (size_t t = 1; t < nThreads && t < nCount; ++t)
            vecHelpers.emplace_back(TakeIndices, std::ref(nNext), nCount, std::ref(bAllDone), std::cref(fnTask));
    } catch (...) {
        // Fewer helpers: the ones started and this thread share the work.
    }
    TakeIndices(nNext, nCount, bAllDone, fnTask);
    for (std::thread& helper : vecHelpers)
        helper.join();
    return bAllDone.load();
}
