#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/flow_uncertainty.h"
#include "ccal/single_camera.h"
#include "support/single_camera_world.h"

using namespace cctest;

namespace {

// The intrinsics the covariance names, read from a calibration: fx, fy, skew, cx, cy, then the
// centre when the model has one, then the coefficients.
std::vector<double> intrinsicValues(const ccCameraCalibrationParams& c, bool hasCentre) {
    const ccPhysicalAtZEquals1FromImageParams& m = c.physicalAtZEquals1FromImageParams();
    const cc2XformLinear K = m.xform().inverse();
    std::vector<double> v{K.matrix()(0, 0), K.matrix()(1, 1), K.matrix()(0, 1), K.translation().x(),
                          K.translation().y()};
    if (hasCentre) {
        v.push_back(m.centerOfExpansion().x());
        v.push_back(m.centerOfExpansion().y());
    }
    for (int k = 0; k < ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m.distModel());
         ++k) {
        v.push_back(m.lensDistParams()[static_cast<size_t>(k)]);
    }
    return v;
}

std::vector<ccWeightedCorrespondence2D3D> exactCorrespondences(const SingleCameraWorld& world) {
    std::vector<ccWeightedCorrespondence2D3D> V = world.V;
    for (ccWeightedCorrespondence2D3D& c : V) {
        c.first.first = world.truth.invWarpPoint(c.first.second);
    }
    return V;
}

}  // namespace

// The Jacobian is the derivative of the residuals: central differences of the image error in the
// covariance's own parameters (pixel-side intrinsics, the centre, the coefficients, a rotation
// increment applied after the pose) agree with it, and the residuals are the calibration's.
TEST(SingleCameraCovariance, JacobianIsTheDerivativeOfTheImageResiduals) {
    for (const Model model : {cc2XformCalib2Defs::eRadial2Param, cc2XformCalib2Defs::eRadial1Param,
                              cc2XformCalib2Defs::eLensDistData}) {
        SCOPED_TRACE(static_cast<int>(model));
        const SingleCameraWorld world =
            makeSingleCameraWorld(model, {.plateCount = 2, .gridX = 4, .gridY = 4});
        const ccCameraCalibrationParams& truth = world.truth;
        const bool hasCentre = model != cc2XformCalib2Defs::eRadial2ParamProjection;
        const ccResidualJacobian J = cfSingleCameraResidualJacobian(truth, world.V);
        ASSERT_EQ(J.rows, 2 * world.V.size());
        const std::vector<double> base = intrinsicValues(truth, hasCentre);
        ASSERT_EQ(J.cols, base.size() + 6);

        // The calibration with parameter j moved by h.
        const auto moved = [&](size_t j, double h) {
            std::vector<double> v = base;
            ccCameraCalibrationParams c = truth;
            if (j < base.size()) {
                v[j] += h;
                ccPhysicalAtZEquals1FromImageParams m = truth.physicalAtZEquals1FromImageParams();
                const ccMatrix<2> K(v[0], v[2], 0.0, v[1]);
                m = m.mapLeft(cc2XformLinear(K, ccVector<2>(v[3], v[4])).inverse() *
                              m.xform().inverse());
                size_t next = 5;
                if (hasCentre) {
                    m.centerOfExpansion(ccVector<2>(v[5], v[6]));
                    next = 7;
                }
                std::vector<double> k(v.begin() + static_cast<long>(next), v.end());
                m.lensDistParams(k);
                c.physicalAtZEquals1FromImageParams(m);
            } else if (j < base.size() + 3) {
                ccVector<3> r;
                r[static_cast<int>(j - base.size())] = h;
                const double a = std::sqrt(r.dot(r));
                const ccVector<3> axis = r * (1.0 / a);
                const cc3Quaternion dq(std::cos(a / 2), std::sin(a / 2) * axis.x(),
                                       std::sin(a / 2) * axis.y(), std::sin(a / 2) * axis.z());
                c.cameraPoseInverse(cc3QuaternionXform(
                    ccXform<3>(dq.matrix() * truth.cameraPoseInverse().quaternion().matrix(),
                               truth.cameraPoseInverse().translation())));
            } else {
                ccVector<3> t = truth.cameraPoseInverse().translation();
                t[static_cast<int>(j - base.size() - 3)] += h;
                cc3QuaternionXform pose = truth.cameraPoseInverse();
                pose.translation(t);
                c.cameraPoseInverse(pose);
            }
            return c;
        };
        for (size_t j = 0; j < J.cols; ++j) {
            const double h = j < 5 ? 1e-3 : (j >= base.size() + 3 ? 1e-4 : 1e-6);
            const ccCameraCalibrationParams up = moved(j, h), down = moved(j, -h);
            double worst = 0.0, largest = 0.0;
            for (size_t k = 0; k < world.V.size(); ++k) {
                const ccVector<3>& W = world.V[k].first.second;
                const ccVector<2> d = (up.invWarpPoint(W) - down.invWarpPoint(W)) * (0.5 / h);
                for (int axis = 0; axis < 2; ++axis) {
                    const double analytic =
                        J.jacobian[(2 * k + static_cast<size_t>(axis)) * J.cols + j];
                    worst = std::max(worst, std::abs(analytic - d[axis]));
                    largest = std::max(largest, std::abs(d[axis]));
                }
            }
            EXPECT_LE(worst, 1e-5 * std::max(largest, 1.0)) << "column " << j;
        }
        for (size_t k = 0; k < world.V.size(); ++k) {
            const ccVector<2> e =
                truth.invWarpPoint(world.V[k].first.second) - world.V[k].first.first;
            EXPECT_NEAR(J.residuals[2 * k], e.x(), 1e-9);
            EXPECT_NEAR(J.residuals[2 * k + 1], e.y(), 1e-9);
        }
    }
}

