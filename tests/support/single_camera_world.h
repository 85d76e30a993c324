#pragma once

#include <cstddef>

#include <cstdint>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/single_camera.h"
#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "synthetic_camera.h"

// A known world for single-camera calibration: one camera of known parameters (makeCamera) and
// plates at different heights and tilts in a common world frame, so that the world points are
// not coplanar. The correspondences come in both forms the entry points take: the weighted world
// list V and the plates with their plate -> world transforms.
namespace cctest {

struct SingleCameraWorldOptions {
    int plateCount = 3;        // plates at world heights 0, 60, 120, ... with growing tilts
    int gridX = 10;            // points per plate row
    int gridY = 10;            // rows per plate
    double pitch = 40.0;       // world units between plate points
    double tilt = 0.5;         // plate tilts about their x and y axes, radians (about)
    double heightStep = 60.0;  // world height between successive plates
    double noisePx = 0.0;      // Gaussian noise per image axis
    // The camera's distortion coefficients (without the centre); empty: makeCamera's.
    std::vector<double> coefficients{};
    bool uniformScale = false;  // fy = fx and no skew: a camera of the uniform-scale models
    uint64_t seed = 1;
};

struct SingleCameraWorld {
    SyntheticCamera camera;
    ccXform<3> worldToCamera;
    std::vector<ccXform<3>> plateXforms;                  // plate -> world
    std::vector<std::vector<ccCrspPairWeighted>> plates;  // plate-frame points and their pixels
    std::vector<ccWeightedCorrespondence2D3D> V;          // world points and their pixels
    ccCameraCalibrationParams truth;  // the camera and pose in the library's terms
};

// The camera of makeCamera(model) about 700 world units from the world origin, looking at the
// plates; points outside the image are dropped.
SingleCameraWorld makeSingleCameraWorld(Model model, const SingleCameraWorldOptions& options = {});

// The (image, world) pairs of V.
std::vector<ccCorrespondence2D3D> unweighted(const std::vector<ccWeightedCorrespondence2D3D>& V);

// V with every world point multiplied by f.
std::vector<ccWeightedCorrespondence2D3D> scaledWorld(
    const std::vector<ccWeightedCorrespondence2D3D>& V, double f);

// The largest pixel distance between the truth's and the fitted model's image of the same
// viewing ray, over a grid covering the whole image: a comparison of the two mappings that does
// not depend on how their parameters share a gauge.
double mappingErrorPx(const ccPhysicalAtZEquals1FromImageParams& fitted,
                      const ccPhysicalAtZEquals1FromImageParams& truth,
                      const SyntheticCamera& camera);

// The largest pixel distance between the images of the true world points under the fitted
// calibration and their exact (noise-free) images.
double projectionErrorPx(const ccCameraCalibrationParams& fitted, const SingleCameraWorld& world);

// The largest difference of the rotation matrices and the translation difference relative to the
// true translation's length.
double poseError(const ccCameraCalibrationParams& fitted, const ccCameraCalibrationParams& truth);

// The number of free parameters of a full calibration of the model (intrinsics and pose): the
// length of the solver's vector, less one for the scale gauge of eSinTan.
int freeParameterCount(Model model);

// The noise floor of the weighted RMS error for Gaussian noise of sigma per axis: the expected
// residual of a least-squares fit with p parameters to N two-dimensional observations.
double noiseFloor(double sigma, int p, std::size_t N);

// Expects the identifiable parameters of two calibrations to agree to `tolerance` relative: the
// pose, scale, skew, principal point, centre of expansion and coefficients (the sine-tangent
// model shares a scale with the linear part, so only its pose is compared).
void expectSameParameters(const ccCameraCalibrationParams& fitted,
                          const ccCameraCalibrationParams& truth, double tolerance);

}  // namespace cctest
