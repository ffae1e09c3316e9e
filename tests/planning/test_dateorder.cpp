// The unpacking order by date against the exchange sort it replaces, ties included.
#include "dateorder.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// The exchange sort itself: for each position, swap with each later one that holds a smaller key.
std::vector<size_t> ExchangeSorted(const std::vector<time_t>& vecKeys)
{
    std::vector<size_t> vecOrder(vecKeys.size());
    for (size_t i = 0; i < vecOrder.size(); ++i)
        vecOrder[i] = i;
    for (size_t i = 0; i + 1 < vecOrder.size(); ++i) {
        for (size_t k = i + 1; k < vecOrder.size(); ++k) {
            if (vecKeys[vecOrder[i]] > vecKeys[vecOrder[k]])
                std::swap(vecOrder[i], vecOrder[k]);
        }
    }
    return vecOrder;
}

struct tagORDER_CASE {
    std::vector<time_t> vecKeys;
    std::vector<size_t> vecExpected;
};

TEST(ExchangeSortOrderTest, table_of_ties)
{
    const tagORDER_CASE cases[] = {
        {{}, {}},
        {{5}, {0}},
        {{2, 1}, {1, 0}},
        {{1, 1, 1}, {0, 1, 2}},
        // A smaller key behind two equals carries the first equal over the second.
        {{2, 2, 1}, {2, 1, 0}},
        {{2, 1, 2, 1}, {1, 3, 2, 0}},
        {{1, 1, 0, 0}, {2, 3, 0, 1}},
        {{3, 2, 2, 2, 1, 3}, {4, 2, 3, 1, 0, 5}},
        {{-1, 7, -1, 7, 0}, {0, 2, 4, 3, 1}},
    };
    for (const tagORDER_CASE& c : cases) {
        EXPECT_EQ(c.vecExpected, ExchangeSorted(c.vecKeys));
        EXPECT_EQ(c.vecExpected, ExchangeSortOrder(c.vecKeys));
    }
}

TEST(ExchangeSortOrderTest, matches_the_exchange_sort_on_random_keys_with_many_ties)
{
    std::mt19937 rng(18);
    for (int nTrial = 0; nTrial < 3000; ++nTrial) {
        std::vector<time_t> vecKeys(rng() % 40);
        const unsigned int nDistinct = 1 + rng() % 6;
        for (time_t& t : vecKeys)
            t = static_cast<time_t>(rng() % nDistinct);
        ASSERT_EQ(ExchangeSorted(vecKeys), ExchangeSortOrder(vecKeys)) << "trial " << nTrial;
    }
}

} // namespace
