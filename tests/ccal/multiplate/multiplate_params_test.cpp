#include "ccal/multiplate/multiplate_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/multiplate/multiplate_solvers.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/exception.h"
#include "platform/core/kernel_vector.h"
#include "support/multiplate_world.h"

namespace {

using Params = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Plates in the kernel form that the error measure reads (one list per plate).
struct KernelPlates {
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> z;
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> a;

    KernelPlates() = default;
    KernelPlates(const ccMultiplateZRotationPlatesWeighted& zPlates,
                 const ccMultiplateArbitraryPlatesWeighted& aPlates) {
        cfFillPlateKernel(
            z.get(), zPlates.size(), [&](size_t k) -> const auto& { return zPlates[k].first; });
        cfFillPlateKernel(
            a.get(), aPlates.size(), [&](size_t k) -> const auto& { return aPlates[k]; });
    }
};

// A rig whose record is off the truth by a different amount on every plate, so that each plate
// contributes its own share of the image error.
struct ErrorScene {
    cctest::MultiplateRig rig;
    Params record;
    KernelPlates kernel;
};

ErrorScene makeErrorScene() {
    cctest::MultiplateRigOptions options;
    options.model = Defs::eRadial1Param;
    options.zRotationPlates = 3;
    options.arbitraryPlates = 3;
    ErrorScene scene{cctest::makeMultiplateRig(options), {}, {}};
    scene.record = scene.rig.truth;
    for (size_t k = 1; k < scene.record.calibrationPlatePoses.size(); ++k) {
        cc3ZRotationXform& pose = scene.record.calibrationPlatePoses[k];
        pose.angle(pose.angle() + 0.002 * static_cast<double>(k));
    }
    for (size_t a = 0; a < scene.record.arbitraryCalibrationPlatePoses.size(); ++a) {
        cc3QuaternionXform& pose = scene.record.arbitraryCalibrationPlatePoses[a];
        pose.translation(pose.translation() + ccVector<3>(0.3 * static_cast<double>(a + 1), 0, 0));
    }
    // Plate 0 too: the camera block sees it.
    scene.record.cameraPoseInverse.translation(scene.record.cameraPoseInverse.translation() +
                                               ccVector<3>(0.0, 0.2, 0.0));
    scene.kernel = KernelPlates(scene.rig.zRotationPlates, scene.rig.arbitraryPlates);
    return scene;
}

// The weighted squared error of one plate, summed here from the projection.
double plateError(const Params& record, const std::vector<ccCrspPairWeighted>& plate,
                  const ccXform<3>& plateToWorld) {
    double sum = 0.0;
    for (const ccCrspPairWeighted& c : plate) {
        const ccVector<2> e =
            c.image() - cfImagePositionFromWorldPoint(record, plateToWorld * c.physical3D());
        sum += c.weight() * e.squaredLength();
    }
    return sum;
}

TEST(MultiplateRecord, DefaultIsTheIdentityCameraWithoutPlates) {
    const Params params;
    EXPECT_EQ(params.physicalAtZEquals1FromImageParams, ccPhysicalAtZEquals1FromImageParams());
    EXPECT_EQ(params.physicalAtZEquals1FromImageParams.distModel(), Defs::eRadial1Param);
    EXPECT_EQ(params.cameraPoseInverse, cc3QuaternionXform());
    EXPECT_EQ(params.cameraPoseInverse.quaternion().unitValIndex(), 0);
    EXPECT_TRUE(params.calibrationPlatePoses.empty());
    EXPECT_TRUE(params.arbitraryCalibrationPlatePoses.empty());
}

TEST(MultiplateRecord, ProjectionAtZeroDepthIsTheOriginButTinyDepthsProject) {
    Params params;  // identity camera and identity intrinsics: the image is (X/Z, Y/Z)
    EXPECT_EQ(cfImagePositionFromWorldPoint(params, ccVector<3>(3.0, -2.0, 0.0)),
              ccVector<2>(0.0, 0.0));
    EXPECT_EQ(cfImagePositionFromWorldPoint(params, ccVector<3>(3e-300, -2e-300, 1e-300)),
              ccVector<2>(3.0, -2.0));
}

TEST(MultiplateRecord, RmsErrorIsZeroForWhatTheRecordReproducesAndNanWithoutData) {
    const cctest::MultiplateRig rig =
        cctest::makeMultiplateRig({.zRotationPlates = 2, .arbitraryPlates = 1});
    // Observations made by the record itself.
    ccMultiplateZRotationPlates zPlates = rig.zRotationPlatesUnweighted();
    ccMultiplateArbitraryPlates aPlates = rig.arbitraryPlatesUnweighted();
    for (size_t k = 0; k < zPlates.size(); ++k) {
        for (ccMultiplateCrsp& c : zPlates[k].first) {
            c.first = cfImagePositionFromWorldPoint(
                rig.truth, rig.truth.calibrationPlatePoses[k].xform() * c.second);
        }
    }
    for (ccMultiplateCrsp& c : aPlates[0]) {
        c.first = cfImagePositionFromWorldPoint(
            rig.truth, rig.truth.arbitraryCalibrationPlatePoses[0].xform() * c.second);
    }
    EXPECT_EQ(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zPlates, aPlates, rig.truth), 0.0);
    EXPECT_TRUE(std::isnan(cfComputeRMSErrorMultiplateZRotationAndArbitrary({}, {}, rig.truth)));

