// The covariance of a rig calibration on a known rig: the Jacobian against differences of the
// residuals in the named parameters, the covariance against the scatter of repeated noisy
// calibrations, the reasons and directions it reports.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/calibration_uncertainty.h"
#include "ccal/rig_pose.h"
#include "support/multicamera_world.h"
#include "support/rig_pose_world.h"
#include "support/uncertainty_monte_carlo.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

Eigen::Matrix3d toEigen(const ccMatrix<3>& M) {
    Eigen::Matrix3d E;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            E(r, c) = M(r, c);
        }
    }
    return E;
}

ccMatrix<3> fromEigen(const Eigen::Matrix3d& E) {
    ccMatrix<3> M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            M(r, c) = E(r, c);
        }
    }
    return M;
}

// R turned by the rotation vector h e_axis after it.
ccMatrix<3> turned(const ccMatrix<3>& R, int axis, double h) {
    return fromEigen(Eigen::AngleAxisd(h, Eigen::Vector3d::Unit(axis)).toRotationMatrix() *
                     toEigen(R));
}

// The calibration with named parameter `index` of the block moved by h (the pixel-side
// intrinsics rebuilt into the linear part, a pose turned after itself).
Params moved(const Params& p, const ccParameterBlock& block, size_t index, double h) {
    Params out = p;
    const std::string& name = block.names[index];
    const auto movePose = [&](cc3QuaternionXform pose) {
        const int axis = static_cast<int>(index % 3);
        if (index < 3) {
            return cc3QuaternionXform(
                ccXform<3>(turned(pose.quaternion().matrix(), axis, h), pose.translation()));
        }
        ccVector<3> t = pose.translation();
        t[axis] += h;
        pose.translation(t);
        return pose;
    };
    switch (block.kind) {
        case ccParameterBlockKind::eIntrinsics: {
            std::vector<ccPhysicalAtZEquals1FromImageParams> models =
                p.physicalAtZEquals1FromImageParams();
            ccPhysicalAtZEquals1FromImageParams& m = models[*block.camera];
            const double sx = m.cameraScale().first();
            const double sy = m.cameraScale().second();
            double fx = 1.0 / sx, fy = 1.0 / sy, s = -m.cameraSkew() / (sx * sy);
            double cx = -(fx * m.cameraTranslation().x() + s * m.cameraTranslation().y());
            double cy = -fy * m.cameraTranslation().y();
            ccVector<2> centre = m.centerOfExpansion();
            std::vector<double> k = m.lensDistParams();
            if (name == "f") {
                fx += h;
                fy += h;
            } else if (name == "fx") {
                fx += h;
            } else if (name == "fy") {
                fy += h;
            } else if (name == "skew") {
                s += h;
            } else if (name == "cx") {
                cx += h;
            } else if (name == "cy") {
                cy += h;
            } else if (name == "centerX") {
                centre[0] += h;
            } else if (name == "centerY") {
                centre[1] += h;
            } else {
                const size_t first = index - (block.size() - k.size());
                k[first] += h;
            }
            const double nsx = 1.0 / fx, nsy = 1.0 / fy, a = -s / (fx * fy);
            m.cameraScale(ccPair<double>(nsx, nsy));
            m.cameraSkew(a);
            m.cameraTranslation(ccVector<2>(-(nsx * cx + a * cy), -nsy * cy));
            m.centerOfExpansion(centre);
            m.lensDistParams(k);
            out.physicalAtZEquals1FromImageParams(models);
            break;
        }
        case ccParameterBlockKind::eCameraPose: {
            std::vector<cc3QuaternionXform> poses = p.cameraPoseInverses();
            poses[*block.camera] = movePose(poses[*block.camera]);
            out.cameraPoseInverses(poses);
            break;
        }
        case ccParameterBlockKind::eZRotationPlatePose: {
            std::vector<cc3ZRotationXform> poses = p.calibrationPlatePoses();
            cc3ZRotationXform& z = poses[*block.platePose];
            ccVector<3> t = z.translation();
            double angle = z.angle();
            if (index == 0) {
                angle += h;
            } else {
                t[static_cast<int>(index) - 1] += h;
            }
            z = cc3ZRotationXform(angle, t);
            out.calibrationPlatePoses(poses);
            break;
        }
        case ccParameterBlockKind::eArbitraryPlatePose: {
            std::vector<cc3QuaternionXform> poses = p.arbitraryCalibrationPlatePoses();
            poses[*block.platePose] = movePose(poses[*block.platePose]);
            out.arbitraryCalibrationPlatePoses(poses);
            break;
        }
        default:
            break;
    }
    return out;
}

