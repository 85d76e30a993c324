/*
 * Forwards the telecentric affine fit and its row solvers to the platform's implementations. Only
 * the full fit checks its input; the row functions pass their arguments straight through.
 */
#include "ccal/telcntrc/telecentric_affine_fit.h"

#include "ccal/telcntrc/telecentric_input.h"
#include "platform/core/telecentric_fit.h"

void cfTelecentricAffineFit(const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
                            const std::vector<ccXform<3>>& poses, ccXform<3>& transform) {
    // The check runs before the fit, and transform is assigned only from a completed map, so a
    // throw from either leaves it intact.
    cfCheckTelecentricCalibrationInput(correspondences, poses);
    transform = cfTelecentricAffineMap(correspondences, poses);
}

std::array<double, 4> cfFitAffineRow(const std::vector<ccVector<3>>& points,
                                     const std::vector<double>& weights,
                                     const std::vector<double>& targets) {
    return cfTelecentricFitAffineRow(points, weights, targets);
}

std::array<double, 4> cfSolveWeightedAffineRow(const std::vector<ccVector<3>>& points,
                                               const std::vector<double>& weights,
                                               const std::vector<double>& targets) {
    return cfTelecentricSolveAffineRow(points, weights, targets);
}
