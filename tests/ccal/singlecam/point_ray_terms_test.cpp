/*
 * Checks the building blocks of the refinement against independent calculations. Derivatives with
 * respect to the intrinsics are compared with central differences of an error written out in the
 * test, the accumulated pose terms with an error summed by hand, and the batched terms with those
 * added one at a time. The intrinsic tests share a path: build a model, move one value of a copy
 * at a time, and compare in a fixed output order. The accumulators must be initialised before
 * terms are added, and a batch must be flushed before its accumulator is read.
 */
#include "ccal/singlecam/point_ray_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/base/quaternion.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"
#include "support/gradient_check.h"

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// An intrinsic model in normalised units (image coordinates of order one), the regime in which
// the solvers evaluate these terms.
ccPhysicalAtZEquals1FromImageParams normalisedModel(Model m, const std::vector<double>& params) {
    // The two scales differ and the skew is not zero, so swapped axes or a forgotten skew term
    // would change the results.
    const cc2XformLinear linear(ccMatrix<2>(0.82, 0.013, 0.0, 0.77), ccVector<2>(-0.031, 0.024));
    const ccVector<2> centre = m == cc2XformCalib2Defs::eRadial2ParamProjection
                                   ? ccVector<2>()
                                   : ccVector<2>(0.012, -0.017);
    return ccPhysicalAtZEquals1FromImageParams(linear, centre, m, params);
}

// The values the derivatives are taken with respect to, in output order: P[0 .. n-1], cx, cy,
// tx, ty, sx, sy, skew.
ccPhysicalAtZEquals1FromImageParams moved(const ccPhysicalAtZEquals1FromImageParams& model, int k,
                                          double delta) {
    // Works on a copy, so the difference quotient can step to both sides of the same unmoved
    // model.
    ccPhysicalAtZEquals1FromImageParams m = model;
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    if (k < n) {
        // The parameters are read, changed and set back as a whole vector, since the setter takes
        // the full set.
        std::vector<double> P = m.lensDistParams();
        P[static_cast<std::size_t>(k)] += delta;
        m.lensDistParams(P);
        return m;
    }
    const ccVector<2> c = m.centerOfExpansion();
    const ccVector<2> t = m.cameraTranslation();
    const ccPair<double> s = m.cameraScale();
    // k - n selects the value after the distortion parameters. For eRadial1Param n is 1, so k = 5
    // gives case 4 and moves the first scale; k = 7 ends in the default case, the skew.
    switch (k - n) {
        case 0:
            m.centerOfExpansion(ccVector<2>(c.x() + delta, c.y()));
            break;
        case 1:
            m.centerOfExpansion(ccVector<2>(c.x(), c.y() + delta));
            break;
        case 2:
            m.cameraTranslation(ccVector<2>(t.x() + delta, t.y()));
            break;
        case 3:
            m.cameraTranslation(ccVector<2>(t.x(), t.y() + delta));
            break;
        case 4:
            m.cameraScale(ccPair<double>(s.first() + delta, s.second()));
            break;
        case 5:
            m.cameraScale(ccPair<double>(s.first(), s.second() + delta));
            break;
        default:
            m.cameraSkew(m.cameraSkew() + delta);
            break;
    }
    return m;
}

