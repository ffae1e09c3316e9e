// The order in which the apply pipeline unpacks its definition files: oldest date first, equal dates
// in the order the pipeline's exchange sort has always left them.
#ifndef UPDATE_PLANNING_DATEORDER_H
#define UPDATE_PLANNING_DATEORDER_H

#include <cstddef>
#include <ctime>
#include <vector>

// The positions of vecKeys in the order of this exchange sort: for each position i, for each later
// position k, swap the entries when key[i] > key[k]. Computed in O(n log n) from the keys alone; the
// result is the same permutation, ties included (an equal pair is never swapped directly, but an entry
// can pass over its equals when it is carried to a smaller one). Throws std::bad_alloc when no memory
// is left.
std::vector<size_t> ExchangeSortOrder(const std::vector<time_t>& vecKeys);

#endif
