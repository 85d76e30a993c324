#pragma once

#include <cstdint>
#include <vector>

#include "ccal/camera_calibration_params.h"
#include "ccal/camera_model.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"
#include "platform/core/calib2.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/pair.h"
#include "platform/core/random.h"

// A known world for the tests: cameras with known parameters, plates we place, points we project.
// Calibrations run on these data must give the camera back (exactly for exact data, to the noise
// level for noisy data). Every subsystem's tests build their rigs on this file.
namespace cctest {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Zero-mean Gaussian noise, reproducible on every platform: Box-Muller over the platform's own
// uniform generator.
class GaussianNoise {
  public:
    explicit GaussianNoise(uint64_t seed) : uniform_(seed) {}
    // One draw from N(0, sigma^2).
    double next(double sigma);
    // Two independent draws, one per axis.
    ccVector<2> next2(double sigma);

  private:
    ccRandomUniform uniform_;
    bool hasSpare_ = false;
    double spare_ = 0.0;
};

// A camera with known parameters, in the calibration transform's terms: the pixel of an
// undistorted Z = 1 point z is [[fx, skew], [0, fy]] distortion(z) + principalPoint.
struct SyntheticCamera {
    double fx = 1000.0;  // pixels per Z = 1 unit
    double fy = 1000.0;
    double skew = 0.0;                          // pixels per Z = 1 unit of y, added to x
    ccVector<2> principalPoint{652.5, 498.25};  // the pixel of the optical axis
    int width = 1280;                           // image size in pixels
    int height = 1024;
    Model model = cc2XformCalib2Defs::eNoDistortion;
    std::vector<double> coefficients;  // the model's coefficients, without the centre
    ccVector<2> centreOfExpansion;     // in distorted Z = 1 units; unused by models without one

    // The platform's intrinsic record (every model value, 0 and 7 included).
    ccCalib2ParamsIntrinsic intrinsic() const;
    // The library's intrinsic model, built from the parameters directly (not through the
    // conversions under test). Only for the seven models the library interprets.
    ccPhysicalAtZEquals1FromImageParams libraryModel() const;

    // Camera point -> pixel through the true model.
    ccVector<2> imageFromCamera(const ccVector<3>& camera) const;
    // World point -> pixel through the true model and a world -> camera pose.
    ccVector<2> project(const ccXform<3>& worldToCamera, const ccVector<3>& world) const;
    // Whether a pixel lies inside the image, with a margin in pixels.
    bool inImage(const ccVector<2>& pixel, double margin = 0.0) const;
};

// A camera with realistic parameters for the model: focal length about 1000 px, principal point
// off the image centre, a small skew, and coefficients (barrel distortion of a few per cent at
// the corners, a centre of expansion a few pixels off the axis) that keep the model invertible
// over the whole image. eTelecentric gives 50 px per world unit; eSin1Param scales the focal
// lengths by its k so that the image keeps its size.
SyntheticCamera makeCamera(Model model);

// The seven models the library interprets, and every model the platform calibrates (the seven,
// eSin1Param and eTelecentric).
std::vector<Model> libraryModels();
std::vector<Model> platformModels();

// nx x ny pixels spread evenly over the image, corners included, at least margin px inside.
std::vector<ccVector<2>> imageGrid(const SyntheticCamera& camera, int nx, int ny,
                                   double margin = 0.0);

// A plate: nx x ny points at the given pitch in the plane z, centred on the plate origin.
std::vector<ccVector<3>> makePlateGrid(int nx, int ny, double pitch, double z = 0.0);

// A rigid transform from a rotation vector (axis times angle, radians) and a translation.
ccXform<3> makeRigid(const ccVector<3>& rotationVector, const ccVector<3>& translation);

// A plate -> camera pose: the plate origin at `distance` along the optical axis, shifted by
// `offset` across it, the plate tilted by tiltX about its x axis, tiltY about its y axis and
// turned by spin about its normal (radians).
ccXform<3> makePlatePose(double distance, double tiltX, double tiltY, double spin = 0.0,
                         const ccVector<2>& offset = ccVector<2>());

// A varied set of `count` plate -> camera poses at about `distance` (tilts up to 0.5 rad, spins,
// offsets of 5% of the distance), the same for every call with the same arguments. A 9 x 7 plate
// of pitch 30 at distance 600 stays inside the image of every makeCamera perspective camera; for
// the telecentric camera (which ignores depth) distance 10 and pitch 2 do the same.
std::vector<ccXform<3>> makePlatePoses(int count, double distance);

// The image of a plate: the plate points, their true pixels (with Gaussian noise of noisePx per
// axis when noise is given) and weight 1.0, in plate order. Points outside the image (or behind
// the camera) are dropped unless keepAll.
std::vector<ccCrspPairWeighted> observePlate(const SyntheticCamera& camera,
                                             const ccXform<3>& plateToCamera,
                                             const std::vector<ccVector<3>>& plate,
                                             double noisePx = 0.0, GaussianNoise* noise = nullptr,
                                             bool keepAll = false);

// The same correspondences in the unweighted forms of the public entry points.
std::vector<ccPair<ccVector<2>>> toPlanarPairs(const std::vector<ccCrspPairWeighted>& crsp);

}  // namespace cctest
