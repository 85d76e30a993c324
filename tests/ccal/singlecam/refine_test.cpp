/*
 * Refines a camera model and pose from 2D-3D correspondences and checks the outcome against
 * synthetic worlds whose true camera is known. Most tests build a world, take a start by
 * perturbing its truth, refine, and then measure image error or compare parameters. Where two
 * routes must agree, the comparison is exact rather than within a tolerance, so helpers that
 * repeat the refinement's steps must also repeat its order of arithmetic. The last tests cover
 * empty and invalid input, where the caller's output has to stay as it was.
 */
#include "ccal/singlecam/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ccal/singlecam/image_normalizing_xform.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/quaternion_xform.h"
#include "solver_fixture.h"

namespace {

using namespace cctest;

// Every model, from a start near the truth: exact data give the camera back, noisy data a fit at
// the noise floor.
TEST(RefineCameraCalibrationParams, GroundTruthForEveryModel) {
    for (const Model m : libraryModels()) {
        for (const double noise : {0.0, 0.1}) {
            SCOPED_TRACE(::testing::Message() << "model " << m << ", noise " << noise);
            SingleCameraWorldOptions options;
            options.noisePx = noise;
            const SingleCameraWorld world = makeSingleCameraWorld(m, options);
            // The start is derived from the truth, so this covers convergence from nearby only,
            // not from an arbitrary camera.
            const ccCameraCalibrationParams start = perturbed(world.truth, 0.005);
            ccCameraCalibrationParams out;
            cfRefineCameraCalibrationParams(world.V, start, out);

            const double rms = cfWeightedRMSImageError(world.V, out);
            const ccPhysicalAtZEquals1FromImageParams& fitted =
                out.physicalAtZEquals1FromImageParams();
            if (noise == 0.0) {
                // With exact images the residual can vanish, so the bounds are absolute. The
                // checks go from image error to the mapping alone and then to the parameters,
                // which shows whether a failure lies in the fit or in how it is split between
                // model and pose.
                EXPECT_LT(rms, 1e-6);
                EXPECT_LT(projectionErrorPx(out, world), 1e-6);
                EXPECT_LT(mappingErrorPx(fitted, world.truth.physicalAtZEquals1FromImageParams(),
                                         world.camera),
                          1e-6);
                expectSameParameters(out, world.truth, 1e-6);
            } else {
                // Noise leaves a residual that no camera can remove, and it depends on the free
                // parameters as well as on the point count. The bound is two-sided: an RMS well
                // below the floor is as wrong as one above it.
                const double floor = noiseFloor(noise, freeParameterCount(m), world.V.size());
                EXPECT_NEAR(rms, floor, 0.05 * floor);
                if (m != cc2XformCalib2Defs::eSinTan) {
                    // The fitted model maps pixels to the plane z = 1, so its scale is the
                    // reciprocal of the focal length in pixels: a focal length of 2000 goes with a
                    // scale of 0.0005, and the product is 1. For eSinTan the noisy run checks the
                    // RMS alone.
                    EXPECT_NEAR(fitted.cameraScale().first() * world.camera.fx, 1.0, 1e-3);
                }
            }
        }
    }
}

}  // namespace