// All outputs of one call, in output order; entries that were not written keep `sentinel`.
std::vector<double> derivatives(const ccPhysicalAtZEquals1FromImageParams& model,
                                const ccVector<2>& i, const ccVector<2>& q, double w,
                                double sentinel = 0.0) {
    const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(model.distModel());
    // Every output starts at the sentinel. A value that the call skips therefore keeps it, and a
    // test can tell a derivative that was written as zero from one that was not written.
    std::vector<double> dParams(static_cast<std::size_t>(n), sentinel);
    double d[7] = {sentinel, sentinel, sentinel, sentinel, sentinel, sentinel, sentinel};
    // The seven scalars are passed in the order that moved() uses, so that index k means the same
    // value in both functions. A change to one order has to be made in the other too.
    cfIntrinsicErrorDerivatives(model, i, q, w, dParams, d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
    std::vector<double> all = dParams;
    all.insert(all.end(), d, d + 7);
    return all;
}

// moved() takes an offset rather than a value, so the difference is centred at 0 and h is the step
// in the parameter itself.
double centralDifference(const std::function<double(const ccPhysicalAtZEquals1FromImageParams&)>& f,
                         const ccPhysicalAtZEquals1FromImageParams& model, int k, double h) {
    return cctest::centralDifference([&](double t) { return f(moved(model, k, t)); }, 0.0, h);
}

const std::vector<ccVector<2>> kImagePoints = {{0.41, -0.33}, {-0.52, 0.18}, {0.07, 0.61}};

// The analytic models give the exact partial derivatives of E = w (ex^2/sx^2 + ey^2/sy^2).
TEST(IntrinsicErrorDerivatives, AnalyticModelsDifferentiateTheScaledZ1Error) {
    struct Case {
        Model model;
        std::vector<double> params;
        // The indices count from the first distortion parameter. Without parameters, 0 and 1 are
        // the centre and 2 to 6 the translation, scale and skew; with one parameter everything
        // shifts by one, up to 7.
        std::vector<int> written;  // output indices the model produces
    };
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eNoDistortion, {}, {2, 3, 4, 5, 6}},
        {cc2XformCalib2Defs::eRadial1Param, {0.23}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    const double w = 1.7;
    for (const Case& c : cases) {
        const ccPhysicalAtZEquals1FromImageParams model = normalisedModel(c.model, c.params);
        for (const ccVector<2>& i : kImagePoints) {
            // The target is set off from the warped point on purpose. At zero error the gradient
            // would vanish whatever the derivative of the warp, and the test would show little.
            const ccVector<2> q = model.warpPoint(i) + ccVector<2>(0.013, -0.021);
            const auto E = [&](const ccPhysicalAtZEquals1FromImageParams& m) {
                const ccVector<2> e = m.warpPoint(i) - q;
                // The scales are read from the moved model, so the divisor changes with them too.
                // The derivatives for sx and sy therefore contain the part that comes from the
                // division.
                const double sx = m.cameraScale().first();
                const double sy = m.cameraScale().second();
                return w * (e.x() * e.x() / (sx * sx) + e.y() * e.y() / (sy * sy));
            };
            const std::vector<double> d = derivatives(model, i, q, w, 99.0);
            const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(c.model);
            for (int k = 0; k < n + 7; ++k) {
                SCOPED_TRACE(k);
                const bool written =
                    std::find(c.written.begin(), c.written.end(), k) != c.written.end();
                if (written) {
                    // With a step of 1e-6 the truncation error is near 1e-12 and the rounding
                    // error near 1e-10, both well below the tolerance.
                    EXPECT_NEAR(d[k], centralDifference(E, model, k, 1e-6), 1e-7);
                } else {
                    EXPECT_EQ(d[k], 99.0);  // eNoDistortion leaves the centre alone
                }
            }
        }
    }
}

// The other radial models and the lens model: w (q - warp) . dwarp/dp for every value, that is
// -1/2 d(w |warp - q|^2)/dp, with no division by the scale.
TEST(IntrinsicErrorDerivatives, NumericalModelsGiveMinusHalfTheUnscaledGradient) {
    struct Case {
        Model model;
        std::vector<double> params;
    };
    const std::vector<Case> cases = {
        {cc2XformCalib2Defs::eLensDistData, {4e-3, -3e-3, -0.06, 0.008, -0.001}},
        {cc2XformCalib2Defs::eRadialXY2Param, {0.07, 0.1}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, {-0.07, 0.01}},
        {cc2XformCalib2Defs::eRadial2Param, {0.06, 0.015}},
    };
    const double w = 0.8;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        const ccPhysicalAtZEquals1FromImageParams model = normalisedModel(c.model, c.params);
        for (const ccVector<2>& i : kImagePoints) {
            const ccVector<2> q = model.warpPoint(i) + ccVector<2>(-0.011, 0.017);
            const auto G = [&](const ccPhysicalAtZEquals1FromImageParams& m) {
                // The derivative of this is 2 w (warp - q) . dwarp/dp, so multiplying it by -0.5
                // gives the stated w (q - warp) . dwarp/dp.
                return w * (m.warpPoint(i) - q).squaredLength();
            };
            const std::vector<double> d = derivatives(model, i, q, w, 99.0);
            // Runs over all outputs, for the lens model 5 + 7 = 12. These models write every one
            // of them, since a leftover 99 would fail the comparison.
            for (std::size_t k = 0; k < d.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_NEAR(d[k], -0.5 * centralDifference(G, model, static_cast<int>(k), 1e-6),
                            1e-8);
            }
        }
    }
}

