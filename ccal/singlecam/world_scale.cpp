/*
 * Derives a conditioning factor from the spread of the world X and Y values, and applies a given
 * factor in place to correspondences, plate points and plate translations alike, so that they stay
 * consistent.
 */
#include <cmath>

#include "ccal/singlecam/pipelines.h"
#include "platform/core/statistics.h"

double cfWorldScaleFactor(const std::vector<ccWeightedCorrespondence2D3D>& V) {
    ccStatistics xy;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        xy.add(c.first.second.x());
        xy.add(c.first.second.y());
    }
    const double sigma = xy.stdDev();
    // The negated comparison also catches a NaN sigma, and the count test needs at least two
    // correspondences, as each adds two values.
    if (xy.count() < 3 || !(sigma > 0.0)) {
        return 1.0;
    }
    // 100 values with sigma 50 give 10 / 50 * 4.330 = 0.866.
    return std::sqrt(static_cast<double>(xy.count())) / sigma * (15.0 / std::sqrt(12.0));
}

void cfScaleWorldPoints(std::vector<ccWeightedCorrespondence2D3D>& V,
                        std::vector<std::vector<ccCrspPairWeighted>>& plates,
                        std::vector<ccXform<3>>& plateXforms, double f) {
    for (ccWeightedCorrespondence2D3D& c : V) {
        c.first.second *= f;
    }
    for (std::vector<ccCrspPairWeighted>& plate : plates) {
        for (ccCrspPairWeighted& c : plate) {
            c.physical3D(c.physical3D() * f);
        }
    }
    // Only the translation carries length, so the plate's matrix stays as it is.
    for (ccXform<3>& x : plateXforms) {
        x.translation(x.translation() * f);
    }
}
