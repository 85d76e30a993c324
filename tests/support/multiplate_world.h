#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/multiplate/multiplate_params.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/zrotation_xform.h"
#include "synthetic_camera.h"

// A known world for the multi-plate calibration: one camera looking obliquely down on a
// reference plate that defines the world frame, further plates that turn about the world Z axis
// at known heights, and arbitrary plates tilted in every direction. Every plate is a 12 x 9 grid
// at a 40-unit pitch, flat in its own frame (or stepped, for the Z-rotation plates), and all its
// points are inside the image.
namespace cctest {

struct MultiplateRigOptions {
    Model model = cc2XformCalib2Defs::eNoDistortion;
    // The reference plate 0 and zRotationPlates - 1 further Z-rotation plates (at least 1). The
    // first seven further plates and eight arbitrary plates have hand-picked poses; more follow a
    // fixed, well-spread sequence (for benchmarks).
    int zRotationPlates = 4;
    // Arbitrary plates (at least 0).
    int arbitraryPlates = 0;
    // Z-rotation plates with their right half raised by 20 units in their own frame. Parallel
    // flat plates alone leave the intrinsics undetermined (their in-plane shifts are unknown);
    // a stepped plate is a solid calibration object in itself.
    bool steppedZRotationPlates = false;
    // A camera with fy = fx and no skew, which the uniform-scale model describes exactly.
    bool squarePixels = false;
    // Gaussian noise per image axis, in pixels.
    double noisePx = 0.0;
    uint64_t seed = 1;
};

struct MultiplateRig {
    SyntheticCamera camera;
    ccXform<3> worldToCamera;
    // Plate -> world. Z-rotation pose 0 is the identity; pose k's Z translation is its height.
    std::vector<cc3ZRotationXform> zRotationPoses;
    std::vector<ccXform<3>> arbitraryPoses;
    // The observations, weight 1.0, in plate order.
    ccMultiplateZRotationPlatesWeighted zRotationPlates;
    ccMultiplateArbitraryPlatesWeighted arbitraryPlates;
    // The true calibration as a record (quaternions with their largest component at 1).
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams truth;

    // The same observations in the unweighted form of the entry points.
    ccMultiplateZRotationPlates zRotationPlatesUnweighted() const;
    ccMultiplateArbitraryPlates arbitraryPlatesUnweighted() const;
    // The observations of a plate with its points through plateToWorld (not added to the rig):
    // true pixels, plus noise when noise is given. Throws when a point falls outside the image.
    std::vector<ccCrspPairWeighted> observe(const ccXform<3>& plateToWorld,
                                            const std::vector<ccVector<3>>& plate,
                                            double noisePx = 0.0,
                                            GaussianNoise* noise = nullptr) const;
};

MultiplateRig makeMultiplateRig(const MultiplateRigOptions& options);

// The 12 x 9 plate of the rig, in its own frame: flat at z = 0, or with the points of x > 0 at
// z = 20.
std::vector<ccVector<3>> multiplatePlate(bool stepped = false);

// The rig's observations and truth in the units the refinement's inner layers work in: lengths
// over the camera's distance from the world origin, image points centred and scaled by three
// standard deviations per axis (cfImageNormalizingXform).
struct MultiplateNormalizedData {
    ccMultiplateZRotationPlatesWeighted zRotationPlates;
    ccMultiplateArbitraryPlatesWeighted arbitraryPlates;
    ccCameraCalibrationMultiplateZRotationAndArbitraryParams truth;
};
MultiplateNormalizedData normalizedRigData(const MultiplateRig& rig);

// The record moved off by a small, different amount in every parameter, so that every residual
// is non-zero: at amount 1 the scales by about 0.5%, the rotations by a few milliradians, the
// translations by a few units (times lengthUnit) and the distortion parameters by a few
// thousandths. The plates' Z translations (their heights) stay.
ccCameraCalibrationMultiplateZRotationAndArbitraryParams perturbedRecord(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& record, double amount = 1.0,
    double lengthUnit = 1.0);

// The observations of one rig plate reduced to count of its points spread over the whole plate:
// the four corners first, then the others in a scattered order, so that any count >= 3 is not
// collinear. count <= the plate's size.
std::vector<ccCrspPairWeighted> spreadSubset(const std::vector<ccCrspPairWeighted>& plate,
                                             size_t count);

// Unweighted correspondences of a weighted list (the weights are dropped).
std::vector<ccMultiplateCrsp> unweightedList(const std::vector<ccCrspPairWeighted>& list);

// The largest pixel distance between the true pixels of the rig's plate points (all plates,
// through their true poses) and their projections through a fitted record: how well the fitted
// calibration reproduces the true mapping, independent of any gauge between its parameters.
double multiplateReprojectionDifferencePx(
    const ccCameraCalibrationMultiplateZRotationAndArbitraryParams& fitted,
    const MultiplateRig& rig);

// The largest difference, over a grid covering the image, between the true pixels and those of
// a fitted intrinsic model for the same viewing rays.
double intrinsicMappingErrorPx(const ccPhysicalAtZEquals1FromImageParams& fitted,
                               const SyntheticCamera& truth);

}  // namespace cctest
