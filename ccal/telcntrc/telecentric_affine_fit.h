#pragma once

#include <array>
#include <vector>

#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"

// The affine fit of a telecentric camera: image x = a1 X + a2 Y + a3 Z + a4 and image y =
// b1 X + b2 Y + b3 Z + b4 over the world points W = poses[i] . physical3D of every pose, by
// weighted linear least squares. The computation is the platform's (platform/core/
// telecentric_fit.h), which the kernel calibration shares; these are the library's entry points
// to it with the library's input checks.

// Fills transform with matrix [[a1, a2, a3], [b1, b2, b3], [0, 0, 1]] and translation
// (a4, b4, 0). Checks the input first (cfCheckTelecentricCalibrationInput: the two
// cc_TelecentricCalibrationDefs::BadParams of the counts, then the data); transform is unchanged
// when it throws. Throws ccMathError::Singular when the points do not determine the map, and
// polls the stop request in the fits and once at the end.
void cfTelecentricAffineFit(const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
                            const std::vector<ccXform<3>>& poses, ccXform<3>& transform);

// One row (c1, c2, c3, c4) of the fit, target ~ c . (X, Y, Z, 1), on points conditioned by the
// scale s = sqrt(n) / sigma of their X and Y values (s = 1 for at most 2 values or sigma = 0):
// the scaled points are solved by cfSolveWeightedAffineRow and the result is
// (s c1, s c2, s c3, c4).
std::array<double, 4> cfFitAffineRow(const std::vector<ccVector<3>>& points,
                                     const std::vector<double>& weights,
                                     const std::vector<double>& targets);

// The normal equations sum w h h^T c = sum w target h, h = (X, Y, Z, 1), solved by
// ccNMMatrix::solve (symmetric, condition limit 1e12): ccMathError::Singular when they are
// ill-conditioned. Polls the stop request at points 0, 128, 256, ...
std::array<double, 4> cfSolveWeightedAffineRow(const std::vector<ccVector<3>>& points,
                                               const std::vector<double>& weights,
                                               const std::vector<double>& targets);