namespace {

// One run of the averaged-spread pass as the refinement makes it.
ccCameraCalibrationParams averagedPass(const std::vector<ccWeightedCorrespondence2D3D>& V,
                                       const ccCameraCalibrationParams& start) {
    std::vector<ccVector<2>> image;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        image.push_back(c.first.first);
    }
    // N is built from the image points only, without their weights, and the same N has to be
    // undone after the solve.
    const ccXform<2> N = cfImageNormalizingXform(image, ccImageNormalizationMode::eAveraged);
    // Chosen so that the scaled start lies at distance 1 from the world origin: a translation of
    // length 500 gives s = 0.002, and a world coordinate of 250 becomes 0.5. The start's
    // translation must therefore not be zero.
    const double s = 1.0 / start.cameraPoseInverse().translation().length();
    std::vector<ccWeightedCorrespondence2D3D> normalised;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        normalised.emplace_back(ccCorrespondence2D3D(N * c.first.first, s * c.first.second),
                                c.second);
    }
    ccCameraCalibrationParams from;
    // The solver sees N * x instead of x, so the start model first has to undo N to give the same
    // ray for the same point.
    from.physicalAtZEquals1FromImageParams(
        start.physicalAtZEquals1FromImageParams().mapRight(N.inverse()));
    // Scaling the world and the translation by the same s multiplies every camera-frame point by
    // s, which cancels in the division by depth. The rotation stays as it is, and so do the
    // projections.
    from.cameraPoseInverse(cc3QuaternionXform(start.cameraPoseInverse().quaternion(),
                                              start.cameraPoseInverse().translation() * s));
    ccCameraCalibrationParams R;
    // Each argument, the 300 included, has to match the refinement's own pass, because the result
    // is compared exactly.
    cfSolveCameraCalibrationParams(normalised, from, R, 300);
    ccCameraCalibrationParams out;
    out.physicalAtZEquals1FromImageParams(R.physicalAtZEquals1FromImageParams().mapRight(N));
    // Multiplying by 1.0 / s, rather than by the original length, is part of what has to be
    // repeated: another formula for the same value may round differently.
    out.cameraPoseInverse(cc3QuaternionXform(R.cameraPoseInverse().quaternion(),
                                             R.cameraPoseInverse().translation() * (1.0 / s)));
    return out;
}

// Compares with operator== and adds no tolerance. The option flag counts too, so parameters with
// equal model and pose still differ if one has the flag set.
void expectIdentical(const ccCameraCalibrationParams& a, const ccCameraCalibrationParams& b) {
    EXPECT_EQ(a.physicalAtZEquals1FromImageParams(), b.physicalAtZEquals1FromImageParams());
    EXPECT_EQ(a.cameraPoseInverse(), b.cameraPoseInverse());
    EXPECT_EQ(a.tryBothStrictMomentOfInertiaAndAveragedXY(),
              b.tryBothStrictMomentOfInertiaAndAveragedXY());
}

// With the option the listed models run a second pass with the averaged spread and keep the
// better result; the other models, and every model without the option, run the per-axis pass
// alone. The output's option is false either way.
TEST(RefineCameraCalibrationParams, TheOptionAddsTheAveragedPassForTheListedModels) {
    for (const Model m : {cc2XformCalib2Defs::eRadial1Param, cc2XformCalib2Defs::eRadialXY2Param,
                          cc2XformCalib2Defs::eNoDistortion}) {
        SCOPED_TRACE(static_cast<int>(m));
        SingleCameraWorldOptions options;
        options.noisePx = 0.3;
        const SingleCameraWorld world = makeSingleCameraWorld(m, options);
        ccCameraCalibrationParams start = perturbed(world.truth, 0.005);
        ccCameraCalibrationParams perAxis;
        cfRefineCameraCalibrationParams(world.V, start, perAxis);
        // Set only after the per-axis run, so that both runs share the same numbers and differ in
        // the flag alone.
        start.tryBothStrictMomentOfInertiaAndAveragedXY(true);
        ccCameraCalibrationParams both;
        cfRefineCameraCalibrationParams(world.V, start, both);
        EXPECT_FALSE(both.tryBothStrictMomentOfInertiaAndAveragedXY());

        if (m == cc2XformCalib2Defs::eRadial1Param) {
            const ccCameraCalibrationParams averaged = averagedPass(world.V, start);
            // The comparison is strict, so on a tie the per-axis result is the expected one. Both
            // errors are taken in the original image, since errors in differently normalised
            // coordinates could not be compared.
            const bool averagedWins = cfWeightedRMSImageError(world.V, averaged) <
                                      cfWeightedRMSImageError(world.V, perAxis);
            expectIdentical(both, averagedWins ? averaged : perAxis);
        } else {
            expectIdentical(both, perAxis);
        }
    }
}

