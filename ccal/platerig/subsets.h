#pragma once

#include <utility>
#include <vector>

#include "ccal/multiplate/random_subset.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/random.h"

// The data of the subsampling layer's first run: every list of correspondences of a plate-rig
// problem cut to at most `limit` random ones (cfRandomSubsetCorrespondences), with one generator
// seeded with 1 and the lists in plate order (a plate's lists in camera order), so that identical
// calls draw identical subsets.

// Calls visit(list) for every list of a plate list, whatever its nesting: plate -> list, plate ->
// camera -> list, and the (lists, height) pairs of the Z-rotation plates.
template <class Visit>
void cfForEachList(std::vector<ccCrspPairWeighted>& list, Visit&& visit) {
    visit(list);
}
template <class T, class Visit>
void cfForEachList(std::pair<T, double>& plate, Visit&& visit) {
    cfForEachList(plate.first, visit);
}
template <class T, class Visit>
void cfForEachList(std::vector<T>& lists, Visit&& visit) {
    for (T& list : lists) {
        cfForEachList(list, visit);
    }
}

// Cuts every list of both plate lists in place; returns whether some list was longer than limit.
template <class ZPlates, class APlates>
bool cfDrawSubsets(ZPlates& zRotationPlates, APlates& arbitraryPlates, int limit) {
    ccRandomUniform generator(1);
    bool cut = false;
    const auto draw = [&](std::vector<ccCrspPairWeighted>& list) {
        cut = cut || list.size() > static_cast<size_t>(limit);
        cfRandomSubsetCorrespondences(list, generator, limit, list);
    };
    cfForEachList(zRotationPlates, draw);
    cfForEachList(arbitraryPlates, draw);
    return cut;
}
