/*
 * Checks the exact derivatives of the image point and of the warp, by model parameter and by
 * position, against references built from central differences. Each table row becomes a model
 * through makeModel, is evaluated at a few points, and has its parameter derivatives compared by
 * index, so exact and reference arrays must share one parameter order. Two tests take the
 * reference from difference functions; for the ray-space models a third builds it by inverting the
 * differentiated warp at the computed image point. A last test expects an exception for too few
 * distortion coefficients. The tests share no state.
 */
#include "ccal/singlecam/image_point_derivatives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ccal/singlecam/point_ray_terms.h"

// The exact derivatives of the image point against the central differences of invWarpPoint
// (cfInvWarpPointDerivatives, the reference), for every model they cover, coefficients of both
// signs and several magnitudes, points near the centre and towards the image corners.
#include "support/gradient_check.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Besides P it sets seven numbers: two scales, the skew, two translations and two centre
// coordinates. All are nonzero and the two axes differ, so a derivative that swaps x and y or
// drops a term shows up in the comparison.
ccPhysicalAtZEquals1FromImageParams makeModel(Model m, const std::vector<double>& P) {
    ccPhysicalAtZEquals1FromImageParams model;
    model.distModel(m);
    model.cameraScale(ccPair<double>(1.0 / 1200.0, 1.0 / 1150.0));
    model.cameraSkew(2e-6);
    model.cameraTranslation(ccVector<2>(-0.27, -0.21));
    model.centerOfExpansion(ccVector<2>(0.012, -0.008));
    model.lensDistParams(P);
    return model;
}

// Exact parameter derivatives (n + 7 of them) against a reference, to 1e-6 relative with an
// absolute floor relative to the reference's largest entry.
void expectParameterDerivatives(const std::array<ccVector<2>, 12>& exact,
                                const std::array<ccVector<2>, 12>& reference, int n, double floor) {
    // The largest entry is taken over both axes of the n + 7 entries in use; array slots beyond
    // them are not read. If every reference entry were zero, the tolerance would be zero too and
    // the exact values would have to be exactly zero.
    double largest = 0.0;
    for (int k = 0; k < n + 7; ++k) {
        const std::size_t at = static_cast<std::size_t>(k);
        largest = std::max({largest, std::abs(reference[at].x()), std::abs(reference[at].y())});
    }
    for (int k = 0; k < n + 7; ++k) {
        SCOPED_TRACE(k);
        const std::size_t at = static_cast<std::size_t>(k);
        for (int axis = 0; axis < 2; ++axis) {
            const double r = reference[at][axis];
            // The floor keeps entries near zero from being held to a purely relative bound. With a
            // largest entry of 1000 and floor 1e-10, a reference of 2 may differ by 2e-6 + 1e-7,
            // and a reference of 0 by 1e-7.
            EXPECT_NEAR(exact[at][axis], r, 1e-6 * std::abs(r) + floor * largest);
        }
    }
}

