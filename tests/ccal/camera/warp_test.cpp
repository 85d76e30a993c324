/*
 * Tests the lens model that takes a pixel to the plane Z = 1 (warpPoint) and a point of that plane
 * back to a pixel (invWarpPoint). warpCases() supplies the cameras of the first two tests, and
 * SCOPED_TRACE puts the case name into a failure. A round trip alone would pass if both directions
 * shared one mistake, so other tests compare with the platform's intrinsic record, with formulas
 * written out here and with special points. The last tests cover a singular linear part, models
 * without a formula, parameter vectors of the wrong length and NaN input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/core/real_eq.h"
#include "support/synthetic_camera.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Model = ccPhysicalAtZEquals1FromImageParams::Model;

// The realistic camera of each model, with variants: the other sign of the radial coefficients
// (inside the invertible region), equal axis coefficients, the sine-tangent model at {1,1,1,1}.
struct WarpCase {
    std::string name;
    cctest::SyntheticCamera camera;
};

std::vector<WarpCase> warpCases() {
    std::vector<WarpCase> cases;
    for (const Model m : cctest::libraryModels()) {
        cases.push_back({"model " + std::to_string(m), cctest::makeCamera(m)});
    }
    // Starts from the standard camera of model m and replaces only its coefficients, so a variant
    // that fails where the standard camera passes points to the coefficients and not to the linear
    // part or the centre.
    const auto variant = [&](Model m, std::vector<double> coefficients, const std::string& name) {
        cctest::SyntheticCamera camera = cctest::makeCamera(m);
        camera.coefficients = std::move(coefficients);
        cases.push_back({name, camera});
    };
    variant(Defs::eRadial1Param, {-0.12}, "radial1 pincushion");
    variant(Defs::eRadialXY2Param, {0.08, 0.08}, "radialXY equal");
    variant(Defs::eRadialXY2Param, {-0.1, -0.1}, "radialXY equal negative");
    variant(Defs::eRadialXY2Param, {-0.09, 0.05}, "radialXY mixed");
    variant(Defs::eRadial2Param, {-0.1, 0.01}, "radial2 negative");
    variant(Defs::eRadial2ParamProjection, {0.06, 0.015}, "projection positive");
    variant(Defs::eSinTan, {1, 1, 1, 1}, "sinTan ones");
    return cases;
}

TEST(Warp, InvWarpInvertsWarpOverTheImageForEveryModel) {
    for (const WarpCase& wc : warpCases()) {
        SCOPED_TRACE(wc.name);
        const ccPhysicalAtZEquals1FromImageParams model = wc.camera.libraryModel();
        for (const ccVector<2>& pixel : cctest::imageGrid(wc.camera, 9, 7)) {
            const ccVector<2> z = model.warpPoint(pixel);
            const ccVector<2> back = model.invWarpPoint(z);
            // ASSERT and not EXPECT: the first bad pixel ends the whole test, later cameras
            // included, instead of printing a failure for each grid point.
            ASSERT_TRUE(cfRealEq(back, pixel, 1e-9)) << pixel.x() << ", " << pixel.y();
            // These two methods are compared without a tolerance: they have to return the same
            // bits as warpPoint and invWarpPoint, not merely a close result.
            EXPECT_EQ(model.positionFromZEquals1FromImagePosition(pixel), z);
            EXPECT_EQ(model.imagePositionFromPositionAtZEquals1(z), back);
        }
    }
}

TEST(Warp, ImageOfAZ1PointAgreesWithTheCalibrationTransform) {
    // The fixture builds the library's model and the platform's intrinsic record independently
    // from the same camera: the two must agree on where a ray lands, which pins down the linear
    // part's direction, the skew sign and the centre's frame.
    for (const WarpCase& wc : warpCases()) {
        SCOPED_TRACE(wc.name);
        const ccPhysicalAtZEquals1FromImageParams model = wc.camera.libraryModel();
        const ccCalib2ParamsIntrinsic intrinsic = wc.camera.intrinsic();
        // x and y are summed in floating point, so rounding decides whether the end values 0.6 and
        // 0.45 are visited. The check holds for any point of this area and does not depend on it.
        for (double x = -0.6; x <= 0.6; x += 0.15) {
            for (double y = -0.45; y <= 0.45; y += 0.15) {
                const ccVector<2> z(x, y);
                ASSERT_TRUE(cfRealEq(model.invWarpPoint(z), intrinsic.imageFromZ1(z), 1e-9));
            }
        }
    }
}

TEST(Warp, RadialModelFollowsItsFormulaThroughTheLinearPart) {
    // warpPoint = L(i) + k r^2 (L(i) - c), L(i) = (sx x + skew y + tx, sy y + ty).
    const double k = 0.08;
    const ccVector<2> c(0.004, -0.003);
    const cc2XformLinear L(ccMatrix<2>(1e-3, 2e-6, 0, 0.99e-3), ccVector<2>(-0.64, -0.5));
    const ccPhysicalAtZEquals1FromImageParams model(L, k, c, Defs::eRadial1Param);
    for (const ccVector<2> i :
         {ccVector<2>(0, 0), ccVector<2>(1279, 1023), ccVector<2>(300, 800)}) {
        // L(i) is written out by hand so that the expected value does not go through
        // cc2XformLinear. For i = (0, 0): p = (-0.64, -0.5), d = (-0.644, -0.497), r^2 = 0.6617
        // and k r^2 = 0.0529, which moves the point to about (-0.6741, -0.5263).
        const ccVector<2> p(1e-3 * i.x() + 2e-6 * i.y() - 0.64, 0.99e-3 * i.y() - 0.5);
        const ccVector<2> d = p - c;
        EXPECT_TRUE(cfRealEq(model.warpPoint(i), p + d * (k * d.dot(d)), 1e-15));
    }
}

TEST(Warp, SinTanOnesMapsTheRadiusToTanPlusSin) {
    ccPhysicalAtZEquals1FromImageParams model;
    model.distModel(Defs::eSinTan);  // {1, 1, 1, 1}, identity linear part, centre (0, 0)
    for (const double r : {0.05, 0.3, 0.7, 1.2}) {
        const double theta = std::atan(r);
        // (0.6 r, 0.8 r) has length r because 0.36 + 0.64 = 1, and it lies off both axes, so both
        // components take part. For r = 0.7, tan(theta) is 0.7 again and sin(theta) is 0.5735, so
        // q must have length 1.2735.
        const ccVector<2> q = model.invWarpPoint(ccVector<2>(0.6 * r, 0.8 * r));
        EXPECT_NEAR(q.length(), std::tan(theta) + std::sin(theta), 1e-14);
        EXPECT_TRUE(cfRealEq(model.warpPoint(q), ccVector<2>(0.6 * r, 0.8 * r), 1e-12));
    }
}

TEST(Warp, SpecialPoints) {
    const ccVector<2> c(0.1, -0.05);
    const cc2XformLinear L(ccMatrix<2>(2, 0.5, 0, 4), ccVector<2>(1, 1));
    // The centre of expansion is a fixed point of the distortion.
    for (const auto& [m, params] : std::vector<std::pair<Model, std::vector<double>>>{
             {Defs::eRadial1Param, {0.1}},
             {Defs::eRadialXY2Param, {0.1, 0.2}},
             {Defs::eRadial2Param, {0.1, 0.01}},
             {Defs::eSinTan, {0.6, 1.0, 0.4, 1.1}}}) {
        SCOPED_TRACE(m);
        const ccPhysicalAtZEquals1FromImageParams model(L, c, m, params);
        // At the centre the offset from c is zero, so only the linear part is left to undo. Here y
        // = (-0.05 - 1) / 4 = -0.2625 and x = (0.1 - 1 + 0.13125) / 2 = -0.384375.
        EXPECT_TRUE(cfRealEq(model.invWarpPoint(c), L.inverse().mapPoint(c), 1e-15));
    }
    // The projection model has no centre: the image of the origin maps to (0, 0), and the
    // centre changes nothing.
    const ccPhysicalAtZEquals1FromImageParams projection(L, c, Defs::eRadial2ParamProjection,
                                                         {0.1, 0.01});
    const ccPhysicalAtZEquals1FromImageParams centred(L, ccVector<2>(),
                                                      Defs::eRadial2ParamProjection, {0.1, 0.01});
    // The pixel that L sends to the origin is (-0.4375, -0.25). These numbers and the entries of L
    // are exact in binary, which is why the next check can ask for exactly (0, 0).
    const ccVector<2> origin = L.inverse().mapPoint(ccVector<2>(0, 0));
    EXPECT_EQ(projection.warpPoint(origin), ccVector<2>(0, 0));
    EXPECT_EQ(projection.warpPoint(ccVector<2>(0.3, 0.2)),
              centred.warpPoint(ccVector<2>(0.3, 0.2)));
    EXPECT_EQ(projection.invWarpPoint(ccVector<2>(0.3, 0.2)),
              centred.invWarpPoint(ccVector<2>(0.3, 0.2)));

    // Zero coefficients of the two-axis model (its coarse start) invert exactly, also at and
    // next to the centre.
    const ccPhysicalAtZEquals1FromImageParams xy(L, ccVector<2>(), Defs::eRadialXY2Param, {0, 0});
    for (const ccVector<2> z :
         {ccVector<2>(0, 0), ccVector<2>(1e-7, 2e-7), ccVector<2>(0.3, -0.2)}) {
        // The trip runs from Z = 1 to the pixel and back, the reverse of the first test. At (0, 0)
        // the radius is zero, so a division by it would show up here as NaN.
        EXPECT_TRUE(cfRealEq(xy.warpPoint(xy.invWarpPoint(z)), z, 1e-15));
    }
}

TEST(Warp, SingularLinearPartAndUninterpretedModels) {
    for (const ccPair<double> scale : {ccPair<double>(0.0, 1.0), ccPair<double>(1.0, 0.0)}) {
        ccPhysicalAtZEquals1FromImageParams model;
        model.cameraScale(scale);
        // With one scale at zero the linear part has no inverse. The result is then exactly (0,
        // 0), with no exception and no infinity or NaN, whichever of the two axes has collapsed.
        EXPECT_EQ(model.invWarpPoint(ccVector<2>(0.3, 0.4)), ccVector<2>(0, 0));
    }
    // A model value without a formula maps through the linear part only, whatever its vector.
    for (const Model m :
         {Defs::eSin1Param, Defs::eTelecentric, static_cast<Model>(3), static_cast<Model>(77)}) {
        SCOPED_TRACE(m);
        // The coefficients of 0.5 are large on purpose: if one of these models did use them, the
        // result would differ visibly from the linear map, which sends (3, 5) to (9.5, 21).
        ccPhysicalAtZEquals1FromImageParams model(
            cc2XformLinear(ccMatrix<2>(2, 0.5, 0, 4), ccVector<2>(1, 1)), ccVector<2>(0.1, 0.1), m,
            {0.5, 0.5, 0.5});
        const ccVector<2> i(3, 5);
        EXPECT_EQ(model.warpPoint(i), model.xform().mapPoint(i));
        EXPECT_TRUE(cfRealEq(model.invWarpPoint(model.warpPoint(i)), i, 1e-15));
    }
}

TEST(Warp, ShortParameterVectorsAreRejectedAndLongerOnesAccepted) {
    for (const Model m : cctest::libraryModels()) {
        const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
        if (n == 0) {
            // A model without parameters cannot have a vector that is too short; n - 1 would be -1
            // and turn into a huge size in the cast below.
            continue;
        }
        SCOPED_TRACE(m);
        ccPhysicalAtZEquals1FromImageParams model;
        model.distModel(m);
        // Set after distModel, which by itself leaves a usable vector, as the sine-tangent test
        // relies on. The setter takes the short vector without complaint; the length is checked
        // when the model is used.
        model.lensDistParams(std::vector<double>(static_cast<std::size_t>(n - 1), 0.0));
        EXPECT_THROW(model.warpPoint(ccVector<2>(0.1, 0.1)), ccInvariantFailure);
        EXPECT_THROW(model.invWarpPoint(ccVector<2>(0.1, 0.1)), ccInvariantFailure);
        EXPECT_THROW(model.computeParamsIntrinsic(), ccInvariantFailure);
        std::vector<double> longer(static_cast<std::size_t>(n + 2), 0.0);
        if (m == Defs::eSinTan) {
            // The sine-tangent model gets its four ones, already shown to invert, in place of
            // zeros. The two surplus entries of 99 must not cause a rejection.
            longer = {1, 1, 1, 1, 99, 99};
        }
        model.lensDistParams(longer);
        EXPECT_TRUE(cfRealEq(model.invWarpPoint(model.warpPoint(ccVector<2>(0.1, 0.1))),
                             ccVector<2>(0.1, 0.1), 1e-15));
    }
}

TEST(Warp, NonFiniteInputGivesANonFiniteResult) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Model m : cctest::libraryModels()) {
        SCOPED_TRACE(m);
        const ccPhysicalAtZEquals1FromImageParams model = cctest::makeCamera(m).libraryModel();
        // Only the component that received the NaN is checked, so the tests ask nothing of the
        // other one. An inverse that iterates must also come to an end on such input, or this test
        // would hang.
        EXPECT_TRUE(std::isnan(model.warpPoint(ccVector<2>(nan, 1.0)).x()));
        EXPECT_TRUE(std::isnan(model.invWarpPoint(ccVector<2>(1.0, nan)).y()));
    }
}

}  // namespace