// A seeded Monte Carlo per model (the closed-form, the implicit polynomial and the ray-space
// image-point derivatives): one problem re-noised, each draw refined from the truth. The standard
// deviations the covariance predicts from a single draw match the spread of the estimates. The
// single-camera refinement fits the ray-space model (radial1) in the error at Z = 1, not in the
// image: a less efficient estimator of the principal point and the centre of expansion, whose
// spread is up to 1.3 times the image error's (ratios 0.82 and 0.78 here, the others within 8 %),
// hence its wider bound.
TEST(SingleCameraCovariance, PredictsTheSpreadOfRepeatedCalibrations) {
    constexpr double kNoisePx = 0.3;
    constexpr int kDraws = 500;
    struct Case {
        Model model;
        double tolerance;
    };
    for (const auto& [model, tolerance] : {Case{cc2XformCalib2Defs::eRadial2ParamProjection, 0.15},
                                           Case{cc2XformCalib2Defs::eRadial2Param, 0.15},
                                           Case{cc2XformCalib2Defs::eRadial1Param, 0.25}}) {
        SCOPED_TRACE(static_cast<int>(model));
        const bool hasCentre = model != cc2XformCalib2Defs::eRadial2ParamProjection;
        const SingleCameraWorld world =
            makeSingleCameraWorld(model, {.plateCount = 3, .gridX = 7, .gridY = 7});
        const std::vector<ccWeightedCorrespondence2D3D> exact = exactCorrespondences(world);
        const std::vector<double> truth = intrinsicValues(world.truth, hasCentre);
        const size_t n = truth.size();

        std::vector<double> sum(n, 0.0), sumSquares(n, 0.0), predicted;
        GaussianNoise noise(2027);
        for (int draw = 0; draw < kDraws; ++draw) {
            std::vector<ccWeightedCorrespondence2D3D> V = exact;
            for (ccWeightedCorrespondence2D3D& c : V) {
                c.first.first += noise.next2(kNoisePx);
            }
            ccCameraCalibrationParams fitted;
            cfRefineCameraCalibrationParams(V, world.truth, fitted);
            const std::vector<double> v = intrinsicValues(fitted, hasCentre);
            for (size_t i = 0; i < n; ++i) {
                sum[i] += v[i] - truth[i];
                sumSquares[i] += (v[i] - truth[i]) * (v[i] - truth[i]);
            }
            if (draw == 0) {
                const ccParameterCovariance cov = cfSingleCameraParameterCovariance(fitted, V);
                ASSERT_TRUE(cov.available) << cov.reason;
                EXPECT_NEAR(std::sqrt(cov.residualVariance), kNoisePx, 0.1 * kNoisePx);
                EXPECT_TRUE(cov.unidentifiable.empty());
                predicted = cov.standardDeviations(
                    *cov.findBlock(ccParameterBlockKind::eIntrinsics, size_t{0}));
            }
        }
        ASSERT_EQ(predicted.size(), n);
        for (size_t i = 0; i < n; ++i) {
            const double mean = sum[i] / kDraws;
            const double empirical = std::sqrt(sumSquares[i] / kDraws - mean * mean);
            SCOPED_TRACE(i);
            EXPECT_GT(predicted[i], 0.0);
            EXPECT_NEAR(predicted[i] / empirical, 1.0, tolerance);
        }
    }
}