    // One pixel off on every observation of one plate: the RMS is the share of that plate.
    const size_t n0 = zPlates[0].first.size();
    for (ccMultiplateCrsp& c : zPlates[0].first) {
        c.first = c.first + ccVector<2>(0.6, 0.8);
    }
    const double total = static_cast<double>(n0 + zPlates[1].first.size() + aPlates[0].size());
    EXPECT_NEAR(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zPlates, aPlates, rig.truth),
                std::sqrt(static_cast<double>(n0) / total), 1e-12);

    Params missingPose = rig.truth;
    missingPose.arbitraryCalibrationPlatePoses.clear();
    EXPECT_THROW(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zPlates, aPlates, missingPose),
                 ccInvariantFailure);
}

TEST(MultiplateRecord, WeightedSquaredErrorVisitsTheSelectedPlates) {
    const ErrorScene scene = makeErrorScene();
    const Params& r = scene.record;
    std::vector<double> z;
    for (size_t k = 0; k < 3; ++k) {
        z.push_back(
            plateError(r, scene.rig.zRotationPlates[k].first, r.calibrationPlatePoses[k].xform()));
    }
    std::vector<double> a;
    for (size_t k = 0; k < 3; ++k) {
        a.push_back(plateError(r, scene.rig.arbitraryPlates[k],
                               r.arbitraryCalibrationPlatePoses[k].xform()));
    }
    for (double share : z) {
        ASSERT_GT(share, 1.0);  // every plate carries an error of its own
    }
    const struct {
        int zSel;
        int aSel;
        double expected;
    } cases[] = {
        {-1, -1, z[0] + z[1] + z[2] + a[0] + a[1] + a[2]},
        {0, -1, z[1]},  // the selection counts from plate 1
        {1, -1, z[2]},
        {-1, 0, a[0]},
        {-1, 2, a[2]},
        {0, 1, 0.0},  // both selected: neither list is visited
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(),
                                                     *scene.kernel.a.get(), c.zSel, c.aSel),
                    c.expected, 1e-9 * c.expected)
            << c.zSel << ", " << c.aSel;
    }
    EXPECT_THROW(
        cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(), *scene.kernel.a.get(), 2, -1),
        ccInvariantFailure);
    EXPECT_THROW(
        cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(), *scene.kernel.a.get(), -1, 3),
        ccInvariantFailure);
}

TEST(MultiplateRecord, WeightsScaleTheWeightedErrorButNotTheRms) {
    const ErrorScene scene = makeErrorScene();
    ccMultiplateZRotationPlatesWeighted zDoubled = scene.rig.zRotationPlates;
    ccMultiplateArbitraryPlatesWeighted aDoubled = scene.rig.arbitraryPlates;
    for (auto& plate : zDoubled) {
        for (ccCrspPairWeighted& c : plate.first) {
            c.weight(2.0);
        }
    }
    for (auto& plate : aDoubled) {
        for (ccCrspPairWeighted& c : plate) {
            c.weight(2.0);
        }
    }
    const KernelPlates doubled(zDoubled, aDoubled);
    const double once = cfWeightedSquaredErrorMultiplate(scene.record, *scene.kernel.z.get(),
                                                         *scene.kernel.a.get(), -1, -1);
    const double twice =
        cfWeightedSquaredErrorMultiplate(scene.record, *doubled.z.get(), *doubled.a.get(), -1, -1);
    EXPECT_NEAR(twice, 2.0 * once, 1e-12 * once);

    // The RMS error reads unweighted pairs: the weights cannot enter it.
    const double rms = cfComputeRMSErrorMultiplateZRotationAndArbitrary(
        scene.rig.zRotationPlatesUnweighted(), scene.rig.arbitraryPlatesUnweighted(), scene.record);
    size_t count = 0;
    for (const auto& plate : zDoubled) {
        count += plate.first.size();
    }
    for (const auto& plate : aDoubled) {
        count += plate.size();
    }
    EXPECT_NEAR(rms, std::sqrt(once / static_cast<double>(count)), 1e-12 * rms);
}

TEST(MultiplateRecord, ConversionToACalibrationTransformProjectsAlike) {
    for (const cctest::Model model : cctest::libraryModels()) {
        const cctest::MultiplateRig rig =
            cctest::makeMultiplateRig({.model = model, .zRotationPlates = 2});
        cc2XformCalib2 xform;
        cfConvertToXformCalib2(rig.truth, xform);
        for (const ccCrspPairWeighted& c : rig.zRotationPlates[1].first) {
            const ccVector<3> world = rig.truth.calibrationPlatePoses[1].xform() * c.physical3D();
            const ccVector<2> expected = cfImagePositionFromWorldPoint(rig.truth, world);
            EXPECT_LT((xform.imageFromWorld(world) - expected).length(), 1e-8) << model;
            EXPECT_LT((expected - c.image()).length(), 1e-8) << model;
        }
    }
}

}  // namespace