// The image-side error of the sine-tangent model: G = w sigma^2 |f(q) - L(i)|^2 with sigma^2
// held at its value; the centre outputs are twice dG/dc.
TEST(IntrinsicErrorDerivatives, SinTanDifferentiatesTheImageSideError) {
    const double w = 1.3;
    const ccPhysicalAtZEquals1FromImageParams model =
        normalisedModel(cc2XformCalib2Defs::eSinTan, {0.6, 1.0, 0.4, 1.1});
    for (const ccVector<2>& i : kImagePoints) {
        const ccVector<2> q = model.warpPoint(i) + ccVector<2>(0.009, 0.014);
        // Maps q from the Z = 1 side back to the image side and returns that point with sigma, the
        // ratio of the radius before the mapping to the radius after it. It divides by both radii,
        // so q must not lie on the centre.
        const auto imageSide = [&](const ccPhysicalAtZEquals1FromImageParams& m) {
            const std::vector<double>& P = m.lensDistParams();
            const ccVector<2> d = q - m.centerOfExpansion();
            const double theta = std::atan(d.length());
            const double rho = P[0] * std::tan(theta / P[1]) + P[2] * std::sin(theta / P[3]);
            return std::make_pair(m.centerOfExpansion() + d * (rho / d.length()), d.length() / rho);
        };
        // Taken once from the unmoved model. Computed inside G it would change with the
        // parameters, and the differences would pick up a derivative of sigma that the function
        // leaves out.
        const double sigma = imageSide(model).second;
        const auto G = [&](const ccPhysicalAtZEquals1FromImageParams& m) {
            const ccVector<2> e = imageSide(m).first - m.xform().mapPoint(i);
            return w * sigma * sigma * e.squaredLength();
        };
        const std::vector<double> d = derivatives(model, i, q, w);
        for (int k = 0; k < 11; ++k) {
            SCOPED_TRACE(k);
            // The model has four parameters, so outputs 4 and 5 are the two centre coordinates,
            // the ones that carry the extra factor 2.
            const double factor = (k == 4 || k == 5) ? 2.0 : 1.0;
            EXPECT_NEAR(d[k], factor * centralDifference(G, model, k, 1e-6), 1e-7);
        }
    }

    // Beyond the angles where tan(theta / b) and sin(theta / d) turn, their derivatives are 0.
    const ccPhysicalAtZEquals1FromImageParams steep =
        normalisedModel(cc2XformCalib2Defs::eSinTan, {0.6, 0.4, 0.4, 0.4});
    // The distance from the centre is sqrt(0.64 + 0.49), about 1.063, and its arctangent about
    // 0.82. Divided by 0.4 that is 2.04, beyond pi / 2 = 1.571, so both the tangent and the sine
    // are past their turning points.
    const ccVector<2> far = steep.centerOfExpansion() + ccVector<2>(0.8, 0.7);  // theta 0.82
    const std::vector<double> d = derivatives(steep, ccVector<2>(0.3, 0.2), far, w, 99.0);
    for (int k = 0; k < 4; ++k) {
        // The sentinel was 99, so an exact zero shows that the derivatives were written as zero
        // and not skipped.
        EXPECT_EQ(d[k], 0.0);
    }
}

