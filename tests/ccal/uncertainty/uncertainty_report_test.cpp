// What the covariance of a rig calibration reports besides its numbers: why it is not available,
// which directions the data do not fix, how the weights enter, and the warnings it raises.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"
#include "support/multicamera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Kind = ccCalibrationWarningKind;

cctest::MulticameraWorld world(int zPoses, int aPoses, double noisePx, int nx = 12, int ny = 9) {
    cctest::RigOptions options;
    options.zRotationPoses = zPoses;
    options.arbitraryPoses = aPoses;
    options.noisePx = noisePx;
    options.nx = nx;
    options.ny = ny;
    return cctest::makeMulticameraWorld(options);
}

Params calibrated(const cctest::MulticameraWorld& w) {
    Params p;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    ccCalibrationOptions options;
    options.objective = ccCalibrationObjective::eImage;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        w.options.model, w.zRotationGroups, w.arbitraryPlates, p, rmsZ, maxZ, rmsA, maxA, options);
    return p;
}

// The names in a direction's listed components.
std::vector<std::string> names(const ccParameterDirection& d) {
    std::vector<std::string> out;
    for (const ccParameterComponent& c : d.components) {
        out.push_back(c.name);
    }
    return out;
}

bool mentions(const std::vector<ccParameterDirection>& directions, const std::string& name) {
    return std::any_of(directions.begin(), directions.end(), [&](const ccParameterDirection& d) {
        const std::vector<std::string> listed = names(d);
        return std::find(listed.begin(), listed.end(), name) != listed.end();
    });
}

std::vector<ccCalibrationWarning> warningsOf(const Params& p, const cctest::MulticameraWorld& w) {
    const ccResidualJacobian J = cfRigResidualJacobian(p, w.zRotationGroups, w.arbitraryPlates);
    return cfUncertaintyWarnings(J, cfParameterCovariance(J));
}

const ccCalibrationWarning* find(const std::vector<ccCalibrationWarning>& warnings, Kind kind) {
    for (const ccCalibrationWarning& w : warnings) {
        if (w.kind == kind) {
            return &w;
        }
    }
    return nullptr;
}

}  // namespace

// Too few residuals: not available, with the counts in words and no number in their place.
// Observations of weight 0 are not residuals.
TEST(RigCovarianceReport, NotAvailableWithTooFewResiduals) {
    // Two views of a 2 x 2 plate: 16 residuals for 20 parameters (14 of the camera, 6 of the
    // arbitrary plate).
    const cctest::MulticameraWorld tiny = world(1, 1, 0.3, 2, 2);
    const ccParameterCovariance c = cfRigParameterCovariance(
        cctest::truthParams(tiny), tiny.zRotationGroups, tiny.arbitraryPlates);
    EXPECT_FALSE(c.available);
    EXPECT_EQ(c.reason, "as many or fewer residuals (16) than parameters (20)");
    EXPECT_TRUE(c.covariance.empty());
    EXPECT_THROW(c.standardDeviation(0), ccInvariantFailure);
    EXPECT_THROW(cfProjectionUncertainty(cctest::truthParams(tiny), c, 0, ccVector<2>(1280, 1024),
                                         100.0, 650.0),
                 ccInvariantFailure);
    EXPECT_TRUE(warningsOf(cctest::truthParams(tiny), tiny).empty());

    // The full data with every observation of the arbitrary plate at weight 0: those rows go,
    // and so do the plate's parameters' information.
    cctest::MulticameraWorld weighted = world(3, 4, 0.3);
    for (ccCrspPairWeighted& o : weighted.arbitraryPlates[0][0]) {
        o.weight(0.0);
    }
    const ccResidualJacobian J = cfRigResidualJacobian(
        cctest::truthParams(weighted), weighted.zRotationGroups, weighted.arbitraryPlates);
    EXPECT_EQ(J.rows, 2u * 108u * 6u);
    EXPECT_EQ(J.views.size(), 6u);
    const ccParameterCovariance zeroWeight = cfParameterCovariance(J);
    ASSERT_TRUE(zeroWeight.available);
    EXPECT_EQ(zeroWeight.rank, zeroWeight.parameterCount - 6);  // the unseen plate's pose
    EXPECT_TRUE(mentions(zeroWeight.unidentifiable, "arbitrary plate 0 tz"));
}

