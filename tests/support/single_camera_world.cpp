/*
 * Builds a scene of one camera and several tilted plates with known parameters, and measures how
 * far a fitted calibration is from it. makeSingleCameraWorld settles the camera first, then
 * observes every plate, storing the points both per plate in plate coordinates and in the flat
 * list V in world coordinates. The error functions compare a fit with the true model, pose or
 * projections, while freeParameterCount and noiseFloor give the residual to expect from noise.
 * expectSameParameters turns the comparison into test expectations.
 */
#include "single_camera_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/base/quaternion.h"
#include "platform/core/quaternion_xform.h"

namespace cctest {

SingleCameraWorld makeSingleCameraWorld(Model model, const SingleCameraWorldOptions& options) {
    SingleCameraWorld world;
    world.camera = makeCamera(model);
    if (!options.coefficients.empty()) {
        world.camera.coefficients = options.coefficients;
    }
    // Done before any observation and before truth is filled, so the images and the expected
    // parameters both come from the adjusted camera.
    if (options.uniformScale) {
        world.camera.fy = world.camera.fx;
        world.camera.skew = 0.0;
    }
    // The world's z axis points away from the camera, so the plates' heights are depths too.
    world.worldToCamera =
        makeRigid(ccVector<3>(0.12, -0.08, 0.05), ccVector<3>(25.0, -15.0, 600.0));

    const std::vector<ccVector<3>> grid =
        makePlateGrid(options.gridX, options.gridY, options.pitch);
    GaussianNoise noise(options.seed);
    for (int k = 0; k < options.plateCount; ++k) {
        // Plates spread across the field of view, each tilted its own way.
        const double angle = 2.0 * M_PI * k / std::max(1, options.plateCount);
        // The tilt axis turns with the plate's position and the last component adds 0.2 rad per
        // plate, so no two neighbouring plates are parallel when the tilt is nonzero.
        const ccVector<3> tilt(options.tilt * std::cos(angle + 0.4),
                               1.2 * options.tilt * std::sin(angle + 0.4), 0.2 * k);
        // The centres lie on an ellipse while the height grows by a step. With four plates, plate
        // 0 sits at (180, 0, 0) and plate 1 at (0, 140, heightStep).
        const ccVector<3> offset(180.0 * std::cos(angle), 140.0 * std::sin(angle),
                                 options.heightStep * k);
        const ccXform<3> plateToWorld = makeRigid(tilt, offset);
        const std::vector<ccCrspPairWeighted> observed =
            observePlate(world.camera, world.worldToCamera * plateToWorld, grid, options.noisePx,
                         options.noisePx > 0.0 ? &noise : nullptr);
        world.plateXforms.push_back(plateToWorld);
        world.plates.push_back(observed);
        // V needs the points of all plates in one frame, so each is posed into the world here;
        // world.plates keeps them in the plate's own frame.
        for (const ccCrspPairWeighted& c : observed) {
            world.V.emplace_back(ccCorrespondence2D3D(c.image(), plateToWorld * c.physical3D()),
                                 c.weight());
        }
    }

    world.truth.physicalAtZEquals1FromImageParams(world.camera.libraryModel());
    world.truth.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(world.worldToCamera.matrix()),
                                                     world.worldToCamera.translation()));
    return world;
}

std::vector<ccCorrespondence2D3D> unweighted(const std::vector<ccWeightedCorrespondence2D3D>& V) {
    std::vector<ccCorrespondence2D3D> pairs;
    pairs.reserve(V.size());
    for (const ccWeightedCorrespondence2D3D& c : V) {
        pairs.push_back(c.first);
    }
    return pairs;
}

std::vector<ccWeightedCorrespondence2D3D> scaledWorld(
    const std::vector<ccWeightedCorrespondence2D3D>& V, double f) {
    std::vector<ccWeightedCorrespondence2D3D> scaled = V;
    for (ccWeightedCorrespondence2D3D& c : scaled) {
        // Image points and weights stay as they are. The same images are then explained by the
        // same rotation with the camera translation multiplied by f, since numerator and depth
        // scale together.
        c.first.second *= f;
    }
    return scaled;
}

double mappingErrorPx(const ccPhysicalAtZEquals1FromImageParams& fitted,
                      const ccPhysicalAtZEquals1FromImageParams& truth,
                      const SyntheticCamera& camera) {
    double worst = 0.0;
    for (const ccVector<2>& pixel : imageGrid(camera, 17, 13)) {
        // The true model takes the pixel to the plane z = 1 and the fitted one brings it back, so
        // equal mappings return the same pixel even if their parameters differ.
        const ccVector<2> back = fitted.invWarpPoint(truth.warpPoint(pixel));
        worst = std::max(worst, (back - pixel).length());
    }
    return worst;
}

