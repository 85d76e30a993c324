/*
 * Projects world points through the camera of a multi-plate record and measures how far the
 * projections lie from the observed image points. Both error measures check the pose counts, build
 * one ccMultiplateCamera, map each plate point to the world by its plate's pose and subtract the
 * projection from the observation. One takes plain lists and returns a root mean square, the other
 * takes kernel containers and returns a raw weighted sum. The camera alone can also be exported as
 * a calibration transform.
 */
#include "ccal/multiplate/multiplate_params.h"

#include <cmath>
#include <cstddef>

#include "platform/base/exception.h"
#include "platform/base/xform.h"
#include "platform/core/angle_vect.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;

// Needed before the loops, which index the poses by plate number unchecked. Surplus poses are
// accepted and ignored.
void requirePoses(const Params& params, size_t zPlates, size_t aPlates) {
    if (params.calibrationPlatePoses.size() < zPlates) {
        throw ccInvariantFailure(L"calibrationPlatePoses.size() < number of Z-rotation plates");
    }
    if (params.arbitraryCalibrationPlatePoses.size() < aPlates) {
        throw ccInvariantFailure(
            L"arbitraryCalibrationPlatePoses.size() < number of arbitrary plates");
    }
}

size_t plateCount(const cstd_vector_vector_ccal_crspPair2D3DWeighted& data) {
    const cstd_vector_ccal_crspPair2D3DWeighted* begin = nullptr;
    size_t n = 0;
    cfThrowExceptionOnFailure(
        cstd_vector_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(&data, &begin, &n));
    return n;
}

}  // namespace

// The model is held by reference while rotation and translation are copies, so a later change of
// the record's pose does not reach this object.
ccMultiplateCamera::ccMultiplateCamera(const Params& params)
    : model_(params.physicalAtZEquals1FromImageParams),
      R_(params.cameraPoseInverse.quaternion().matrix()),
      t_(params.cameraPoseInverse.translation()) {}

ccVector<2> ccMultiplateCamera::imageOf(const ccVector<3>& world) const {
    const ccVector<3> pc = toCamera(world);
    // Avoids the division by zero. The comparison is exact, and negative depths are projected like
    // others: (1, 2, -2) reaches invWarpPoint as (-0.5, -1).
    if (pc.z() == 0.0) {
        return ccVector<2>(0.0, 0.0);
    }
    return model_.invWarpPoint(ccVector<2>(pc.x() / pc.z(), pc.y() / pc.z()));
}

ccVector<2> cfImagePositionFromWorldPoint(const Params& params, const ccVector<3>& world) {
    // Computes the rotation matrix anew for each call; loops over many points should keep one
    // ccMultiplateCamera instead.
    return ccMultiplateCamera(params).imageOf(world);
}

double cfComputeRMSErrorMultiplateZRotationAndArbitrary(
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates, const Params& params) {
    requirePoses(params, zRotationPlates.size(), arbitraryPlates.size());
    const ccMultiplateCamera camera(params);
    double sum = 0.0;
    long count = 0;
    const auto addPlate = [&](const std::vector<ccMultiplateCrsp>& plate,
                              const ccXform<3>& plateToWorld) {
        for (const ccMultiplateCrsp& c : plate) {
            const ccVector<2> e = c.first - camera.imageOf(plateToWorld * c.second);
            sum += e.squaredLength();
            ++count;
        }
    };
    for (size_t k = 0; k < zRotationPlates.size(); ++k) {
        addPlate(zRotationPlates[k].first, params.calibrationPlatePoses[k].xform());
    }
    for (size_t a = 0; a < arbitraryPlates.size(); ++a) {
        addPlate(arbitraryPlates[a], params.arbitraryCalibrationPlatePoses[a].xform());
    }
    // The divisor counts points, not coordinates: errors (3, 4) and (0, 0) give sqrt(25 / 2),
    // about 3.54.
    return std::sqrt(sum / static_cast<double>(count));
}

double cfWeightedSquaredErrorMultiplate(const Params& params,
                                        const cstd_vector_vector_ccal_crspPair2D3DWeighted& zData,
                                        const cstd_vector_vector_ccal_crspPair2D3DWeighted& aData,
                                        int zSelection, int aSelection) {
    // Counts the plates of both lists, even when the selection visits a single one.
    requirePoses(params, plateCount(zData), plateCount(aData));
    const ccMultiplateCamera camera(params);
    double sum = 0.0;
    cfVisitSelectedMultiplatePlates(
        zData, aData, zSelection, aSelection,
        [&](bool isZRotation, size_t k, const ccal_crspPair2D3DWeighted* obs, size_t n) {
            // k is the index within its own list, so the flag has to pick the matching poses.
            // zSelection = 0 arrives here as k = 1 and uses Z-rotation pose 1.
            const ccXform<3> plateToWorld = isZRotation
                                                ? params.calibrationPlatePoses[k].xform()
                                                : params.arbitraryCalibrationPlatePoses[k].xform();
            for (size_t j = 0; j < n; ++j) {
                const ccVector<3> P(obs[j].phys_x, obs[j].phys_y, obs[j].phys_z);
                const ccVector<2> u(obs[j].image_x, obs[j].image_y);
                const ccVector<2> e = u - camera.imageOf(plateToWorld * P);
                // The weight multiplies the squared length: weight 2 and error (3, 4) add 50.
                sum += obs[j].weight * e.squaredLength();
            }
        });
    return sum;
}

void cfConvertToXformCalib2(const Params& params, cc2XformCalib2& out) {
    cc3AngleVect orientation;
    // The extrinsic record wants a rotation vector, so the quaternion is converted by way of its
    // matrix.
    orientation.matrix(params.cameraPoseInverse.quaternion().matrix());
    const ccCalib2ParamsExtrinsic extrinsic(orientation, params.cameraPoseInverse.translation());
    const ccCalib2ParamsIntrinsic intrinsic =
        params.physicalAtZEquals1FromImageParams.computeParamsIntrinsic();
    out.init(intrinsic, extrinsic);
}