// Weights are inverse variances up to the common factor that the residuals estimate: scaling
// every weight changes s^2, not the covariance.
TEST(RigCovarianceReport, WeightsEnterAsInverseVariances) {
    const cctest::MulticameraWorld w = world(3, 4, 0.3);
    const Params p = calibrated(w);
    cctest::MulticameraWorld scaled = w;
    for (auto& plate : scaled.arbitraryPlates) {
        for (ccCrspPairWeighted& o : plate[0]) {
            o.weight(4.0 * o.weight());
        }
    }
    for (auto& group : scaled.zRotationGroups) {
        for (ccCrspPairWeighted& o : group.first[0]) {
            o.weight(4.0 * o.weight());
        }
    }
    const ccParameterCovariance a =
        cfRigParameterCovariance(p, w.zRotationGroups, w.arbitraryPlates);
    const ccParameterCovariance b =
        cfRigParameterCovariance(p, scaled.zRotationGroups, scaled.arbitraryPlates);
    ASSERT_TRUE(a.available && b.available);
    EXPECT_NEAR(b.residualVariance, 4.0 * a.residualVariance, 1e-9 * a.residualVariance);
    for (size_t i = 0; i < a.parameterCount; ++i) {
        EXPECT_NEAR(b.at(i, i), a.at(i, i), 1e-8 * a.at(i, i)) << a.parameterName(i);
    }
}