// The residuals sqrt(w) (predicted - observed) of the observations of positive weight, in the
// order of cfRigResidualJacobian (Z-rotation poses, then arbitrary poses, each by camera).
std::vector<double> residuals(const Params& p, const cctest::MulticameraWorld& world) {
    std::vector<double> r;
    const auto add = [&](const std::vector<ccCrspPairWeighted>& list, const ccXform<3>& plate,
                         size_t i) {
        for (const ccCrspPairWeighted& o : list) {
            if (o.weight() > 0.0) {
                const ccVector<2> e =
                    p.invWarpPoint(plate.mapPoint(o.physical3D()), static_cast<long>(i)) -
                    o.image();
                r.push_back(std::sqrt(o.weight()) * e.x());
                r.push_back(std::sqrt(o.weight()) * e.y());
            }
        }
    };
    for (size_t g = 0; g < world.zRotationGroups.size(); ++g) {
        for (size_t i = 0; i < world.zRotationGroups[g].first.size(); ++i) {
            add(world.zRotationGroups[g].first[i], p.calibrationPlatePoses()[g].xform(), i);
        }
    }
    for (size_t a = 0; a < world.arbitraryPlates.size(); ++a) {
        for (size_t i = 0; i < world.arbitraryPlates[a].size(); ++i) {
            add(world.arbitraryPlates[a][i], p.arbitraryCalibrationPlatePoses()[a].xform(), i);
        }
    }
    return r;
}

cctest::MulticameraWorld rig(Defs::ccCalib2DistortionModel model, int cameras, double noisePx,
                             uint64_t seed = 1) {
    cctest::RigOptions options;
    options.cameras = cameras;
    options.model = model;
    options.zRotationPoses = 3;
    options.arbitraryPoses = 4;
    options.noisePx = noisePx;
    options.seed = seed;
    return cctest::makeMulticameraWorld(options);
}

}  // namespace

// Every column of the Jacobian is the derivative of the residuals along its named parameter:
// the chain rule from the solvers' variables to the pixel-side intrinsics, rotation vectors and
// plate angles holds for every kind of block, with free or given intrinsics.
TEST(RigCovariance, JacobianIsTheDerivativeAlongEveryNamedParameter) {
    struct Case {
        Defs::ccCalib2DistortionModel model;
        ccRigCovarianceSettings settings;
    };
    ccRigCovarianceSettings uniform;
    uniform.uniformScaleZeroSkew = true;
    ccRigCovarianceSettings given;
    given.intrinsicsEstimated = false;
    const std::vector<Case> cases{
        {Defs::eRadial1Param, {}},        {Defs::eRadial2Param, {}},    {Defs::eLensDistData, {}},
        {Defs::eRadialXY2Param, uniform}, {Defs::eRadial1Param, given},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "model " << c.model << ", intrinsics " << c.settings.intrinsicsEstimated
                     << ", uniform " << c.settings.uniformScaleZeroSkew);
        const cctest::MulticameraWorld world = rig(c.model, 2, 0.3);
        const Params truth = cctest::truthParams(world);
        const ccResidualJacobian J =
            cfRigResidualJacobian(truth, world.zRotationGroups, world.arbitraryPlates, c.settings);
        const std::vector<double> r0 = residuals(truth, world);
        ASSERT_EQ(J.rows, r0.size());
        for (size_t j = 0; j < J.rows; ++j) {
            ASSERT_NEAR(J.residuals[j], r0[j], 1e-9);
        }
        for (const ccParameterBlock& block : J.blocks) {
            for (size_t k = 0; k < block.size(); ++k) {
                const double value = J.parameters[block.start + k];
                const double h = 1e-6 * std::max(1.0, std::abs(value));
                const std::vector<double> plus = residuals(moved(truth, block, k, h), world);
                const std::vector<double> minus = residuals(moved(truth, block, k, -h), world);
                double worst = 0.0, largest = 0.0;
                for (size_t j = 0; j < J.rows; ++j) {
                    const double difference = (plus[j] - minus[j]) / (2.0 * h);
                    worst = std::max(
                        worst, std::abs(J.jacobian[j * J.cols + block.start + k] - difference));
                    largest = std::max(largest, std::abs(difference));
                }
                EXPECT_LE(worst, 1e-5 * std::max(1.0, largest))
                    << "parameter " << block.start + k << " " << block.names[k];
            }
        }
    }
}

