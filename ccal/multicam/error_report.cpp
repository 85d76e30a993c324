/*
 * Measures how far each camera's observed image points lie from the projections of its plate
 * points under a calibration. A plate point goes through its plate's pose into the world frame and
 * then through the camera's projection; the squared distances are gathered per camera, separately
 * for Z-rotation and arbitrary poses. The maxima hold squares until the last loop takes the roots.
 */
#include "ccal/multicam/error_report.h"

#include <algorithm>
#include <cmath>

#include "platform/base/exception.h"

namespace {

// Per camera: the sums of weights and weighted squared errors, in units of the largest weight
// seen so far (unit), so that weights near the top of the double range (any finite weight is
// valid) cannot overflow them; the ratio is the same.
struct ErrorSums {
    std::vector<double> weight;
    std::vector<double> weightedSquared;
    std::vector<double> unit;
    explicit ErrorSums(size_t n) : weight(n, 0.0), weightedSquared(n, 0.0), unit(n, 0.0) {}

    void add(size_t i, double w, double e2) {
        // A new largest weight re-expresses the earlier sums in its unit. Weights 2 and then 8
        // leave weight[i] at 1, shrink it to 0.25 and end at 1.25, which is 10 / 8.
        if (w > unit[i]) {
            const double shrink = unit[i] / w;
            weight[i] *= shrink;
            weightedSquared[i] *= shrink;
            unit[i] = w;
        }
        // While no positive weight has come, unit is 0 and dividing by it would give NaN; such
        // points leave the sums at 0, the case that rms answers with 0.
        if (unit[i] > 0.0) {
            const double relative = w / unit[i];
            weightedSquared[i] += relative * e2;
            weight[i] += relative;
        }
    }
};

template <class MapPlatePoint>
void addPlate(const std::vector<std::vector<ccCrspPairWeighted>>& perCamera,
              const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
              const MapPlatePoint& toWorld, ErrorSums& sums, std::vector<double>& maxSquared) {
    // The second bound keeps i inside the per-camera sums, whose length comes from the first
    // Z-rotation group.
    for (size_t i = 0; i < perCamera.size() && i < maxSquared.size(); ++i) {
        for (const ccCrspPairWeighted& c : perCamera[i]) {
            const ccVector<2> q =
                params.invWarpPoint(toWorld(c.physical3D()), static_cast<long>(i));
            const double e2 = (c.image() - q).squaredLength();
            maxSquared[i] = std::max(maxSquared[i], e2);
            sums.add(i, c.weight(), e2);
        }
    }
}

double rms(const ErrorSums& sums, size_t i) {
    return sums.weight[i] == 0.0 ? 0.0 : std::sqrt(sums.weightedSquared[i] / sums.weight[i]);
}

}  // namespace

void cfComputeMulticameraErrorReport(
    const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
    const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    std::vector<double>& rmsZRotation, std::vector<double>& maxZRotation,
    std::vector<double>& rmsArbitrary, std::vector<double>& maxArbitrary) {
    const size_t n = zRotationGroups.empty() ? 0 : zRotationGroups[0].first.size();
    // Poses and plates are matched by index, so each plate needs a pose; surplus poses are
    // accepted and not used.
    if (params.calibrationPlatePoses().size() < zRotationGroups.size() ||
        params.arbitraryCalibrationPlatePoses().size() < arbitraryPlates.size()) {
        throw ccInvariantFailure(L"the error report has fewer plate poses than plates");
    }
    rmsZRotation.clear();
    maxZRotation.assign(n, 0.0);
    rmsArbitrary.clear();
    maxArbitrary.assign(n, 0.0);
    ErrorSums zSums(n);
    ErrorSums aSums(n);
    for (size_t g = 0; g < zRotationGroups.size(); ++g) {
        const cc3ZRotationXform& pose = params.calibrationPlatePoses()[g];
        addPlate(
            zRotationGroups[g].first, params, [&](const ccVector<3>& P) { return pose * P; }, zSums,
            maxZRotation);
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        const ccXform<3> pose = params.arbitraryCalibrationPlatePoses()[a].xform();
        addPlate(
            arbitraryPlates[a], params, [&](const ccVector<3>& P) { return pose * P; }, aSums,
            maxArbitrary);
    }
    for (size_t i = 0; i < n; ++i) {
        rmsZRotation.push_back(rms(zSums, i));
        maxZRotation[i] = std::sqrt(maxZRotation[i]);
        rmsArbitrary.push_back(rms(aSums, i));
        maxArbitrary[i] = std::sqrt(maxArbitrary[i]);
    }
}