// The uniform-scale calibration names f instead of fx, fy and skew; a model without a centre
// has none; the distortion coefficients carry the model's names.
TEST(SingleCameraCovariance, NamesTheParametersOfTheCalibration) {
    struct Case {
        Model model;
        bool uniform;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        {cc2XformCalib2Defs::eRadial1Param,
         false,
         {"fx", "fy", "skew", "cx", "cy", "centerX", "centerY", "k"}},
        {cc2XformCalib2Defs::eRadial2ParamProjection, true, {"f", "cx", "cy", "k1", "k2"}},
        {cc2XformCalib2Defs::eNoDistortion, false, {"fx", "fy", "skew", "cx", "cy"}},
    };
    for (const Case& c : cases) {
        const SingleCameraWorld world = makeSingleCameraWorld(c.model, {.gridX = 4, .gridY = 4});
        ccSingleCameraCovarianceSettings settings;
        settings.uniformScaleZeroSkew = c.uniform;
        const ccResidualJacobian J = cfSingleCameraResidualJacobian(world.truth, world.V, settings);
        ASSERT_EQ(J.blocks.size(), 2u);
        EXPECT_EQ(J.blocks[0].names, c.names);
        EXPECT_EQ(J.blocks[1].kind, ccParameterBlockKind::eCameraPose);
        EXPECT_EQ(J.blocks[1].start, c.names.size());
        if (!c.uniform) {
            EXPECT_NEAR(J.parameters[0], world.camera.fx, 1e-6);
            EXPECT_NEAR(J.parameters[3], world.camera.principalPoint.x(), 1e-6);
        }
    }
}

// Too few correspondences for the parameters: not available, with the reason, and no number.
// Zero weights drop their rows; a negative weight is refused.
TEST(SingleCameraCovariance, TooFewResidualsIsNotAvailable) {
    const SingleCameraWorld world = makeSingleCameraWorld(cc2XformCalib2Defs::eRadial1Param);
    std::vector<ccWeightedCorrespondence2D3D> V(world.V.begin(), world.V.begin() + 7);
    const ccParameterCovariance cov = cfSingleCameraParameterCovariance(world.truth, V);
    EXPECT_FALSE(cov.available);
    EXPECT_NE(cov.reason.find("(14) than parameters (14)"), std::string::npos) << cov.reason;
    EXPECT_TRUE(cov.covariance.empty());

    V = world.V;
    V[0].second = 0.0;
    EXPECT_EQ(cfSingleCameraResidualJacobian(world.truth, V).rows, 2 * (V.size() - 1));
    V[0].second = -1.0;
    EXPECT_THROW(cfSingleCameraResidualJacobian(world.truth, V), ccInvariantFailure);
}

// The calibration as a one-camera rig carries its covariance to the projection uncertainty:
// the covariance's blocks are those the rig-level map reads, and noisier data give a wider map.
TEST(SingleCameraCovariance, TheOneCameraRigCarriesTheProjectionUncertainty) {
    double previous = 0.0;
    for (const double noise : {0.1, 0.4}) {
        const SingleCameraWorld world = makeSingleCameraWorld(
            cc2XformCalib2Defs::eRadial2ParamProjection, {.noisePx = noise, .seed = 5});
        ccCameraCalibrationParams fitted;
        cfRefineCameraCalibrationParams(world.V, world.truth, fitted);
        const ccParameterCovariance cov = cfSingleCameraParameterCovariance(fitted, world.V);
        const ccProjectionUncertainty map = cfProjectionUncertainty(
            cfSingleCameraAsRig(fitted), cov, 0, ccVector<2>(1280.0, 1024.0), 128.0, 700.0);
        EXPECT_EQ(map.columns * map.gridRows, map.ellipses.size());
        EXPECT_EQ(map.columns, 10u);
        EXPECT_TRUE(std::isfinite(map.maxSemiMajor));
        EXPECT_GT(map.maxSemiMajor, 2.0 * previous);
        previous = map.maxSemiMajor;
    }
}
