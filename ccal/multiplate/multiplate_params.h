#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"
#include "platform/kernel/containers.h"

// One camera calibrated against several plate poses that are tied together.
//
// Frames. The world frame is the frame of Z-rotation plate 0. A Z-rotation plate k differs from
// it by a rotation about the world Z axis and a translation whose Z component is the plate's
// known height; an arbitrary plate has a general rigid pose in the world frame. Plate points
// are given in their own plate's frame, image points in pixels.
//
// Observation sets are always passed as two lists, in this order:
//  1. Z-rotation plates: one (correspondence list, plate height) pair per plate; the height of
//     plate 0 is never read;
//  2. arbitrary plates: one correspondence list per plate.
// Plate k of a list belongs to pose k of a record. The arbitrary list may be empty.
//
// This subsystem is internal to the library: the multi-camera calibration calls it per camera.

// An unweighted correspondence: image position (pixels), plate point.
using ccMultiplateCrsp = std::pair<ccVector<2>, ccVector<3>>;
using ccMultiplateZRotationPlates = std::vector<std::pair<std::vector<ccMultiplateCrsp>, double>>;
using ccMultiplateArbitraryPlates = std::vector<std::vector<ccMultiplateCrsp>>;
// The same with weights.
using ccMultiplateZRotationPlatesWeighted =
    std::vector<std::pair<std::vector<ccCrspPairWeighted>, double>>;
using ccMultiplateArbitraryPlatesWeighted = std::vector<std::vector<ccCrspPairWeighted>>;

// A complete multi-plate calibration of one camera: its intrinsic model, its pose and its
// estimate of every plate pose. A plain value type.
//
// Producers keep these invariants: calibrationPlatePoses has one element per Z-rotation plate
// and element 0 is the identity; arbitraryCalibrationPlatePoses has one element per arbitrary
// plate; after refinement the Z translation of Z-rotation pose k >= 1 is that plate's height.
//
// Default: the default intrinsic model (identity linear part, k = 0, centre (0, 0),
// eRadial1Param), the identity camera pose (quaternion (1, 0, 0, 0), unit-value index 0) and
// no plate poses.
struct ccCameraCalibrationMultiplateZRotationAndArbitraryParams {
    ccPhysicalAtZEquals1FromImageParams physicalAtZEquals1FromImageParams;
    // World -> camera: p_c = R(q) P_w + t.
    cc3QuaternionXform cameraPoseInverse;
    // Plate -> world, one per Z-rotation plate: P_w = Rz(theta) P + (tx, ty, tz).
    std::vector<cc3ZRotationXform> calibrationPlatePoses;
    // Plate -> world, one per arbitrary plate.
    std::vector<cc3QuaternionXform> arbitraryCalibrationPlatePoses;

    bool operator==(const ccCameraCalibrationMultiplateZRotationAndArbitraryParams&) const =
        default;
};

// The camera of a record prepared for many projections: the rotation matrix is computed once.
// imageOf follows the rules of cfImagePositionFromWorldPoint. It refers to the record's intrinsic
// model, so the record must outlive it.
class ccMultiplateCamera {
  public:
    explicit ccMultiplateCamera(
        const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params);

    ccVector<3> toCamera(const ccVector<3>& world) const { return R_ * world + t_; }
    ccVector<2> imageOf(const ccVector<3>& world) const;

  private:
    const ccPhysicalAtZEquals1FromImageParams& model_;
    ccMatrix<3> R_;
    ccVector<3> t_;
};

// The image position (pixels) of a world point: p_c = cameraPoseInverse(P_w), then the intrinsic
// model's invWarpPoint of (p_c.x / p_c.z, p_c.y / p_c.z). A point at depth exactly 0.0 gives
// (0, 0). Exceptions of the intrinsic model propagate.
ccVector<2> cfImagePositionFromWorldPoint(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params,
    const ccVector<3>& world);

// The root-mean-square image error in pixels over every correspondence of both lists, each with
// weight 1, each plate point mapped through its plate's pose of params (the heights of the list
// are not read). No correspondences at all give 0/0, a NaN. Throws ccInvariantFailure when
// params has fewer poses than the lists have plates.
double cfComputeRMSErrorMultiplateZRotationAndArbitrary(
    const ccMultiplateZRotationPlates& zRotationPlates,
    const ccMultiplateArbitraryPlates& arbitraryPlates,
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params);

// The weighted squared image error sum w |u - u_hat|^2 (no normalisation, no square root) over
// the selected observations of the kernel-form data (one inner container per plate):
//  - zSelection = aSelection = -1: every plate of both lists;
//  - zSelection = j >= 0: Z-rotation plate j + 1 only (the selection counts the plates that
//    carry solver parameters, which start at plate 1);
//  - aSelection = j >= 0: arbitrary plate j only.
// Z-rotation plates are visited only when aSelection is -1, arbitrary plates only when
// zSelection is -1. A point at depth 0 contributes w |u|^2. Throws ccInvariantFailure for a
// selection outside the data or when params has fewer poses than the data has plates; a
// negative kernel status is raised through cfThrowExceptionOnFailure. Allocates nothing.
double cfWeightedSquaredErrorMultiplate(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params,
    const cstd_vector_vector_ccal_crspPair2D3DWeighted& zRotationData,
    const cstd_vector_vector_ccal_crspPair2D3DWeighted& arbitraryData, int zSelection,
    int aSelection);

// The record's camera as a calibration transform: intrinsic record of the model
// (computeParamsIntrinsic), extrinsic record of the camera pose (rotation vector, translation).
// The plate poses are not part of it.
void cfConvertToXformCalib2(const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& params,
                            cc2XformCalib2& out);

// Which plates of kernel-form data an evaluation visits, shared by the error measure and the
// solvers: calls visit(isZRotation, plateIndex, begin, size) for each selected plate, Z-rotation
// plates first, each in plate order, with the selection rules of cfWeightedSquaredErrorMultiplate.
// Throws ccInvariantFailure for a selection outside the data.
template <class Visit>
void cfVisitSelectedMultiplatePlates(const cstd_vector_vector_ccal_crspPair2D3DWeighted& zData,
                                     const cstd_vector_vector_ccal_crspPair2D3DWeighted& aData,
                                     int zSelection, int aSelection, Visit&& visit) {
    if (zSelection < -1 || aSelection < -1) {
        throw ccInvariantFailure(L"plate selection < -1");
    }
    const auto visitList = [&](const cstd_vector_vector_ccal_crspPair2D3DWeighted& data,
                               bool isZRotation, int only) {
        const cstd_vector_ccal_crspPair2D3DWeighted* plates = nullptr;
        size_t count = 0;
        cfThrowExceptionOnFailure(
            cstd_vector_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(&data, &plates, &count));
        if (only >= 0 && static_cast<size_t>(only) >= count) {
            throw ccInvariantFailure(L"plate selection outside the data");
        }
        const size_t first = only >= 0 ? static_cast<size_t>(only) : 0;
        const size_t last = only >= 0 ? first + 1 : count;
        for (size_t k = first; k < last; ++k) {
            const ccal_crspPair2D3DWeighted* begin = nullptr;
            size_t n = 0;
            cfThrowExceptionOnFailure(
                cstd_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(&plates[k], &begin, &n));
            visit(isZRotation, k, begin, n);
        }
    };
    if (aSelection == -1) {
        visitList(zData, true, zSelection >= 0 ? zSelection + 1 : -1);
    }
    if (zSelection == -1) {
        visitList(aData, false, aSelection);
    }
}
