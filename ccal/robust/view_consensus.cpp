/*
 * Flags the points that a robust projective fit of their own view leaves out, with no calibration
 * needed. Each list is fitted separately and its flags are appended to one vector, Z-rotation
 * groups first, so a flag's position is its only link to its observation.
 */
#include <vector>

#include "ccal/robust/outlier_selection.h"
#include "platform/kernel/cmath_types.h"
#include "platform/kernel/robust_dlt.h"

namespace {

// The points of one list that its view's robust projective map (the homography of a flat plate,
// the 3x4 projection of a stepped one) leaves out, for the points of positive weight in order.
void viewOutliers(const std::vector<ccCrspPairWeighted>& list, std::vector<bool>& out) {
    std::vector<cmath_vect> image;
    std::vector<cmath_vect> planar;
    std::vector<cmath_vect3> points;
    std::vector<double> weights;
    bool flat = true;
    for (const ccCrspPairWeighted& c : list) {
        if (c.weight() > 0.0) {
            image.push_back({c.image().x(), c.image().y()});
            planar.push_back({c.physical3D().x(), c.physical3D().y()});
            points.push_back({c.physical3D().x(), c.physical3D().y(), c.physical3D().z()});
            // The given weight only decides whether a point takes part; those that do count
            // equally in the fit.
            weights.push_back(1.0);
            // The point was just added, so front() exists. Heights 5, 5, 5 are flat, 5, 5, 5.1 are
            // not: the comparison is exact.
            flat = flat && c.physical3D().z() == points.front().z;
        }
    }
    const ccRobustDltSettings settings;
    std::vector<unsigned char> agree;
    bool fitted = false;
    if (flat) {
        double H[9];
        fitted = cfRobustHomography(planar.data(), image.data(), weights.data(), image.size(),
                                    settings, H, &agree);
    } else {
        double P[12];
        fitted = cfRobustProjection(points.data(), image.data(), weights.data(), image.size(),
                                    settings, P, &agree);
    }
    // Adds one flag per point even when the fit failed, since a skipped view would shift the flags
    // of all later ones.
    for (size_t k = 0; k < image.size(); ++k) {
        out.push_back(fitted && k < agree.size() && agree[k] == 0);
    }
}

}  // namespace

std::vector<bool> cfViewConsensusOutliers(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    std::vector<bool> out;
    for (const auto& group : zRotationGroups) {
        for (const auto& list : group.first) {
            viewOutliers(list, out);
        }
    }
    for (const auto& plate : arbitraryPlates) {
        for (const auto& list : plate) {
            viewOutliers(list, out);
        }
    }
    return out;
}