namespace {

// Prints the comparison, for the log of a failing run.
void printOutcome(const cctest::UncertaintyMonteCarloOutcome& mc) {
    for (size_t k = 0; k < mc.names.size(); ++k) {
        std::printf("  %-8s sigma %.4g predicted, %.4g empirical; eigenvalue %.4g / %.4g\n",
                    mc.names[k].c_str(), mc.predictedSigma[k], mc.empiricalSigma[k],
                    mc.predictedEigenvalues[k], mc.empiricalEigenvalues[k]);
    }
    std::printf("  inside 1 sigma %.3f, 2 sigma %.3f; %d solves, %.3f s each\n", mc.inside1Sigma,
                mc.inside2Sigma, mc.solves, mc.secondsPerSolve);
}

}  // namespace

// The covariance is the scatter of repeated calibrations: a short Monte Carlo of the image
// objective's estimate (seeded, a fast model; CCAL_LONG_TESTS runs 2000 solves, and
// bench/uncertainty_bench.cpp the full check). 300 solves estimate a variance to 8 % (one
// standard error), and the points of one solve share its calibration error, so the bounds are
// several standard errors wide.
TEST(RigCovariance, PredictsTheScatterOfRepeatedCalibrations) {
    cctest::UncertaintyMonteCarloOptions options;
    options.rig.model = Defs::eRadial1Param;
    options.rig.noisePx = 0.3;
    options.solves = std::getenv("CCAL_LONG_TESTS") != nullptr ? 2000 : 300;
    const cctest::UncertaintyMonteCarloOutcome mc = cctest::runUncertaintyMonteCarlo(options);
    printOutcome(mc);
    ASSERT_EQ(mc.solves, options.solves);
    for (size_t k = 0; k < mc.names.size(); ++k) {
        EXPECT_NEAR(mc.empiricalSigma[k] / mc.predictedSigma[k], 1.0, 0.15) << mc.names[k];
        EXPECT_NEAR(mc.empiricalEigenvalues[k] / mc.predictedEigenvalues[k], 1.0, 0.2) << k;
    }
    // A Gaussian puts 39.3 % inside its 1 sigma ellipse and 86.5 % inside 2 sigma.
    EXPECT_NEAR(mc.inside1Sigma, 0.393, 0.06);
    EXPECT_NEAR(mc.inside2Sigma, 0.865, 0.05);
}

// Four times the views (the same plate poses, each four times with its own noise) halve the
// standard deviations, predicted and observed.
TEST(RigCovariance, ShrinksLikeOneOverTheSquareRootOfTheViews) {
    cctest::UncertaintyMonteCarloOptions options;
    options.rig.model = Defs::eRadial1Param;
    options.rig.noisePx = 0.3;
    options.solves = 100;
    const cctest::UncertaintyMonteCarloOutcome one = cctest::runUncertaintyMonteCarlo(options);
    options.repeats = 4;
    const cctest::UncertaintyMonteCarloOutcome four = cctest::runUncertaintyMonteCarlo(options);
    printOutcome(four);
    for (size_t k = 0; k < one.names.size(); ++k) {
        EXPECT_NEAR(one.predictedSigma[k] / four.predictedSigma[k], 2.0, 0.1) << one.names[k];
        EXPECT_NEAR(one.empiricalSigma[k] / four.empiricalSigma[k], 2.0, 0.5) << one.names[k];
    }
}

