#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "ccal/multiplate/random_subset.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/random.h"

// The data of the subsampling layer's first run: every list of correspondences of a plate-rig
// problem cut to at most `limit` random ones (cfRandomSubsetCorrespondences), with one generator
// seeded with 1 and the lists in plate order (a plate's lists in camera order), so that identical
// calls draw identical subsets.

namespace cc_plate_lists_detail {
template <class T>
struct IsPlatePair : std::false_type {};
template <class T>
struct IsPlatePair<std::pair<T, double>> : std::true_type {};
}  // namespace cc_plate_lists_detail

// Calls visit(list, camera) for every list of one plate: a single camera's list is camera 0's.
template <class Plate, class Visit>
void cfForEachCameraList(Plate& plate, Visit&& visit) {
    using P = std::remove_const_t<Plate>;
    if constexpr (cc_plate_lists_detail::IsPlatePair<P>::value) {
        cfForEachCameraList(plate.first, visit);
    } else if constexpr (std::is_same_v<typename P::value_type, ccCrspPairWeighted>) {
        visit(plate, size_t{0});
    } else {
        for (size_t i = 0; i < plate.size(); ++i) {
            visit(plate[i], i);
        }
    }
}

// Calls visit(list, camera) for every list of every plate, in plate order.
template <class Plates, class Visit>
void cfForEachPlateCameraList(Plates& plates, Visit&& visit) {
    for (auto& plate : plates) {
        cfForEachCameraList(plate, visit);
    }
}

// Cuts every list of both plate lists in place; returns whether some list was longer than limit.
template <class ZPlates, class APlates>
bool cfDrawSubsets(ZPlates& zRotationPlates, APlates& arbitraryPlates, int limit) {
    ccRandomUniform generator(1);
    bool cut = false;
    const auto draw = [&](std::vector<ccCrspPairWeighted>& list, size_t) {
        cut = cut || list.size() > static_cast<size_t>(limit);
        cfRandomSubsetCorrespondences(list, generator, limit, list);
    };
    cfForEachPlateCameraList(zRotationPlates, draw);
    cfForEachPlateCameraList(arbitraryPlates, draw);
    return cut;
}