// The world frame is the camera frame, in units of the camera distance: the start's translation
// is zero, the world is not scaled, and the refinement still converges.
TEST(RefineCameraCalibrationParams, ZeroStartTranslationRefinesWithoutWorldScaling) {
    const Model m = cc2XformCalib2Defs::eRadial1Param;
    SingleCameraWorld world = makeSingleCameraWorld(m);
    const double unit = world.worldToCamera.translation().length();
    for (ccWeightedCorrespondence2D3D& c : world.V) {
        // The points move into the camera frame and are then divided by the camera distance.
        // Dividing all three coordinates by one number leaves x/z and y/z alone, so the image
        // points in world.V still fit.
        c.first.second = world.worldToCamera * c.first.second / unit;
    }
    // The true pose has to follow the change of frame: with the points already in camera
    // coordinates, nothing is left to transform.
    world.truth.cameraPoseInverse(cc3QuaternionXform());
    ccCameraCalibrationParams start = perturbed(world.truth, 0.005);
    // The perturbation may have moved the pose, so it is reset to get a translation of exactly
    // zero, from which no scale of the form 1 / length can be formed.
    start.cameraPoseInverse(cc3QuaternionXform());
    ccCameraCalibrationParams out;
    cfRefineCameraCalibrationParams(world.V, start, out);
    EXPECT_LT(cfWeightedRMSImageError(world.V, out), 1e-6);
    EXPECT_LT(out.cameraPoseInverse().translation().length(), 1e-9);
    EXPECT_LT(mappingErrorPx(out.physicalAtZEquals1FromImageParams(),
                             world.truth.physicalAtZEquals1FromImageParams(), world.camera),
              1e-6);
}

TEST(RefineCameraCalibrationParams, TwoVectorFormIsTheWeightedFormWithUnitWeights) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param);
    std::vector<ccVector<2>> image;
    std::vector<ccVector<3>> worldPoints;
    for (const ccWeightedCorrespondence2D3D& c : world.V) {
        image.push_back(c.first.first);
        worldPoints.push_back(c.first.second);
    }
    worldPoints.emplace_back(1.0, 2.0, 3.0);  // an extra world point is not read
    const ccCameraCalibrationParams start = perturbed(world.truth, 0.005);
    ccCameraCalibrationParams weighted;
    ccCameraCalibrationParams plain;
    cfRefineCameraCalibrationParams(world.V, start, weighted);
    cfRefineCameraCalibrationParams(image, worldPoints, start, plain);
    expectIdentical(plain, weighted);
}

TEST(RefineCameraCalibrationParams, UniformTwinKeepsEqualScalesAndNoSkew) {
    const Model m = cc2XformCalib2Defs::eRadial1Param;
    SingleCameraWorld world = makeSingleCameraWorld(m);
    // A camera with square pixels and no skew, and its exact images.
    ccPhysicalAtZEquals1FromImageParams model = world.truth.physicalAtZEquals1FromImageParams();
    model.cameraScale(ccPair<double>(model.cameraScale().first(), model.cameraScale().first()));
    model.cameraSkew(0.0);
    // The edited model has to be stored before the loop below, which projects the world points
    // through world.truth.
    world.truth.physicalAtZEquals1FromImageParams(model);
    for (ccWeightedCorrespondence2D3D& c : world.V) {
        c.first.first = world.truth.invWarpPoint(c.first.second);
    }
    const ccCameraCalibrationParams start = perturbed(world.truth, 0.005);
    ccCameraCalibrationParams out;
    cfRefineCameraCalibrationParamsUniformScaleZeroSkewCore(world.V, start, out, 300);
    const ccPhysicalAtZEquals1FromImageParams& fitted = out.physicalAtZEquals1FromImageParams();
    // Exact equality, because the constraint has to hold by construction; two scales fitted
    // separately would agree only approximately.
    EXPECT_EQ(fitted.cameraScale().first(), fitted.cameraScale().second());
    EXPECT_EQ(fitted.cameraSkew(), 0.0);
    EXPECT_LT(cfWeightedRMSImageError(world.V, out), 1e-6);
    EXPECT_NEAR(fitted.cameraScale().first(), model.cameraScale().first(),
                1e-9 * model.cameraScale().first());
}

