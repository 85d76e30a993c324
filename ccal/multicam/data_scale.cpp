/*
 * Gathers the plate points of both inputs in one running statistic and turns their spread into a
 * length factor; a separate pass multiplies points and plate heights by a factor in place. The
 * factor is not recorded here, so the caller must keep it to scale results back.
 */
#include "ccal/multicam/data_scale.h"

#include <cmath>

#include "platform/core/statistics.h"

namespace {

template <class Lists>
void addPlatePoints(const Lists& perCamera, ccStatistics& stats, long& lists) {
    for (const auto& list : perCamera) {
        ++lists;
        for (const ccCrspPairWeighted& c : list) {
            stats.add(c.physical3D().x());
            stats.add(c.physical3D().y());
        }
    }
}

void scaleList(std::vector<ccCrspPairWeighted>& list, double s) {
    for (ccCrspPairWeighted& c : list) {
        c.physical3D(c.physical3D() * s);
    }
}

}  // namespace

double cfCalibrationDataScale(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                              const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates) {
    ccStatistics stats;
    long lists = 0;
    for (const auto& group : zRotationGroups) {
        addPlatePoints(group.first, stats, lists);
    }
    for (const auto& plate : arbitraryPlates) {
        addPlatePoints(plate, stats, lists);
    }
    const double stdDev = stats.stdDev();
    // Covers empty input too, where lists may be 0 and must not become a divisor; the negated
    // comparison also sends a NaN deviation to the fallback.
    if (stats.count() < 3 || !(stdDev > 0.0)) {
        return 1.0;
    }
    // A uniform spread of 15 units over the plate's extent (the standard deviation of a uniform
    // distribution of width 15 is 15 / sqrt(12)), per list on average.
    const double count = static_cast<double>(stats.count());
    // Two lists of 50 points give count 200 and sqrt(200 / 2) = 10; with stdDev 50 the factor is
    // 10 / 50 * 4.33 = 0.866.
    return std::sqrt(count / static_cast<double>(lists)) / stdDev * 15.0 / std::sqrt(12.0);
}

void cfScaleCalibrationData(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, double s) {
    for (auto& group : zRotationGroups) {
        for (auto& list : group.first) {
            scaleList(list, s);
        }
        group.second *= s;
    }
    for (auto& plate : arbitraryPlates) {
        for (auto& list : plate) {
            scaleList(list, s);
        }
    }
}