// The terms at the current pose are the error at Z = 1, w |q - m|^2.
TEST(AddPointRayTerms, TermsAreTheZ1ErrorAtTheCurrentPose) {
    const ccMatrix<3> R = cc3Quaternion(0.9, 0.1, -0.2, 0.3).matrix();
    const ccVector<3> t(0.1, -0.2, 2.5);
    const std::vector<ccVector<3>> points = {{0.3, -0.1, 0.2}, {-0.4, 0.5, -0.3}, {0.1, 0.2, 0.6}};
    c3d_ptRayGenericPoly acc;
    ASSERT_EQ(c3d_ptRayGenericPoly_init(&acc), 0);
    double expected = 0.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const ccVector<3> K = R * points[k] + t;
        const ccVector<2> q(K.x() / K.z(), K.y() / K.z());
        // The offset in x is -0.02, -0.01 and 0 for the three points, while y is always off by
        // 0.015, so every term contributes. With the weights 0.5, 1.5 and 2.5 the sum is 0.0003125
        // + 0.0004875 + 0.0005625 = 0.0013625.
        const ccVector<2> m = q + ccVector<2>(0.01 * k - 0.02, 0.015);
        const double w = 0.5 + k;
        cfAddPointRayTerms(m, points[k], t, R, w, acc);
        expected += w * (q - m).squaredLength();
    }
    // The equality with the Z = 1 error holds at the pose with which the terms were added, so the
    // evaluation gets the same R and t.
    cmath_xform3Linear pose{};
    for (int k = 0; k < 3; ++k) {
        pose.t[k] = t[k];
        for (int j = 0; j < 3; ++j) {
            // The matrix is stored row by row: R(1, 2) goes to m[5].
            pose.m[3 * k + j] = R(k, j);
        }
    }
    double cost = 0.0;
    ASSERT_EQ(c3d_ptRayGenericPoly_evaluate(&acc, &pose, &cost, nullptr, nullptr), 0);
    EXPECT_NEAR(cost, expected, 1e-14);

    // A point on the camera plane adds nothing.
    c3d_ptRayGenericPoly before = acc;
    // Inverts K = R W + t for a chosen K whose depth is within rounding of zero. Dividing by such
    // a depth would give a huge term, which is why the point has to be dropped.
    const ccVector<3> onPlane = R.transpose() * (ccVector<3>(0.4, 0.2, 0.5e-15) - t);
    cfAddPointRayTerms(ccVector<2>(0.1, 0.1), onPlane, t, R, 1.0, acc);
    // Compares the whole accumulator byte by byte, not just its cost, so even a term that adds
    // nothing at one pose would be noticed.
    EXPECT_EQ(std::memcmp(&before, &acc, sizeof acc), 0);
}

