/*
 * Guards the calibration entry points by scanning their inputs and throwing at the first bad
 * value, so the solvers behind them start from finite numbers and non-negative weights. The
 * file-local isFinite overloads do the per-value tests for points and transforms, and a starting
 * calibration is tested through its parameter vector instead.
 */
#include "ccal/singlecam/input_checks.h"

#include <cmath>

#include "ccal/singlecam/distortion_solvers.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"

namespace {

bool isFinite(const ccVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
}

bool isFinite(const ccVector<3>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool isFinite(const ccXform<3>& x) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(x.matrix()(r, c))) {
                return false;
            }
        }
    }
    return isFinite(x.translation());
}

}  // namespace

void cfRequireValidCorrespondences(const std::vector<ccWeightedCorrespondence2D3D>& V) {
    for (const ccWeightedCorrespondence2D3D& c : V) {
        if (!isFinite(c.first.first) || !isFinite(c.first.second) || !std::isfinite(c.second)) {
            throw ccInvariantFailure(L"correspondences contain a non-finite value");
        }
        // Reached with a finite weight only, so NaN, which compares false with 0, is caught by the
        // test above. A zero weight passes.
        if (c.second < 0.0) {
            throw ccInvariantFailure(L"correspondences contain a negative weight");
        }
    }
}

void cfRequireUsablePlates(const std::vector<std::vector<ccCrspPairWeighted>>& plates,
                           const std::vector<ccXform<3>>& plateXforms) {
    // Extra transforms are accepted, but the last loop checks them too, so a non-finite unused one
    // still throws.
    if (plateXforms.size() < plates.size()) {
        throw ccInvariantFailure(L"plateXforms.size() < plates.size()");
    }
    for (const std::vector<ccCrspPairWeighted>& plate : plates) {
        for (const ccCrspPairWeighted& c : plate) {
            if (!isFinite(c.image()) || !isFinite(c.physical3D()) || !std::isfinite(c.weight())) {
                throw ccInvariantFailure(L"plates contain a non-finite value");
            }
            if (c.weight() < 0.0) {
                throw ccInvariantFailure(L"plates contain a negative weight");
            }
        }
    }
    for (const ccXform<3>& x : plateXforms) {
        if (!isFinite(x)) {
            throw ccInvariantFailure(L"plateXforms contain a non-finite value");
        }
    }
}

void cfRequireUsableStart(const ccCameraCalibrationParams& start) {
    ccNMMatrix x;
    long unitValIndex = 0;
    // Flattening puts the parameters in one vector, so a single test covers them; unitValIndex is
    // an output the call requires and is not used here.
    cfCameraCalibrationParamsToVector(start, x, unitValIndex);
    if (!x.allFinite()) {
        throw ccInvariantFailure(L"start is not finite");
    }
}
