/*
 * Copies multi-camera correspondence inputs between their weighted and unweighted forms. The
 * public functions walk the groups or plates, perCamera walks the cameras of one plate, and
 * weighted or unweighted converts a single camera's list. Output is built front to back with
 * nothing skipped, so an index names the same plate, camera and point on both sides, and an empty
 * list stays empty.
 */
#include "ccal/multicam/crsp_conversions.h"

#include <utility>
#include <vector>

namespace {

std::vector<ccCrspPairWeighted> weighted(const std::vector<ccMulticameraCrsp>& list) {
    std::vector<ccCrspPairWeighted> out;
    out.reserve(list.size());
    for (const ccMulticameraCrsp& c : list) {
        out.emplace_back(c.first, c.second, 1.0);
    }
    return out;
}

// Unweighted data survives a trip to the weighted form and back, but the reverse trip loses
// information: a weight of 0.25 returns as 1.0.
std::vector<ccMulticameraCrsp> unweighted(const std::vector<ccCrspPairWeighted>& list) {
    std::vector<ccMulticameraCrsp> out;
    out.reserve(list.size());
    for (const ccCrspPairWeighted& c : list) {
        out.emplace_back(c.image(), c.physical3D());
    }
    return out;
}

// Callers must name Out, which appears only in the return type and so cannot be deduced; In and
// Convert are deduced.
template <class Out, class In, class Convert>
std::vector<Out> perCamera(const std::vector<In>& lists, Convert convert) {
    std::vector<Out> out;
    out.reserve(lists.size());
    for (const In& list : lists) {
        out.push_back(convert(list));
    }
    return out;
}

}  // namespace

ccMulticameraZRotationGroupsWeighted cfWeightedCopy(const ccMulticameraZRotationGroups& groups) {
    ccMulticameraZRotationGroupsWeighted out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        out.emplace_back(perCamera<std::vector<ccCrspPairWeighted>>(group.first, weighted),
                         group.second);
    }
    return out;
}

ccMulticameraArbitraryPlatesWeighted cfWeightedCopy(const ccMulticameraArbitraryPlates& plates) {
    ccMulticameraArbitraryPlatesWeighted out;
    out.reserve(plates.size());
    for (const auto& plate : plates) {
        out.push_back(perCamera<std::vector<ccCrspPairWeighted>>(plate, weighted));
    }
    return out;
}

ccMulticameraZRotationGroups cfUnweightedCopy(const ccMulticameraZRotationGroupsWeighted& groups) {
    ccMulticameraZRotationGroups out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        out.emplace_back(perCamera<std::vector<ccMulticameraCrsp>>(group.first, unweighted),
                         group.second);
    }
    return out;
}

ccMulticameraArbitraryPlates cfUnweightedCopy(const ccMulticameraArbitraryPlatesWeighted& plates) {
    ccMulticameraArbitraryPlates out;
    out.reserve(plates.size());
    for (const auto& plate : plates) {
        out.push_back(perCamera<std::vector<ccMulticameraCrsp>>(plate, unweighted));
    }
    return out;
}
