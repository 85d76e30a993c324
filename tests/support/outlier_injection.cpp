/*
 * Displaces image points of correspondence lists in place and returns a record of each
 * displacement. Both injectOutliers overloads walk their lists in a fixed order and hand each one
 * to injectIntoList, which picks the points and lets move shift them; corruptView calls move
 * directly on a whole list. A single generator, seeded per call, runs through all of this, so the
 * offsets in one list depend on how many draws the earlier lists took.
 */
#include "outlier_injection.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "platform/core/random.h"

namespace cctest {

namespace {

InjectedOutlier move(ccCrspPairWeighted& c, size_t camera, ccObservationPlatePose pose,
                     size_t index, double loPx, double hiPx, ccRandomUniform& random) {
    // The length is drawn before the angle, in separate statements, so the order of the draws is
    // fixed; swapping them would change every seeded offset. A length of 10 with an angle of pi/2
    // shifts the point by (0, 10).
    const double length = random.next(loPx, hiPx);
    const double angle = random.next(0.0, 2.0 * std::numbers::pi);
    c.image(c.image() + ccVector<2>(length * std::cos(angle), length * std::sin(angle)));
    return {camera, pose, index, length};
}

void injectIntoList(std::vector<ccCrspPairWeighted>& list, size_t camera,
                    ccObservationPlatePose pose, double fraction, double loPx, double hiPx,
                    ccRandomUniform& random, std::vector<InjectedOutlier>& out) {
    if (list.empty() || fraction <= 0.0) {
        return;
    }
    // With fraction 0.1, a list of 63 points gives 6.3 and so 6 moves, while a list of 4 gives
    // 0.4, which rounds to 0 and is raised to 1.
    const size_t count = std::max<size_t>(
        1, static_cast<size_t>(std::lround(fraction * static_cast<double>(list.size()))));
    // A partial Fisher-Yates shuffle of the indices picks distinct points.
    std::vector<size_t> order(list.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    // The second bound matters when fraction is above 1: count then exceeds the list, and the
    // modulus below would reach zero.
    for (size_t k = 0; k < count && k < order.size(); ++k) {
        // Positions before k hold indices already used, so the pick stays in [k, size). With 5
        // points and k = 2 it is 2, 3 or 4.
        const size_t pick = k + static_cast<size_t>(random.nextBits() % (order.size() - k));
        std::swap(order[k], order[pick]);
        out.push_back(move(list[order[k]], camera, pose, order[k], loPx, hiPx, random));
    }
}

}  // namespace

std::vector<InjectedOutlier> injectOutliers(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                            ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                            double fraction, double loPx, double hiPx,
                                            uint64_t seed) {
    ccRandomUniform random(seed);
    std::vector<InjectedOutlier> out;
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        for (size_t i = 0; i < zRotationGroups[g].first.size(); ++i) {
            injectIntoList(zRotationGroups[g].first[i], i, {false, g}, fraction, loPx, hiPx, random,
                           out);
        }
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        for (size_t i = 0; i < arbitraryPlates[a].size(); ++i) {
            injectIntoList(arbitraryPlates[a][i], i, {true, a}, fraction, loPx, hiPx, random, out);
        }
    }
    return out;
}

std::vector<InjectedOutlier> injectOutliers(std::vector<std::vector<ccCrspPairWeighted>>& views,
                                            double fraction, double loPx, double hiPx,
                                            uint64_t seed) {
    ccRandomUniform random(seed);
    std::vector<InjectedOutlier> out;
    for (size_t i = 0; i < views.size(); ++i) {
        injectIntoList(views[i], 0, {false, i}, fraction, loPx, hiPx, random, out);
    }
    return out;
}

std::vector<InjectedOutlier> corruptView(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                                         ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                                         size_t camera, ccObservationPlatePose platePose,
                                         double loPx, double hiPx, uint64_t seed) {
    ccRandomUniform random(seed);
    // Binds to the caller's own list, so the moves below change the caller's data.
    std::vector<ccCrspPairWeighted>& list =
        platePose.arbitrary ? arbitraryPlates.at(platePose.index).at(camera)
                            : zRotationGroups.at(platePose.index).first.at(camera);
    std::vector<InjectedOutlier> out;
    for (size_t k = 0; k < list.size(); ++k) {
        out.push_back(move(list[k], camera, platePose, k, loPx, hiPx, random));
    }
    return out;
}

}  // namespace cctest