// Directions the data cannot fix are reported by the parameters they move: a radial model with
// no distortion has no centre of expansion; fronto-parallel plates that may slide in their plane
// trade the principal point against the camera's position.
TEST(RigCovarianceReport, NamesTheUnidentifiableDirections) {
    struct Case {
        const char* what;
        int zPoses;
        int aPoses;
        bool zeroDistortion;
        std::vector<std::string> involved;
    };
    const std::vector<Case> cases{
        {"no distortion", 3, 4, true, {"camera 0 centerX", "camera 0 centerY"}},
        {"fronto-parallel plates",
         4,
         0,
         false,
         {"camera 0 cx", "camera 0 cy", "camera 0 pose tx", "camera 0 pose ty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cctest::MulticameraWorld w = world(c.zPoses, c.aPoses, 0.3);
        Params p = cctest::truthParams(w);
        if (c.zeroDistortion) {
            std::vector<ccPhysicalAtZEquals1FromImageParams> models =
                p.physicalAtZEquals1FromImageParams();
            models[0].k(0.0);
            p.physicalAtZEquals1FromImageParams(models);
        }
        const ccResidualJacobian J = cfRigResidualJacobian(p, w.zRotationGroups, w.arbitraryPlates);
        const ccParameterCovariance cov = cfParameterCovariance(J);
        ASSERT_TRUE(cov.available) << cov.reason;
        EXPECT_EQ(cov.rank, cov.parameterCount - 2);
        ASSERT_EQ(cov.unidentifiable.size(), 2u);
        for (const std::string& name : c.involved) {
            EXPECT_TRUE(mentions(cov.unidentifiable, name)) << name;
        }
        // The pseudo-inverse leaves the null space out: the directions are in column-scaled
        // parameters (theta_c D_c, D_c the norm of column c of J), so Sigma D v = 0.
        std::vector<double> norm(cov.parameterCount, 0.0);
        for (size_t r = 0; r < J.rows; ++r) {
            for (size_t j = 0; j < J.cols; ++j) {
                norm[j] += J.jacobian[r * J.cols + j] * J.jacobian[r * J.cols + j];
            }
        }
        for (const ccParameterDirection& d : cov.unidentifiable) {
            for (size_t i = 0; i < cov.parameterCount; ++i) {
                double product = 0.0;
                double size = 0.0;
                for (size_t j = 0; j < cov.parameterCount; ++j) {
                    const double term = cov.at(i, j) * std::sqrt(norm[j]) * d.vector[j];
                    product += term;
                    size += std::abs(term) + std::abs(cov.at(i, j) * std::sqrt(norm[j]));
                }
                EXPECT_LE(std::abs(product), 1e-8 * size) << cov.parameterName(i);
            }
        }
        const std::vector<ccCalibrationWarning> warnings = cfUncertaintyWarnings(J, cov);
        const ccCalibrationWarning* weak = find(warnings, Kind::eWeakDirection);
        ASSERT_NE(weak, nullptr);
        EXPECT_NE(weak->message.find("do not determine"), std::string::npos) << weak->message;
        EXPECT_EQ(weak->camera, std::optional<size_t>(0));
    }
}

// The warnings: none on a well-posed calibration; a single tilted view that alone fixes the
// principal point; focal lengths known to only a few per cent under heavy noise.
TEST(RigCovarianceReport, WarnsWhereTheDataFixTheCameraPoorly) {
    const cctest::MulticameraWorld good = world(3, 4, 0.3);
    const std::vector<ccCalibrationWarning> none = warningsOf(calibrated(good), good);
    EXPECT_TRUE(none.empty()) << none.front().message;

    const cctest::MulticameraWorld oneTilted = world(3, 1, 0.3);
    const Params tilted = calibrated(oneTilted);
    const std::vector<ccCalibrationWarning> single = cfRigUncertaintyWarnings(
        tilted, oneTilted.zRotationGroups, oneTilted.arbitraryPlates,
        cfRigParameterCovariance(tilted, oneTilted.zRotationGroups, oneTilted.arbitraryPlates));
    const ccCalibrationWarning* view = find(single, Kind::eSingleViewFixesParameter);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->platePose, std::optional<ccWarningPlatePose>(ccWarningPlatePose{true, 0}));
    EXPECT_GT(view->value, view->threshold);
    EXPECT_NE(view->message.find("arbitrary plate pose 0"), std::string::npos) << view->message;

    const cctest::MulticameraWorld noisy = world(2, 2, 3.0);
    const std::vector<ccCalibrationWarning> rough = warningsOf(cctest::truthParams(noisy), noisy);
    const ccCalibrationWarning* focal = find(rough, Kind::eRelativeUncertainty);
    ASSERT_NE(focal, nullptr);
    EXPECT_GT(focal->value, 0.01);
    EXPECT_NE(focal->message.find("camera 0 fx"), std::string::npos) << focal->message;
}

// The projection map rejects what it cannot draw, and grows towards the image corners, where
// the distortion and the principal point weigh most.
TEST(RigCovarianceReport, ProjectionMapOverTheImage) {
    const cctest::MulticameraWorld w = world(3, 4, 0.3);
    const Params p = calibrated(w);
    const ccParameterCovariance c =
        cfRigParameterCovariance(p, w.zRotationGroups, w.arbitraryPlates);
    const ccVector<2> size(1280, 1024);
    struct Bad {
        size_t camera;
        ccVector<2> size;
        double step;
        double distance;
    };
    for (const Bad& b :
         {Bad{1, size, 100.0, 650.0}, Bad{0, ccVector<2>(0, 1024), 100.0, 650.0},
          Bad{0, size, 0.0, 650.0}, Bad{0, size, 100.0, std::nan("")}, Bad{0, size, 100.0, -1.0}}) {
        EXPECT_THROW(cfProjectionUncertainty(p, c, b.camera, b.size, b.step, b.distance),
                     ccInvariantFailure);
    }
    const ccProjectionUncertainty map = cfProjectionUncertainty(p, c, 0, size, 128.0, 650.0);
    ASSERT_EQ(map.columns, 10u);
    ASSERT_EQ(map.gridRows, 8u);
    ASSERT_EQ(map.ellipses.size(), 80u);
    const ccUncertaintyEllipse& corner = map.ellipses.front();
    const ccUncertaintyEllipse& centre = map.ellipses[4 * 10 + 5];
    EXPECT_EQ(corner.pixel, ccVector<2>(64, 64));
    EXPECT_GT(corner.semiMajor, centre.semiMajor);
    EXPECT_GE(corner.semiMajor, corner.semiMinor);
    EXPECT_GT(centre.semiMinor, 0.0);
    EXPECT_DOUBLE_EQ(map.maxSemiMajor, std::max_element(map.ellipses.begin(), map.ellipses.end(),
                                                        [](const ccUncertaintyEllipse& a,
                                                           const ccUncertaintyEllipse& b) {
                                                            return a.semiMajor < b.semiMajor;
                                                        })
                                           ->semiMajor);
}

// Compressing each view's rows to their triangular factor keeps the covariance, the counts, the
// directions and the warnings (one camera, one tilted view that alone fixes the principal
// point).
TEST(RigCovarianceReport, CompressedViewsKeepTheCovarianceAndTheWarnings) {
    const cctest::MulticameraWorld w = world(3, 1, 0.3);
    const Params p = calibrated(w);
    ccRigCovarianceSettings compress;
    compress.compressViews = true;
    const ccResidualJacobian full = cfRigResidualJacobian(p, w.zRotationGroups, w.arbitraryPlates);
    const ccResidualJacobian small =
        cfRigResidualJacobian(p, w.zRotationGroups, w.arbitraryPlates, compress);
    EXPECT_LT(small.rows * 5, full.rows);
    EXPECT_EQ(small.views.size(), full.views.size());
    const ccParameterCovariance a = cfParameterCovariance(full);
    const ccParameterCovariance b = cfParameterCovariance(small);
    ASSERT_TRUE(a.available && b.available);
    EXPECT_EQ(b.residualCount, a.residualCount);
    EXPECT_EQ(b.rank, a.rank);
    EXPECT_NEAR(b.residualVariance, a.residualVariance, 1e-12 * a.residualVariance);
    for (size_t i = 0; i < a.parameterCount; ++i) {
        for (size_t j = 0; j < a.parameterCount; ++j) {
            EXPECT_NEAR(b.at(i, j), a.at(i, j), 1e-7 * std::sqrt(a.at(i, i) * a.at(j, j)))
                << a.parameterName(i) << " " << a.parameterName(j);
        }
    }
    for (size_t k = 0; k < a.weakest.size(); ++k) {
        EXPECT_NEAR(b.weakest[k].relativeSingularValue, a.weakest[k].relativeSingularValue, 1e-9);
    }
    const std::vector<ccCalibrationWarning> wa = cfUncertaintyWarnings(full, a);
    const std::vector<ccCalibrationWarning> wb = cfUncertaintyWarnings(small, b);
    ASSERT_EQ(wa.size(), wb.size());
    ASSERT_NE(find(wa, Kind::eSingleViewFixesParameter), nullptr);
    for (size_t k = 0; k < wa.size(); ++k) {
        EXPECT_EQ(wb[k].kind, wa[k].kind);
        EXPECT_EQ(wb[k].platePose, wa[k].platePose);
        EXPECT_NEAR(wb[k].value, wa[k].value, 1e-6 * wa[k].value);
    }
}

// The leave-one-view-out growth is that of the covariance recomputed without the view (its
// observations at weight 0): every view reports its largest growth with the threshold at 1.
TEST(RigCovarianceReport, ViewGrowthIsThatOfTheCovarianceWithoutTheView) {
    const cctest::MulticameraWorld w = world(3, 2, 0.3);
    const Params p = calibrated(w);
    const ccResidualJacobian J = cfRigResidualJacobian(p, w.zRotationGroups, w.arbitraryPlates);
    const ccParameterCovariance c = cfParameterCovariance(J);
    ccUncertaintyWarningSettings everyView;
    everyView.viewVarianceGrowth = 1.0;
    std::vector<ccCalibrationWarning> growths;
    for (const ccCalibrationWarning& warning : cfUncertaintyWarnings(J, c, everyView)) {
        if (warning.kind == Kind::eSingleViewFixesParameter) {
            growths.push_back(warning);
        }
    }
    ASSERT_EQ(growths.size(), J.views.size());
    const ccParameterBlock* intrinsics = c.findBlock(ccParameterBlockKind::eIntrinsics, size_t{0});
    for (const ccCalibrationWarning& g : growths) {
        SCOPED_TRACE(g.message);
        cctest::MulticameraWorld without = w;
        std::vector<ccCrspPairWeighted>& list =
            g.platePose->arbitrary ? without.arbitraryPlates[g.platePose->index][0]
                                   : without.zRotationGroups[g.platePose->index].first[0];
        for (ccCrspPairWeighted& o : list) {
            o.weight(0.0);
        }
        const ccParameterCovariance reduced = cfParameterCovariance(
            cfRigResidualJacobian(p, without.zRotationGroups, without.arbitraryPlates));
        ASSERT_TRUE(reduced.available) << reduced.reason;
        double worst = 0.0;
        for (size_t k = intrinsics->start; k < intrinsics->start + intrinsics->size(); ++k) {
            worst = std::max(worst, (reduced.at(k, k) / reduced.residualVariance) /
                                        (c.at(k, k) / c.residualVariance));
        }
        EXPECT_NEAR(g.value, worst, 1e-6 * worst);
    }
}

// A calibration that is not of the data is refused, before anything is computed.
TEST(RigCovarianceReport, RejectsACalibrationOfOtherData) {
    const cctest::MulticameraWorld w = world(3, 4, 0.3);
    const Params truth = cctest::truthParams(w);
    Params fewerPlates = truth;
    std::vector<cc3QuaternionXform> plates = truth.arbitraryCalibrationPlatePoses();
    plates.pop_back();
    fewerPlates.arbitraryCalibrationPlatePoses(plates);
    Params noCameras;
    cctest::MulticameraWorld twoCameraData = w;
    for (auto& group : twoCameraData.zRotationGroups) {
        group.first.push_back(group.first[0]);
    }
    for (auto& plate : twoCameraData.arbitraryPlates) {
        plate.push_back(plate[0]);
    }
    struct Case {
        const char* what;
        const Params* calibration;
        const cctest::MulticameraWorld* data;
    };
    for (const Case& c :
         {Case{"fewer plate poses", &fewerPlates, &w}, Case{"no cameras", &noCameras, &w},
          Case{"data of two cameras", &truth, &twoCameraData}}) {
        EXPECT_THROW(cfRigParameterCovariance(*c.calibration, c.data->zRotationGroups,
                                              c.data->arbitraryPlates),
                     ccInvariantFailure)
            << c.what;
    }
}

// Every camera but the first gets its pose relative to camera 0, whose values are those of the
// calibration (three cameras: the derived blocks are appended while the camera poses are read).
TEST(RigCovarianceReport, RelativePoseOfEveryCamera) {
    cctest::RigOptions options;
    options.cameras = 3;
    options.noisePx = 0.3;
    const cctest::MulticameraWorld w = cctest::makeMulticameraWorld(options);
    const Params truth = cctest::truthParams(w);
    const ccParameterCovariance c =
        cfRigParameterCovariance(truth, w.zRotationGroups, w.arbitraryPlates);
    ASSERT_TRUE(c.available) << c.reason;
    ASSERT_EQ(c.derivedValues.size(), 2u);
    for (size_t k = 1; k < 3; ++k) {
        const ccParameterBlock* relative =
            c.findBlock(ccParameterBlockKind::eRelativeCameraPose, k);
        ASSERT_NE(relative, nullptr);
        for (double sigma : c.standardDeviations(*relative)) {
            EXPECT_TRUE(std::isfinite(sigma) && sigma > 0.0);
        }
        const ccXform<3> expected = w.worldToCamera[k] * w.worldToCamera[0].inverse();
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(c.derivedValues[k - 1][static_cast<size_t>(3 + j)],
                        expected.translation()[j], 1e-9);
        }
    }
}
