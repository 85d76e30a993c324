/*
 * Tests the camera model used for fitting: its pixels, its derivatives and the inputs it refuses.
 * record() builds an intrinsic from a table row, the fit model is made from it, and reference()
 * projects through the platform's separate call. Derivatives are judged by central differences of
 * that reference, with one camera coordinate or one fit value moved at a time. Fit values travel
 * through getValues() and setValues() as a flat array of count() numbers.
 */
#include "platform/kernel/calib2_jacobian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/kernel/xform_calib2.h"

namespace {

struct ModelCase {
    const char* name;
    int32_t model;
    // Coefficients first, then the two centre coordinates for models that have a centre; model 12
    // has none and model 4 is empty.
    std::vector<double> D;
    ccIntrinsicFreedom freedom = ccIntrinsicFreedom::eFull;
};

// Suits the record to the row's freedom: equal scales of 1000 for square pixels, and the skew kept
// for eFull but replaced by 0 otherwise, since an eZeroSkew fit refuses a skewed record.
ccal_xformCalib2Intrinsic record(const ModelCase& c, double skew) {
    ccal_xformCalib2Intrinsic r{};
    const bool square = c.freedom == ccIntrinsicFreedom::eSquarePixelsFixedCentre;
    EXPECT_EQ(
        ccal_xformCalib2Intrinsic_init(&r, c.model, 1000.0, square ? 1000.0 : 1012.0,
                                       c.freedom == ccIntrinsicFreedom::eFull ? skew : 0.0, 655.0,
                                       478.0, c.D.data(), static_cast<int32_t>(c.D.size())),
        0);
    return r;
}

const std::vector<ModelCase>& modelCases() {
    static const std::vector<ModelCase> cases = {
        {"sine 1-param", 0, {2.1, 0.01, -0.02}},
        {"sine-tangent", 1, {0.45, 1.1, 0.5, 0.9, 0.01, -0.01}},
        {"lens data", 2, {1e-3, -5e-4, -0.2, 0.05, -0.01, 0.01, 0.005}},
        {"none", 4, {}},
        {"radial 1", 5, {0.15, 0.02, -0.01}},
        {"radial xy", 9, {0.12, 0.18, -0.01, 0.02}},
        {"radial projection", 12, {-0.2, 0.05}},
        {"radial 2", 13, {0.15, -0.02, 0.01, 0.01}},
        {"radial 1, zero skew", 5, {0.15, 0.02, -0.01}, ccIntrinsicFreedom::eZeroSkew},
        {"sine-tangent, square",
         1,
         {0.5, 1.0, 0.5, 1.0, 0.0, 0.0},
         ccIntrinsicFreedom::eSquarePixelsFixedCentre},
    };
    return cases;
}

std::vector<std::array<double, 3>> cameraPoints() {
    // The first point is on the optical axis, where x / z and y / z are zero; the others have
    // mixed signs and depths from 550 to 800.
    return {{0.0, 0.0, 600.0},
            {150.0, -90.0, 620.0},
            {-230.0, 160.0, 700.0},
            {210.0, 200.0, 550.0},
            {-5.0, 240.0, 800.0}};
}

// The platform's own projection, the reference every fit must reproduce.
std::array<double, 2> reference(const ccal_xformCalib2Intrinsic& r, const double K[3]) {
    const cmath_vect3 k{K[0], K[1], K[2]};
    cmath_vect pixel;
    EXPECT_EQ(ccal_xformCalib2Intrinsic_cameraToImage(&r, &k, &pixel), 0);
    return {pixel.x, pixel.y};
}

// Each case with the per-point derivatives, with the radial profile table (radial models), and
// with the centre of expansion held.
TEST(Calib2FitModel, DerivativesAgreeWithCentralDifferencesOfTheProjection) {
    for (const ModelCase& c : modelCases()) {
        for (int variant = 0; variant < 3; ++variant) {
            ccCalib2FitModel fit(record(c, 1.5), c.freedom, variant == 2);
            if (variant == 1) {
                fit.tabulate(0.5);  // beyond every test point's radius
                // These models scale a point by a function of its radius alone, which one table
                // can hold. Model 9 differs by axis, model 2 has tangential terms and model 4 has
                // no coefficients.
                const bool radial =
                    c.model == 0 || c.model == 1 || c.model == 5 || c.model == 12 || c.model == 13;
                EXPECT_EQ(fit.tabulated(), radial) << c.name;
            }
            const int n = fit.count();
            std::vector<double> values(static_cast<size_t>(n));
            fit.getValues(values.data());
            for (const auto& point : cameraPoints()) {
                ccCalib2ProjectionDerivatives d;
                ASSERT_TRUE(fit.projectWithDerivatives(point.data(), true, &d)) << c.name;
                const auto pixel = reference(fit.intrinsic(), point.data());
                EXPECT_NEAR(d.pixel[0], pixel[0], 1e-9) << c.name;
                EXPECT_NEAR(d.pixel[1], pixel[1], 1e-9) << c.name;
                for (int k = 0; k < 3; ++k) {
                    // The step follows the depth: at z = 600 it is 0.06, so x / z moves by 1e-4 at
                    // any depth.
                    const double h = 1e-4 * point[2];
                    auto plus = point;
                    auto minus = point;
                    plus[k] += h;
                    minus[k] -= h;
                    const auto p = reference(fit.intrinsic(), plus.data());
                    const auto m = reference(fit.intrinsic(), minus.data());
                    for (int r = 0; r < 2; ++r) {
                        const double central = (p[r] - m[r]) / (2 * h);
                        EXPECT_NEAR(d.dCamera[r][k], central, 1e-6 * (1.0 + std::abs(central)))
                            << c.name << " camera " << k;
                    }
                }
                for (int j = 0; j < n; ++j) {
                    // A value near 1000 moves by 1e-3 and a small coefficient by 1e-6, which keeps
                    // the difference above rounding in both cases.
                    const double h = 1e-6 * std::max(1.0, std::abs(values[j]));
                    // Work on a copy, so fit keeps its values for the next j. reference() gets
                    // just the intrinsic, so a radial table plays no part in the difference.
                    ccCalib2FitModel shifted = fit;
                    std::vector<double> v = values;
                    v[j] += h;
                    shifted.setValues(v.data());
                    const auto p = reference(shifted.intrinsic(), point.data());
                    // v[j] already holds value + h; taking off 2h gives value - h.
                    v[j] -= 2 * h;
                    shifted.setValues(v.data());
                    const auto m = reference(shifted.intrinsic(), point.data());
                    for (int r = 0; r < 2; ++r) {
                        const double central = (p[r] - m[r]) / (2 * h);
                        EXPECT_NEAR(d.dParams[r][j], central, 2e-6 * (1.0 + std::abs(central)))
                            << c.name << " value " << j;
                    }
                }
            }
            // Fixed intrinsics: the same pixel and camera derivatives.
            for (const auto& point : cameraPoints()) {
                ccCalib2ProjectionDerivatives d;
                ASSERT_TRUE(fit.projectWithDerivatives(point.data(), false, &d));
                double pixel[2];
                double dK[6];
                ASSERT_TRUE(cfCalib2ProjectCameraPoint(fit.intrinsic(), point.data(), pixel, dK));
                EXPECT_EQ(pixel[0], d.pixel[0]);
                // dK is the 2 by 3 camera derivative stored by rows, so entry 1 * 3 + 1 = 4
                // matches dCamera[1][1].
                EXPECT_NEAR(dK[4], d.dCamera[1][1], 1e-9 * std::abs(dK[4]));
            }
        }
    }
}

TEST(Calib2FitModel, AHeldCentreIsNotAValue) {
    const ModelCase c{"radial 2", 13, {0.15, -0.02, 0.01, 0.01}};
    const ccCalib2FitModel free(record(c, 0.0), ccIntrinsicFreedom::eFull);
    ccCalib2FitModel held(record(c, 0.0), ccIntrinsicFreedom::eFull, true);
    // Model 13 has two coefficients and a two-part centre; holding the centre removes those two
    // values.
    EXPECT_EQ(held.count(), free.count() - 2);
    std::vector<double> values(static_cast<size_t>(held.count()));
    held.getValues(values.data());
    values.back() += 0.1;  // k2
    held.setValues(values.data());
    EXPECT_EQ(held.intrinsic().params[1], -0.02 + 0.1);
    EXPECT_EQ(held.intrinsic().params[2], 0.01);
    EXPECT_EQ(held.intrinsic().params[3], 0.01);
}

TEST(Calib2FitModel, SineTangentStartMovesOntoTheGaugeWithoutChangingItsMapping) {
    const ModelCase c{"sine-tangent off gauge", 1, {0.9, 1.2, 0.7, 0.8, 0.02, -0.03}};
    const ccal_xformCalib2Intrinsic start = record(c, 3.0);
    const ccCalib2FitModel fit(start, ccIntrinsicFreedom::eFull);
    const double* p = fit.intrinsic().params;
    // The start gives 0.9 / 1.2 + 0.7 / 0.8 = 1.625. The constructor must bring this sum, the
    // slope of the mapping at its centre, to 1 and make up for it elsewhere so that the pixels
    // stay put.
    EXPECT_NEAR(p[0] / p[1] + p[2] / p[3], 1.0, 1e-15);
    // Five matrix values, plus six parameters less the dependent one.
    EXPECT_EQ(fit.count(), 5 + 5);  // a is not free
    for (const auto& point : cameraPoints()) {
        const auto before = reference(start, point.data());
        const auto after = reference(fit.intrinsic(), point.data());
        EXPECT_NEAR(before[0], after[0], 1e-9);
        EXPECT_NEAR(before[1], after[1], 1e-9);
    }
}

TEST(Calib2FitModel, RejectsWhatAFitCannotRepresent) {
    ccal_xformCalib2Intrinsic telecentric{};
    ccal_xformCalib2Intrinsic_init(&telecentric, 7, 10.0, 10.0, 0.0, 0.0, 0.0, nullptr, 0);
    EXPECT_THROW(ccCalib2FitModel(telecentric, ccIntrinsicFreedom::eFull), ccInvariantFailure);
    ccal_xformCalib2Intrinsic shortArray{};
    const double k[1] = {0.1};
    ccal_xformCalib2Intrinsic_init(&shortArray, 5, 1000.0, 1000.0, 0.0, 0.0, 0.0, k, 1);
    EXPECT_THROW(ccCalib2FitModel(shortArray, ccIntrinsicFreedom::eFull), ccInvariantFailure);
    // The row keeps the default eFull, so record() lets the skew of 2 through; the fit is then
    // asked for eZeroSkew and has to throw.
    const ModelCase skewed{"skewed", 4, {}};
    EXPECT_THROW(ccCalib2FitModel(record(skewed, 2.0), ccIntrinsicFreedom::eZeroSkew),
                 ccInvariantFailure);
}

TEST(Calib2FitModel, ProjectRefusesPointsWhereTheLensModelDoesNotInvert) {
    // q = z (1 - 2 |z|^2) turns back at |z| = 6^-1/2: beyond it no inverse returns z.
    const ModelCase c{"folding projection", 12, {-2.0, 0.0}};
    const ccCalib2FitModel fit(record(c, 0.0), ccIntrinsicFreedom::eFull);
    const double inside[3] = {0.2, 0.1, 1.0};
    // Here q = 0.5 * (1 - 2 * 0.25) = 0.25, which |z| = 0.309 on the branch through zero also
    // reaches, so inverting q does not lead back to 0.5.
    const double beyond[3] = {0.5, 0.0, 1.0};
    const double behind[3] = {0.1, 0.1, -1.0};
    double pixel[2];
    EXPECT_TRUE(fit.project(inside, pixel, true));
    // The last argument asks for the inversion check; without it the same point projects.
    EXPECT_TRUE(fit.project(beyond, pixel, false));
    EXPECT_FALSE(fit.project(beyond, pixel, true));
    // A point behind the camera is refused even without that check.
    EXPECT_FALSE(fit.project(behind, pixel, false));
}

}  // namespace
