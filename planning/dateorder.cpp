// Reproduces the exchange sort by date without its n(n-1)/2 comparisons.
//
// Entries of a smaller key come out first; among entries of one key v the order is decided by the
// passes that put the smaller keys in place. Seen through the entries of key v and those below it
// (larger keys never affect them), each such pass takes the first smaller entry away; when an entry
// of key v comes before it, the first of those is carried to its place, behind its equals. So the
// equals behave as a queue that turns by one for every smaller entry met after the first of them,
// and the queue is rebuilt here from the counts of smaller entries between consecutive equals.
#include "dateorder.h"

#include <algorithm>
#include <numeric>

namespace {

// A Fenwick tree of counts over positions 0..n-1.
class CCountTree {
public:
    explicit CCountTree(size_t nSize) : m_vecTree(nSize + 1, 0) {}
    void Add(size_t nPos, long nDelta)
    {
        for (size_t i = nPos + 1; i < m_vecTree.size(); i += i & (~i + 1))
            m_vecTree[i] += nDelta;
    }
    // Sum of the counts at positions below nEnd.
    long Below(size_t nEnd) const
    {
        long nSum = 0;
        for (size_t i = nEnd; i > 0; i -= i & (~i + 1))
            nSum += m_vecTree[i];
        return nSum;
    }
    // The position holding the (nRank + 1)-th unit of count, counts being 0 or 1.
    size_t FindRank(long nRank) const
    {
        size_t nPos = 0;
        size_t nStep = 1;
        while (nStep * 2 < m_vecTree.size())
            nStep *= 2;
        for (; nStep > 0; nStep /= 2) {
            if (nPos + nStep < m_vecTree.size() && m_vecTree[nPos + nStep] <= nRank) {
                nPos += nStep;
                nRank -= m_vecTree[nPos];
            }
        }
        return nPos;
    }

private:
    std::vector<long> m_vecTree; // 1-based partial sums
};

// The queue of one key's entries as list insertions: where each entry went into the growing list,
// and where the queue's head lies in the finished list.
struct tagQUEUE_PLAN {
    std::vector<long> vecInsertAt; // index in the list at the time of the entry's insertion
    size_t nHead = 0;              // index of the queue's first entry in the finished list
};

// Plans the queue of the entries at positions vecGroup (ascending); smaller holds the entries of
// smaller keys, nSmaller of them in all.
tagQUEUE_PLAN PlanQueue(const std::vector<size_t>& vecGroup, const CCountTree& smaller, long nSmaller)
{
    tagQUEUE_PLAN plan;
    size_t nHead = 0;
    for (size_t t = 0; t < vecGroup.size(); ++t) {
        // Joining the queue's back is an insertion just before its head in the circular list.
        plan.vecInsertAt.push_back(nHead == 0 ? static_cast<long>(t) : static_cast<long>(nHead));
        if (nHead != 0)
            ++nHead;
        long nUntil = t + 1 < vecGroup.size() ? smaller.Below(vecGroup[t + 1]) : nSmaller;
        long nTurns = nUntil - smaller.Below(vecGroup[t] + 1);
        nHead = (nHead + static_cast<size_t>(nTurns)) % (t + 1);
    }
    plan.nHead = nHead;
    return plan;
}

// Appends the group's entries to vecOrder in queue order.
void AppendQueue(const std::vector<size_t>& vecGroup, const tagQUEUE_PLAN& plan, std::vector<size_t>& vecOrder)
{
    const size_t nCount = vecGroup.size();
    std::vector<size_t> vecList(nCount);
    CCountTree freeSlots(nCount);
    for (size_t i = 0; i < nCount; ++i)
        freeSlots.Add(i, 1);
    // The last insertion's index is final; earlier ones count only the slots later ones left free.
    for (size_t t = nCount; t > 0; --t) {
        size_t nSlot = freeSlots.FindRank(plan.vecInsertAt[t - 1]);
        vecList[nSlot] = vecGroup[t - 1];
        freeSlots.Add(nSlot, -1);
    }
    for (size_t j = 0; j < nCount; ++j)
        vecOrder.push_back(vecList[(plan.nHead + j) % nCount]);
}

} // namespace

std::vector<size_t> ExchangeSortOrder(const std::vector<time_t>& vecKeys)
{
    std::vector<size_t> vecByKey(vecKeys.size());
    std::iota(vecByKey.begin(), vecByKey.end(), 0);
    std::stable_sort(vecByKey.begin(), vecByKey.end(),
                     [&vecKeys](size_t a, size_t b) { return vecKeys[a] < vecKeys[b]; });
    std::vector<size_t> vecOrder;
    vecOrder.reserve(vecKeys.size());
    CCountTree smaller(vecKeys.size());
    long nSmaller = 0;
    for (size_t nFirst = 0; nFirst < vecByKey.size();) {
        size_t nEnd = nFirst + 1;
        while (nEnd < vecByKey.size() && vecKeys[vecByKey[nEnd]] == vecKeys[vecByKey[nFirst]])
            ++nEnd;
        std::vector<size_t> vecGroup(vecByKey.begin() + static_cast<long>(nFirst), vecByKey.begin() + static_cast<long>(nEnd));
        AppendQueue(vecGroup, PlanQueue(vecGroup, smaller, nSmaller), vecOrder);
        for (size_t nPos : vecGroup)
            smaller.Add(nPos, 1);
        nSmaller += static_cast<long>(vecGroup.size());
        nFirst = nEnd;
    }
    return vecOrder;
}