// The rig pose estimation (given intrinsics, two cameras of different models): the poses alone
// are parameters, and the relative pose of camera 1 to camera 0, derived by the chain rule,
// predicts the scatter of repeated estimates.
TEST(RigCovariance, PredictsTheScatterOfTheRelativeCameraPose) {
    constexpr int kSolves = 200;
    ccRigCovarianceSettings given;
    given.intrinsicsEstimated = false;
    Eigen::VectorXd predicted = Eigen::VectorXd::Zero(6);
    Eigen::VectorXd scatter = Eigen::VectorXd::Zero(6);
    for (int s = 0; s < kSolves; ++s) {
        cctest::RigPoseCase c;
        c.models = {Defs::eRadial1Param, Defs::eRadial2Param};
        c.zRotationPoses = 3;
        c.arbitraryPoses = 4;
        c.noisePx = 0.3;
        c.seed = 100 + static_cast<uint64_t>(s);
        const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(c);
        Params estimate;
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(
            world.intrinsics, world.zRotationGroups, world.arbitraryGroups, estimate);
        const ccParameterCovariance cov =
            cfRigParameterCovariance(estimate, world.zRotationGroups, world.arbitraryGroups, given);
        ASSERT_TRUE(cov.available) << cov.reason;
        ASSERT_EQ(cov.findBlock(ccParameterBlockKind::eIntrinsics), nullptr);
        if (s == 0) {
            // With given intrinsics only the camera's pose moves its projection.
            const ccProjectionUncertainty map =
                cfProjectionUncertainty(estimate, cov, 1, ccVector<2>(1280, 1024), 256.0, 500.0);
            EXPECT_EQ(map.ellipses.size(), 20u);
            EXPECT_GT(map.maxSemiMajor, 0.0);
            EXPECT_LT(map.maxSemiMajor, 1.0);
        }
        const ccParameterBlock* relative =
            cov.findBlock(ccParameterBlockKind::eRelativeCameraPose, size_t{1});
        ASSERT_NE(relative, nullptr);
        const std::vector<double> sigma = cov.standardDeviations(*relative);
        const std::vector<double>& value = cov.derivedValues[0];
        // The true relative pose, and the estimate's difference from it: a rotation vector
        // (R_est R_true^T, small) and the translation difference.
        const ccXform<3> truth = world.worldToCamera[1] * world.worldToCamera[0].inverse();
        const Eigen::Vector3d r(value[0], value[1], value[2]);
        const Eigen::Matrix3d R = Eigen::AngleAxisd(r.norm(), r.normalized()).toRotationMatrix();
        const Eigen::AngleAxisd turn(R * toEigen(truth.matrix()).transpose());
        const Eigen::Vector3d dr = turn.angle() * turn.axis();
        for (int k = 0; k < 3; ++k) {
            const double dt = value[static_cast<size_t>(3 + k)] - truth.translation()[k];
            scatter[k] += dr[k] * dr[k];
            scatter[3 + k] += dt * dt;
        }
        for (int k = 0; k < 6; ++k) {
            predicted[k] += sigma[static_cast<size_t>(k)] * sigma[static_cast<size_t>(k)];
        }
    }
    for (int k = 0; k < 6; ++k) {
        const double ratio = std::sqrt(scatter[k] / predicted[k]);
        std::printf("relative pose %d: sigma %.4g, ratio %.3f\n", k,
                    std::sqrt(predicted[k] / kSolves), ratio);
        // 200 solves estimate a standard deviation to 5 %.
        EXPECT_NEAR(ratio, 1.0, 0.2)
            << "component " << k << ": predicted " << std::sqrt(predicted[k] / kSolves);
    }
}