TEST(ImagePointDerivatives, AgreeWithTheCentralDifferencesOfInvWarpPoint) {
    const struct {
        Model model;
        std::vector<double> params;
    } cases[] = {
        {cc2XformCalib2Defs::eNoDistortion, {}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, {-0.25, 0.08}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, {0.1, -0.02}},
        {cc2XformCalib2Defs::eRadial2Param, {-0.2, 0.05}},
        {cc2XformCalib2Defs::eRadial2Param, {0.3, 0.1}},
        {cc2XformCalib2Defs::eRadial2Param, {-0.02, -0.01}},
        {cc2XformCalib2Defs::eSinTan, {0.6, 1.0, 0.4, 1.1}},
        {cc2XformCalib2Defs::eSinTan, {1.3, 1.6, -0.4, 0.7}},  // strong: far from the identity
        {cc2XformCalib2Defs::eLensDistData, {4e-4, -3e-4, -0.06, 0.008, -0.001}},
        {cc2XformCalib2Defs::eLensDistData, {-2e-3, 1e-3, 0.2, -0.05, 0.01}},
        {cc2XformCalib2Defs::eRadial1Param, {-0.2}},  // the ray-space models: inverted implicitly
        {cc2XformCalib2Defs::eRadial1Param, {0.15}},
        {cc2XformCalib2Defs::eRadialXY2Param, {0.05, -0.3}},
    };
    // The first point lies only 1e-4 from makeModel's centre of expansion (0.012, -0.008) in each
    // axis, where the radius is nearly zero and a formula dividing by it would lose accuracy.
    const ccVector<2> points[] = {ccVector<2>(0.0121, -0.0079), ccVector<2>(0.05, 0.02),
                                  ccVector<2>(-0.2, 0.15), ccVector<2>(0.3, -0.25)};
    for (const auto& c : cases) {
        const ccPhysicalAtZEquals1FromImageParams model = makeModel(c.model, c.params);
        // The count comes from the model, not from the row, so a row must supply as many
        // coefficients as its model takes.
        const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(c.model);
        for (const ccVector<2>& q : points) {
            SCOPED_TRACE(::testing::Message()
                         << "model " << c.model << " q " << q.x() << ", " << q.y()
                         << " first parameter " << (c.params.empty() ? 0.0 : c.params[0]));
            // Twelve slots fit the longest case: five lens-data coefficients plus seven.
            std::array<ccVector<2>, 12> exact{};
            std::array<ccVector<2>, 12> reference{};
            ccMatrix<2> exactDq;
            ccMatrix<2> referenceDq;
            ccVector<2> image;
            // A refusal ends the whole test here, since the outputs compared below would mean
            // nothing; the EXPECT checks after it let the remaining cases run.
            ASSERT_TRUE(cfImagePointDerivatives(model, q, image, exact.data(), exactDq));
            cfInvWarpPointDerivatives(model, q, reference.data(), referenceDq);
            const ccVector<2> expectedImage = model.invWarpPoint(q);
            EXPECT_NEAR(image.x(), expectedImage.x(), 1e-9);
            EXPECT_NEAR(image.y(), expectedImage.y(), 1e-9);
            expectParameterDerivatives(exact, reference, n, 1e-10);
            // The differences of invWarpPoint(q) (about 1e3 px per Z = 1 unit) carry a rounding
            // error of about 1e-16 |image| / 1e-8 each: relative to the largest entry.
            double largestDq = 0.0;
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    largestDq = std::max(largestDq, std::abs(referenceDq(i, j)));
                }
            }
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    const double r = referenceDq(i, j);
                    // With a largest entry of 1200, a zero off-diagonal entry may differ by
                    // 1.2e-5.
                    EXPECT_NEAR(exactDq(i, j), r, 1e-6 * std::abs(r) + 1e-8 * largestDq);
                }
            }
        }
    }
}

// warpPoint's implicit derivatives against cfWarpPointDerivatives (central differences).
TEST(WarpPointDerivatives, AgreeWithTheCentralDifferencesOfWarpPoint) {
    const struct {
        Model model;
        std::vector<double> params;
    } cases[] = {
        {cc2XformCalib2Defs::eNoDistortion, {}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, {-0.25, 0.08}},
        {cc2XformCalib2Defs::eRadial2Param, {-0.2, 0.05}},
        {cc2XformCalib2Defs::eRadial2Param, {0.3, 0.1}},
        {cc2XformCalib2Defs::eSinTan, {0.6, 1.0, 0.4, 1.1}},
        {cc2XformCalib2Defs::eSinTan, {0.3, 0.8, 0.7, 1.0}},
        {cc2XformCalib2Defs::eLensDistData, {4e-4, -3e-4, -0.06, 0.008, -0.001}},
        {cc2XformCalib2Defs::eLensDistData, {-2e-3, 1e-3, 0.2, -0.05, 0.01}},
        {cc2XformCalib2Defs::eRadial1Param, {-0.2}},
        {cc2XformCalib2Defs::eRadialXY2Param, {0.05, -0.3}},
    };
    const ccVector<2> pixels[] = {ccVector<2>(240.0, 250.0), ccVector<2>(40.0, 900.0),
                                  ccVector<2>(1200.0, 60.0)};
    for (const auto& c : cases) {
        const ccPhysicalAtZEquals1FromImageParams model = makeModel(c.model, c.params);
        const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(c.model);
        for (const ccVector<2>& i : pixels) {
            SCOPED_TRACE(::testing::Message()
                         << "model " << c.model << " pixel " << i.x() << ", " << i.y());
            std::array<ccVector<2>, 12> exact{};
            std::array<ccVector<2>, 12> reference{};
            ccVector<2> warp;
            ASSERT_TRUE(cfWarpPointDerivativesExact(model, i, warp, exact.data()));
            cfWarpPointDerivatives(model, i, reference.data());
            // Compared without a tolerance, so a change in either function that alters the
            // rounding of x fails here.
            EXPECT_EQ(warp.x(), model.warpPoint(i).x());
            expectParameterDerivatives(exact, reference, n, 1e-9);
        }
    }
}