// The variant that hands over the observed ray gives the same derivatives, bit for bit (the
// two-axis radial model's exact ones, which its differences approach to 1e-6), and warpPoint(i)
// to rounding: from the analytic models' own formula, or warpPoint itself.
TEST(IntrinsicErrorDerivatives, TheRayVariantReturnsTheWarpPoint) {
    const struct {
        Model model;
        std::vector<double> params;
    } cases[] = {{cc2XformCalib2Defs::eNoDistortion, {}},
                 {cc2XformCalib2Defs::eRadial1Param, {0.23}},
                 {cc2XformCalib2Defs::eRadialXY2Param, {0.11, -0.07}},
                 {cc2XformCalib2Defs::eSinTan, {1.0, 1.0, 1.0, 1.0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const ccPhysicalAtZEquals1FromImageParams model = normalisedModel(c.model, c.params);
        const int n = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(c.model);
        for (const ccVector<2>& i : kImagePoints) {
            const ccVector<2> q = model.warpPoint(i) + ccVector<2>(0.013, -0.021);
            // Both variants start from the same sentinel 5.0. Outputs that neither writes, such as
            // the centre without distortion, then still compare equal.
            const std::vector<double> plain = derivatives(model, i, q, 1.3, 5.0);
            std::vector<double> dParams(static_cast<std::size_t>(n), 5.0);
            double d[7] = {5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0};
            const ccVector<2> ray = cfIntrinsicErrorDerivativesAndRay(
                model, i, q, 1.3, dParams, d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
            std::vector<double> withRay = dParams;
            withRay.insert(withRay.end(), d, d + 7);
            if (c.model == cc2XformCalib2Defs::eRadialXY2Param) {
                // The exact derivatives, which the differences approach.
                ASSERT_EQ(withRay.size(), plain.size());
                for (size_t k = 0; k < plain.size(); ++k) {
                    // The bound is relative, with a small absolute part so that a derivative close
                    // to zero does not demand an error of nearly zero.
                    EXPECT_NEAR(withRay[k], plain[k], 1e-6 * std::abs(plain[k]) + 1e-12) << k;
                }
            } else {
                EXPECT_EQ(withRay, plain);
            }
            const ccVector<2> warp = model.warpPoint(i);
            EXPECT_NEAR(ray.x(), warp.x(), 1e-15);
            EXPECT_NEAR(ray.y(), warp.y(), 1e-15);
        }
    }
}

// A batch of plane pairs adds the terms that the one-term functions add: the camera's terms of
// cfAddPointRayTerms (a point on the camera plane left out) and a plate's of
// cfAddPlatePointRayTerms, more of them than one batch holds; the same cost and derivatives to
// rounding.
TEST(PointRayBatch, AddsTheTermsOfTheOneTermFunctions) {
    const ccMatrix<3> R = cc3Quaternion(0.9, 0.1, -0.2, 0.3).matrix();
    const ccVector<3> t(0.1, -0.2, 2.5);
    c3d_ptRayGenericPoly cameraOne, cameraBatch, plateOne, plateBatch;
    for (c3d_ptRayGenericPoly* acc : {&cameraOne, &cameraBatch, &plateOne, &plateBatch}) {
        ASSERT_EQ(c3d_ptRayGenericPoly_init(acc), 0);
    }
    // A batch is tied to its accumulator at construction, so cameraBatch and plateBatch have to be
    // initialised first and must outlive it.
    ccPointRayBatch cameraTerms(cameraBatch);
    ccPointRayBatch plateTerms(plateBatch);
    for (int k = 0; k < 300; ++k) {
        // The points lie in the plane z = 0, as the plane pairs require. The periods 17 and 11
        // have no common factor, so a point returns only after 187 steps.
        const ccVector<3> P(0.01 * (k % 17) - 0.08, 0.013 * (k % 11) - 0.07, 0.0);
        // Only the camera's term 5 is moved onto the camera plane, to check that both ways leave
        // it out. The plate's terms keep using P.
        const ccVector<3> W = k == 5 ? R.transpose() * (ccVector<3>(0.4, 0.2, 0.5e-15) - t) : P;
        const ccVector<3> K = R * W + t;
        const ccVector<3> KP = R * P + t;
        // The observation is derived from KP, not from K: at k = 5 the depth K.z is practically
        // zero and the quotient would be useless.
        const ccVector<2> m(KP.x() / KP.z() + 0.001 * (k % 5), KP.y() / KP.z() - 0.002 * (k % 3));
        const double w = 0.5 + 0.01 * k;
        cfAddPointRayTerms(m, W, t, R, w, cameraOne);
        // The camera's batch takes the depth and the plain weight as separate arguments, while the
        // plate functions below expect the weight already divided by the squared depth. Mixing up
        // the two conventions would scale each term wrongly.
        cameraTerms.addPointRay(ccObservedRayPlanes(m), W, K.z(), w);
        cfAddPlatePointRayTerms(m, P, R, t, w / (KP.z() * KP.z()), plateOne);
        plateTerms.addPlatePointRay(ccObservedRayPlanes(m), P, R, t, w / (KP.z() * KP.z()));
    }
    // Terms may still wait in a partly filled batch, so both are flushed before the accumulators
    // are read.
    cameraTerms.flush();
    plateTerms.flush();
    // The derivatives are taken at a pose other than the one the terms were added with, so the
    // accumulators have to agree as functions of the pose and not merely at that one point.
    const cc3QuaternionXform at(cc3Quaternion(0.8, -0.1, 0.2, 0.1), ccVector<3>(0.2, 0.1, -0.3));
    for (const auto& pair :
         {std::make_pair(&cameraOne, &cameraBatch), std::make_pair(&plateOne, &plateBatch)}) {
        double one[6], batch[6];
        ASSERT_EQ(cfGetQuaternionPartialDerivatives(at, *pair.first, one), 0);
        ASSERT_EQ(cfGetQuaternionPartialDerivatives(at, *pair.second, batch), 0);
        // The tolerance is set by the largest of the six derivatives. A small one can be the
        // difference of large sums, and a bound relative to itself would be too strict.
        double scale = 0.0;
        for (const double v : one) {
            scale = std::max(scale, std::fabs(v));
        }
        // Two accumulators without any terms would agree trivially; this makes sure there is
        // something to compare.
        ASSERT_GT(scale, 0.0);
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(batch[k], one[k], 1e-12 * scale) << k;
        }
    }
}

TEST(ZRotationPartialDerivatives, ExactDerivativesOfTheAccumulatedCost) {
    c3d_ptRayZRotGenericPoly acc;
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_init(&acc), 0);
    const std::vector<std::pair<cmath_vect3, cmath_vect3>> terms = {
        {{0.3, -0.2, 0.1}, {0.6, 0.0, -0.8}},
        {{-0.5, 0.4, 0.0}, {0.0, 1.0, 0.2}},
        {{0.1, 0.7, -0.3}, {0.48, -0.6, 0.64}},
    };
    for (std::size_t k = 0; k < terms.size(); ++k) {
        ASSERT_EQ(c3d_ptRayZRotGenericPoly_addToValsWeighted(
                      &acc, &terms[k].first, &terms[k].second, 0.1 * k - 0.3, 1.0 + k),
                  0);
    }
    const auto cost = [&](double theta, double tx, double ty, double tz) {
        double c = 0.0;
        // EXPECT_EQ is needed here because the ASSERT macros return without a value and cannot be
        // used in a lambda that returns a double.
        EXPECT_EQ(c3d_ptRayZRotGenericPoly_cost(&acc, theta, tx, ty, tz, &c), 0);
        return c;
    };
    const double pose[4] = {0.7, 0.2, -0.1, 0.4};
    const std::array<double, 4> d =
        cfGetZRotationPartialDerivatives(pose[0], pose[1], pose[2], pose[3], acc);
    const double h = 1e-6;
    for (int k = 0; k < 4; ++k) {
        const double numeric = cctest::centralDifference(
            [&](double t) {
                // Replaces one component with the absolute value t, so the difference is centred
                // at pose[k] and not at 0 as for the intrinsic models.
                double moved[4] = {pose[0], pose[1], pose[2], pose[3]};
                moved[k] = t;
                return cost(moved[0], moved[1], moved[2], moved[3]);
            },
            pose[k], h);
        EXPECT_NEAR(d[k], numeric, 1e-8);
    }
    // The overload that takes a transform must pass on the same four numbers, so the results are
    // compared exactly.
    EXPECT_EQ(cfGetZRotationPartialDerivatives(
                  cc3ZRotationXform(pose[0], ccVector<3>(pose[1], pose[2], pose[3])), acc),
              d);

    // At theta = 0 the kernel's values come back unscaled.
    double raw[4];
    // The four kernel calls fill raw in the order of the result: angle first, then the translation
    // in x, y and z.
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_DT(&acc, 0.0, 0.2, -0.1, 0.4, &raw[0]), 0);
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTX(&acc, 0.0, 0.2, -0.1, 0.4, &raw[1]), 0);
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTY(&acc, 0.0, 0.2, -0.1, 0.4, &raw[2]), 0);
    ASSERT_EQ(c3d_ptRayZRotGenericPoly_DTZ(&acc, 0.0, 0.2, -0.1, 0.4, &raw[3]), 0);
    const std::array<double, 4> atZero = cfGetZRotationPartialDerivatives(0.0, 0.2, -0.1, 0.4, acc);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(atZero[k], raw[k]);
    }
}

}  // namespace