TEST(RefineCameraCalibrationParams, EmptyListLeavesTheOutputUnchanged) {
    const ccCameraCalibrationParams start =
        makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param).truth;
    ccCameraCalibrationParams out;
    // A recognisable pose, so that resetting the output or copying the start into it would show
    // up.
    out.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(4.0, 5.0, 6.0)));
    const ccCameraCalibrationParams before = out;
    cfRefineCameraCalibrationParams(std::vector<ccWeightedCorrespondence2D3D>{}, start, out);
    expectIdentical(out, before);
}

// Bad input raises a clear exception before any work and leaves the output as it was.
TEST(RefineCameraCalibrationParams, BadInputIsRejected) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param);
    const ccCameraCalibrationParams start = world.truth;
    // Starts from the valid parameters and replaces only the model and its distortion vector, so
    // the exception can come from nothing else.
    const auto withModel = [&](Model m, const std::vector<double>& params) {
        ccCameraCalibrationParams p = start;
        ccPhysicalAtZEquals1FromImageParams model = p.physicalAtZEquals1FromImageParams();
        model.distModel(m);
        model.lensDistParams(params);
        p.physicalAtZEquals1FromImageParams(model);
        return p;
    };
    std::vector<ccWeightedCorrespondence2D3D> nanImage = world.V;
    // Each bad list is a copy of the valid one with a single entry spoiled, away from the front,
    // so checking only the first correspondence would not be enough.
    nanImage[5].first.first[0] = std::nan("");
    std::vector<ccWeightedCorrespondence2D3D> infWorld = world.V;
    infWorld[7].first.second[2] = INFINITY;
    std::vector<ccWeightedCorrespondence2D3D> negativeWeight = world.V;
    negativeWeight[2].second = -1.0;
    ccCameraCalibrationParams nanStart = start;
    nanStart.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(0.0, NAN, 1.0)));

    struct Case {
        const char* name;
        std::function<void(ccCameraCalibrationParams&)> call;
        const wchar_t* message;
    };
    // The lambdas hold references to the spoiled inputs above, which therefore have to outlive the
    // loop that calls them.
    const std::vector<Case> cases = {
        {"model outside the seven",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(world.V, withModel(static_cast<Model>(6), {}), out);
         },
         L"invalid distortion model"},
        {"short parameter vector",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(
                 world.V, withModel(cc2XformCalib2Defs::eRadial2Param, {0.1}), out);
         },
         L"lensDistParams().size() < lensDistParamsSize(distModel())"},
        {"non-finite image point",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(nanImage, start, out);
         },
         L"correspondences contain a non-finite value"},
        {"non-finite world point",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(infWorld, start, out);
         },
         L"correspondences contain a non-finite value"},
        {"negative weight",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(negativeWeight, start, out);
         },
         L"correspondences contain a negative weight"},
        {"non-finite start",
         [&](ccCameraCalibrationParams& out) {
             cfRefineCameraCalibrationParams(world.V, nanStart, out);
         },
         L"start is not finite"},
        {"world vector shorter than the image vector",
         [&](ccCameraCalibrationParams& out) {
             // Two world points for three image points. The opposite mismatch, with more world
             // points than image points, is accepted by the two-vector test above.
             cfRefineCameraCalibrationParams(std::vector<ccVector<2>>(3),
                                             std::vector<ccVector<3>>(2), start, out);
         },
         L"worldPoints.size() < imagePoints.size()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ccCameraCalibrationParams out;
        out.cameraPoseInverse(cc3QuaternionXform(cc3Quaternion(), ccVector<3>(4.0, 5.0, 6.0)));
        const ccCameraCalibrationParams before = out;
        try {
            c.call(out);
            // Not fatal, so the output check below and the remaining cases still run. An exception
            // of another type is not caught here and ends the test as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const ccInvariantFailure& e) {
            // The full text is compared, so rewording a message in the library means changing it
            // here as well.
            EXPECT_EQ(e.message(), c.message);
        }
        expectIdentical(out, before);
    }
}

}  // namespace