// The ray-space models' image point inverts a closed-form warp W (image -> Z = 1): its derivatives
// are -(dW/di)^-1 dW/dtheta and (dW/di)^-1 along q, with dW/dtheta from cfWarpPointDerivatives
// and dW/di from central differences of warpPoint. (The central differences of invWarpPoint are
// a poor reference here: the two-coefficient model's numerical inverse carries noise of about
// 1e-10 that the difference quotient magnifies.)
TEST(ImagePointDerivatives, InvertTheRaySpaceWarpImplicitly) {
    const struct {
        Model model;
        std::vector<double> params;
    } cases[] = {
        {cc2XformCalib2Defs::eRadial1Param, {-0.2}},
        {cc2XformCalib2Defs::eRadial1Param, {0.3}},
        {cc2XformCalib2Defs::eRadialXY2Param, {-0.2, 0.1}},
        {cc2XformCalib2Defs::eRadialXY2Param, {0.05, -0.3}},
    };
    const ccVector<2> points[] = {ccVector<2>(0.0121, -0.0079), ccVector<2>(0.05, 0.02),
                                  ccVector<2>(-0.2, 0.15), ccVector<2>(0.3, -0.25)};
    for (const auto& c : cases) {
        const ccPhysicalAtZEquals1FromImageParams model = makeModel(c.model, c.params);
        const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(c.model);
        for (const ccVector<2>& q : points) {
            SCOPED_TRACE(::testing::Message() << "model " << c.model << " q " << q.x() << ", "
                                              << q.y() << " k0 " << c.params[0]);
            std::array<ccVector<2>, 12> exact{};
            ccMatrix<2> exactDq;
            ccVector<2> image;
            ASSERT_TRUE(cfImagePointDerivatives(model, q, image, exact.data(), exactDq));
            // The image point is the root of W(i) = q to rounding.
            const ccVector<2> back = model.warpPoint(image);
            // At a scale of 1/1200 per pixel, 1e-14 corresponds to about 1e-11 px.
            EXPECT_NEAR(back.x(), q.x(), 1e-14);
            EXPECT_NEAR(back.y(), q.y(), 1e-14);
            std::array<ccVector<2>, 12> dW{};
            // Differentiating W(i, theta) = q at fixed q gives dW/di di/dtheta + dW/dtheta = 0, so
            // dW has to be taken at the image point and not at q.
            cfWarpPointDerivatives(model, image, dW.data());
            const double h = 1e-3;  // pixels
            // The lambda varies an offset t around the image point, hence the evaluation at 0.
            // This gives the first column of dW/di, and alongY the second.
            const ccVector<2> alongX = cctest::centralDifference(
                [&](double t) { return model.warpPoint(image + ccVector<2>(t, 0.0)); }, 0.0, h);
            const ccVector<2> alongY = cctest::centralDifference(
                [&](double t) { return model.warpPoint(image + ccVector<2>(0.0, t)); }, 0.0, h);
            const double det = alongX.x() * alongY.y() - alongY.x() * alongX.y();
            // Cramer's rule for dW/di x = v, which needs a nonzero determinant. With columns
            // (1/1200, 0) and (0, 1/1150), v = (1, 0) gives (1200, 0): pixels per unit at Z = 1.
            const auto solve = [&](const ccVector<2>& v) {
                return ccVector<2>((alongY.y() * v.x() - alongY.x() * v.y()) / det,
                                   (alongX.x() * v.y() - alongX.y() * v.x()) / det);
            };
            std::array<ccVector<2>, 12> reference{};
            for (int k = 0; k < n + 7; ++k) {
                reference[static_cast<std::size_t>(k)] =
                    solve(-1.0 * dW[static_cast<std::size_t>(k)]);
            }
            expectParameterDerivatives(exact, reference, n, 1e-9);
            for (int j = 0; j < 2; ++j) {
                // Solving for unit vector j yields column j of the inverse, which is the change of
                // the image point along q's axis j. The floor uses the length of that column, so
                // its small entry is judged against its large one.
                const ccVector<2> r = solve(j == 0 ? ccVector<2>(1.0, 0.0) : ccVector<2>(0.0, 1.0));
                for (int i = 0; i < 2; ++i) {
                    EXPECT_NEAR(exactDq(i, j), r[i], 1e-6 * std::abs(r[i]) + 1e-9 * r.length());
                }
            }
        }
    }
}

TEST(ImagePointDerivatives, RefusesAShortParameterVector) {
    // A short parameter vector is refused as invWarpPoint refuses it.
    ccPhysicalAtZEquals1FromImageParams shortParams =
        makeModel(cc2XformCalib2Defs::eRadial2Param, {0.1, 0.1});
    // Only the coefficients are replaced; the model stays eRadial2Param, which now has one value
    // where it takes two.
    shortParams.lensDistParams({0.1});
    // Nine slots are the two coefficients of this model plus seven.
    std::array<ccVector<2>, 9> d{};
    ccMatrix<2> dq;
    ccVector<2> image;
    // The refusal must be an exception; a false return value would not satisfy this check.
    EXPECT_THROW(cfImagePointDerivatives(shortParams, ccVector<2>(0.1, 0.1), image, d.data(), dq),
                 ccInvariantFailure);
}

}  // namespace