double projectionErrorPx(const ccCameraCalibrationParams& fitted, const SingleCameraWorld& world) {
    double worst = 0.0;
    for (const ccWeightedCorrespondence2D3D& c : world.V) {
        // Projected afresh from the true camera instead of taking the stored image point, so the
        // noise in V does not count as an error of the fit.
        const ccVector<2> exact = world.camera.project(world.worldToCamera, c.first.second);
        worst = std::max(worst, (fitted.invWarpPoint(c.first.second) - exact).length());
    }
    return worst;
}

double poseError(const ccCameraCalibrationParams& fitted, const ccCameraCalibrationParams& truth) {
    const ccXform<3> a = fitted.cameraPoseInverse().xform();
    const ccXform<3> b = truth.cameraPoseInverse().xform();
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(a.matrix()(r, c) - b.matrix()(r, c)));
        }
    }
    // Dividing by the true length makes this comparable with the matrix entries: for the
    // translation (25, -15, 600) an error of 0.6 counts as about 0.001. The true translation must
    // not be zero.
    return std::max(worst, (a.translation() - b.translation()).length() / b.translation().length());
}

int freeParameterCount(Model model) {
    // The 5 are two scales, the skew and two translation components; the return adds two for a
    // centre of expansion, where the model has one, and six for the pose.
    const int intrinsic = 5 + ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model);
    const bool centred = model != cc2XformCalib2Defs::eNoDistortion &&
                         model != cc2XformCalib2Defs::eRadial2ParamProjection;
    const int gauge = model == cc2XformCalib2Defs::eSinTan ? 1 : 0;
    return intrinsic + (centred ? 2 : 0) + 6 - gauge;
}

double noiseFloor(double sigma, int p, std::size_t N) {
    // N points give 2N coordinates, of which the fit absorbs p, so p must not exceed 2N. With
    // sigma 0.1, p = 12 and N = 150 the result is 0.1 * 1.4142 * sqrt(0.96), about 0.139.
    return sigma * std::sqrt(2.0) * std::sqrt(1.0 - p / (2.0 * static_cast<double>(N)));
}

void expectSameParameters(const ccCameraCalibrationParams& fitted,
                          const ccCameraCalibrationParams& truth, double tolerance) {
    const ccPhysicalAtZEquals1FromImageParams& a = fitted.physicalAtZEquals1FromImageParams();
    const ccPhysicalAtZEquals1FromImageParams& b = truth.physicalAtZEquals1FromImageParams();
    EXPECT_LT(poseError(fitted, truth), tolerance);
    // Different intrinsic values can describe the same camera in this model, the freedom
    // freeParameterCount subtracts, so only the pose is compared.
    if (b.distModel() == cc2XformCalib2Defs::eSinTan) {
        return;
    }
    // The first scale sets the tolerance for both scales and the skew, so a true skew of 0 still
    // gets a usable margin.
    const double s = b.cameraScale().first();
    EXPECT_NEAR(a.cameraScale().first(), s, tolerance * s);
    EXPECT_NEAR(a.cameraScale().second(), b.cameraScale().second(), tolerance * s);
    EXPECT_NEAR(a.cameraSkew(), b.cameraSkew(), tolerance * s);
    EXPECT_NEAR(a.cameraTranslation().x(), b.cameraTranslation().x(), tolerance);
    EXPECT_NEAR(a.cameraTranslation().y(), b.cameraTranslation().y(), tolerance);
    if (b.distModel() != cc2XformCalib2Defs::eNoDistortion &&
        b.distModel() != cc2XformCalib2Defs::eRadial2ParamProjection) {
        EXPECT_NEAR(a.centerOfExpansion().x(), b.centerOfExpansion().x(), tolerance);
        EXPECT_NEAR(a.centerOfExpansion().y(), b.centerOfExpansion().y(), tolerance);
    }
    for (std::size_t k = 0; k < b.lensDistParams().size(); ++k) {
        const double p = b.lensDistParams()[k];
        // The floor of 1e-3 keeps a margin for coefficients at or near zero: with tolerance 1e-6,
        // a coefficient of 0 may be off by 1e-9 and one of 0.2 by 2e-7.
        EXPECT_NEAR(a.lensDistParams()[k], p, tolerance * std::max(std::abs(p), 1e-3)) << k;
    }
}

}  // namespace cctest
