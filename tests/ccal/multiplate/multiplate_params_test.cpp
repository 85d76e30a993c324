/*
 * Checks the multiplate parameter record: projection through it, its two error measures, its
 * conversion to a calibration transform and its packing into a vector for the solvers. The error
 * tests take a synthetic rig, shift the record away from the truth and compare the library's sums
 * with ones computed here from single projections. The weighted measure reads plates in kernel
 * form, which KernelPlates builds from the same observations, while the RMS measure reads plain
 * pairs. The packing test sends a record through the vector and back, supplying separately what
 * the vector does not carry: plate heights and quaternion indices.
 */
#include "ccal/multiplate/multiplate_params.h"

#include <gtest/gtest.h>

#include <algorithm>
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
using Model = ccMultiplateModel;

// Plates in the kernel form that the error measure reads (one list per plate).
struct KernelPlates {
    // Entry k of each list holds the pairs of input plate k. The plate heights are not copied, so
    // the error measure takes its poses from the record alone.
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> z;
    ccKernelVector<cstd_vector_vector_ccal_crspPair2D3DWeighted> a;

    // Lets ErrorScene start with empty lists; makeErrorScene() assigns the filled ones once the
    // rig exists.
    KernelPlates() = default;
    KernelPlates(const ccMultiplateZRotationPlatesWeighted& zPlates,
                 const ccMultiplateArbitraryPlatesWeighted& aPlates) {
        // The lambda's explicit reference return type hands over the plate in place. With a plain
        // auto return, each call would copy the plate's pairs.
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
    // Begins as a copy of the rig's truth and is then perturbed, whereas the rig's observations
    // stay as they were.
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
    // Plate 1 is turned by 0.002 and plate 2 by 0.004. Plate 0 keeps its pose, because it defines
    // the world frame, and gets its error from the camera shift below.
    for (size_t k = 1; k < scene.record.calibrationPlatePoses.size(); ++k) {
        cc3ZRotationXform& pose = scene.record.calibrationPlatePoses[k];
        pose.angle(pose.angle() + 0.002 * static_cast<double>(k));
    }
    // The shifts along x are 0.3, 0.6 and 0.9, so the three arbitrary plates do not share one
    // error.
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
    // Sums weight times squared pixel residual, without a root or a division by the number of
    // points. A residual of (0.6, 0.8) with weight 2 adds 2 * (0.36 + 0.64) = 2. Working from the
    // projection keeps the expected values independent of the kernel code under test.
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
    // A depth of exactly zero yields the origin in place of a division by zero.
    EXPECT_EQ(cfImagePositionFromWorldPoint(params, ccVector<3>(3.0, -2.0, 0.0)),
              ccVector<2>(0.0, 0.0));
    // The zero test must not use a tolerance: 3e-300 / 1e-300 is still an ordinary 3, so a point
    // this close to the camera plane has a valid image.
    EXPECT_EQ(cfImagePositionFromWorldPoint(params, ccVector<3>(3e-300, -2e-300, 1e-300)),
              ccVector<2>(3.0, -2.0));
}

TEST(MultiplateRecord, RmsErrorIsZeroForWhatTheRecordReproducesAndNanWithoutData) {
    const cctest::MultiplateRig rig =
        cctest::makeMultiplateRig({.zRotationPlates = 2, .arbitraryPlates = 1});
    // Observations made by the record itself.
    ccMultiplateZRotationPlates zPlates = rig.zRotationPlatesUnweighted();
    ccMultiplateArbitraryPlates aPlates = rig.arbitraryPlatesUnweighted();
    // Replacing the image points by the record's own projections makes the residuals vanish to the
    // last bit, which is why the RMS can be compared with 0.0 exactly.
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
    // Without observations there is no mean, and zero would pass for a perfect fit; NaN keeps the
    // two apart.
    EXPECT_TRUE(std::isnan(cfComputeRMSErrorMultiplateZRotationAndArbitrary({}, {}, rig.truth)));

    // One pixel off on every observation of one plate: the RMS is the share of that plate.
    const size_t n0 = zPlates[0].first.size();
    for (ccMultiplateCrsp& c : zPlates[0].first) {
        // The offset has length 1, since 0.36 + 0.64 = 1, so the squared errors of this plate add
        // up to n0. With equal point counts on the three plates the RMS would be sqrt(1/3), about
        // 0.577.
        c.first = c.first + ccVector<2>(0.6, 0.8);
    }
    const double total = static_cast<double>(n0 + zPlates[1].first.size() + aPlates[0].size());
    EXPECT_NEAR(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zPlates, aPlates, rig.truth),
                std::sqrt(static_cast<double>(n0) / total), 1e-12);

    // There must be a pose for each plate that has data; a record short of one is rejected and the
    // plate is not skipped.
    Params missingPose = rig.truth;
    missingPose.arbitraryCalibrationPlatePoses.clear();
    EXPECT_THROW(cfComputeRMSErrorMultiplateZRotationAndArbitrary(zPlates, aPlates, missingPose),
                 ccInvariantFailure);
}

TEST(MultiplateRecord, WeightedSquaredErrorVisitsTheSelectedPlates) {
    // The expected shares are computed plate by plate first, so that each selection below can be
    // checked against exactly the plates it should visit.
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
    // A selector of -1 selects nothing in its list. With both at -1 all six plates are summed;
    // selecting a plate in one list leaves the other list out. The arbitrary selector is the plain
    // index, while Z-rotation selector 0 means plate 1, so plate 0 has no selector of its own.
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
        // The tolerance is relative to the expected value, so for the last case it is zero and the
        // result must be exactly 0.0.
        EXPECT_NEAR(cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(),
                                                     *scene.kernel.a.get(), c.zSel, c.aSel),
                    c.expected, 1e-9 * c.expected)
            << c.zSel << ", " << c.aSel;
    }
    // With three Z-rotation plates the valid selectors are 0 and 1, as 2 would mean plate 3. For
    // the three arbitrary plates below, 3 is the first index out of range.
    EXPECT_THROW(
        cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(), *scene.kernel.a.get(), 2, -1),
        ccInvariantFailure);
    EXPECT_THROW(
        cfWeightedSquaredErrorMultiplate(r, *scene.kernel.z.get(), *scene.kernel.a.get(), -1, 3),
        ccInvariantFailure);
}

TEST(MultiplateRecord, WeightsScaleTheWeightedErrorButNotTheRms) {
    const ErrorScene scene = makeErrorScene();
    // These are copies, so the scene keeps its own weights for the comparison.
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
    // Doubling holds because the rig's weights are 1: setting them to 2 makes each term twice as
    // large.
    EXPECT_NEAR(twice, 2.0 * once, 1e-12 * once);

    // The RMS error reads unweighted pairs: the weights cannot enter it.
    const double rms = cfComputeRMSErrorMultiplateZRotationAndArbitrary(
        scene.rig.zRotationPlatesUnweighted(), scene.rig.arbitraryPlatesUnweighted(), scene.record);
    // Counts points, not weights, since the RMS divides by the number of observations.
    size_t count = 0;
    for (const auto& plate : zDoubled) {
        count += plate.first.size();
    }
    for (const auto& plate : aDoubled) {
        count += plate.size();
    }
    // With unit weights the weighted sum is the plain sum of squares, so dividing it by the count
    // and taking the root must give the RMS. This ties the two measures to each other.
    EXPECT_NEAR(rms, std::sqrt(once / static_cast<double>(count)), 1e-12 * rms);
}

TEST(MultiplateRecord, ConversionToACalibrationTransformProjectsAlike) {
    for (const cctest::Model model : cctest::libraryModels()) {
        const cctest::MultiplateRig rig =
            cctest::makeMultiplateRig({.model = model, .zRotationPlates = 2});
        cc2XformCalib2 xform;
        cfConvertToXformCalib2(rig.truth, xform);
        // Plate 1 is used because its pose is not the identity, so the points really pass through
        // a plate pose. The first check compares the two projections; the second ties them to the
        // observed image, so that a shared error would show.
        for (const ccCrspPairWeighted& c : rig.zRotationPlates[1].first) {
            const ccVector<3> world = rig.truth.calibrationPlatePoses[1].xform() * c.physical3D();
            const ccVector<2> expected = cfImagePositionFromWorldPoint(rig.truth, world);
            EXPECT_LT((xform.imageFromWorld(world) - expected).length(), 1e-8) << model;
            EXPECT_LT((expected - c.image()).length(), 1e-8) << model;
        }
    }
}

TEST(MultiplateParamVector, PackThenUnpackGivesTheRecordBackWithTheHeights) {
    Params record;
    record.cameraPoseInverse =
        cc3QuaternionXform(cc3Quaternion(0.3, -0.2, 0.9, 0.1), ccVector<3>(5.0, -6.0, 700.0));
    // A stored index that does not hold the largest component: packing is relative to it.
    cc3Quaternion q = record.cameraPoseInverse.quaternion();
    // The value 1.5 exceeds the unit component at index 1, so choosing the index anew by the
    // largest component would not give 1. Unpacking therefore has to be told this index.
    q.setUsingUnitValIndex(1, 0.4, 1.5, -0.2);
    record.cameraPoseInverse.quaternion(q);
    record.calibrationPlatePoses = {cc3ZRotationXform(),
                                    cc3ZRotationXform(0.4, ccVector<3>(1.0, 2.0, 3.0)),
                                    cc3ZRotationXform(-2.5, ccVector<3>(4.0, 5.0, 6.0))};
    cc3Quaternion qa(0.8, 0.1, -0.3, 0.2);
    // The index has to be computed before it is read into indices below, because unpacking relies
    // on the same one as packing.
    qa.computeUnitValIndex();
    cc3Quaternion qb(0.1, 0.2, -0.3, 0.95);
    qb.computeUnitValIndex();
    record.arbitraryCalibrationPlatePoses = {cc3QuaternionXform(qa, ccVector<3>(7.0, 8.0, 9.0)),
                                             cc3QuaternionXform(qb, ccVector<3>(-1.0, 0.5, 2.0))};
    // These differ on purpose from the z values 3 and 6 stored in the poses, to show that
    // unpacking takes z from here and not from the record.
    const std::vector<double> heights = {30.0, -40.0};
    const std::vector<long> indices = {qa.unitValIndex(), qb.unitValIndex()};

    for (const Model model : cctest::libraryModels()) {
        for (const bool uniform : {false, true}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " uniform " << uniform);
            ccPhysicalAtZEquals1FromImageParams m;
            m.distModel(model);
            m.cameraScale(ccPair<double>(1.0e-3, 1.1e-3));
            m.cameraSkew(2e-6);
            m.cameraTranslation(ccVector<2>(-0.6, -0.5));
            m.centerOfExpansion(ccVector<2>(0.01, -0.02));
            // The number of coefficients depends on the model and may be zero. The values 0.1, 0.2
            // and so on are distinct, so a swapped order would be noticed.
            std::vector<double> coefficients(m.lensDistParams().size());
            for (size_t j = 0; j < coefficients.size(); ++j) {
                coefficients[j] = 0.1 * static_cast<double>(j + 1);
            }
            m.lensDistParams(coefficients);
            record.physicalAtZEquals1FromImageParams = m;

            ccNMMatrix x;
            cfMultiplateParamsToVector(record, uniform, x);
            // The layout is built for the same model, scale mode and plate counts as the vector.
            // Its n must match the row count, as solvers address entries through these offsets.
            const ccMultiplateLayout layout(model, uniform, 3, 2);
            ASSERT_EQ(x.rows(), layout.n);
            if (!coefficients.empty()) {
                EXPECT_EQ(x(layout.coefficientOffset(), 0), coefficients[0]);
            }
            Params back;
            cfMultiplateParamsFromVector(x, q.unitValIndex(), indices, heights, model, uniform,
                                         back);

            const ccPhysicalAtZEquals1FromImageParams& b = back.physicalAtZEquals1FromImageParams;
            EXPECT_EQ(b.distModel(), model);
            EXPECT_EQ(b.lensDistParams(), coefficients);
            EXPECT_EQ(b.cameraTranslation(), m.cameraTranslation());
            if (uniform) {
                // Uniform mode has a single scale, the mean of the two: (1.0e-3 + 1.1e-3) / 2 =
                // 1.05e-3. The skew is dropped and returns as zero.
                EXPECT_DOUBLE_EQ(b.cameraScale().first(), 1.05e-3);
                EXPECT_EQ(b.cameraScale().second(), b.cameraScale().first());
                EXPECT_EQ(b.cameraSkew(), 0.0);
            } else {
                EXPECT_EQ(b.cameraScale(), m.cameraScale());
                EXPECT_EQ(b.cameraSkew(), m.cameraSkew());
            }
            // Models without a centre do not read one: it comes back at (0, 0).
            const bool hasCentre =
                model != Defs::eNoDistortion && model != Defs::eRadial2ParamProjection;
            EXPECT_EQ(b.centerOfExpansion(), hasCentre ? m.centerOfExpansion() : ccVector<2>());

            // Rotations are compared as matrices because quaternions that differ by a scale factor
            // describe the same rotation, and packing rescales them.
            const auto sameRotation = [](const cc3QuaternionXform& p, const cc3QuaternionXform& r) {
                const ccMatrix<3> d = p.quaternion().matrix() - r.quaternion().matrix();
                double worst = 0.0;
                // Walks the nine entries row by row: i = 5, for instance, is row 1, column 2.
                for (int i = 0; i < 9; ++i) {
                    worst = std::max(worst, std::fabs(d(i / 3, i % 3)));
                }
                return worst;
            };
            EXPECT_LT(sameRotation(back.cameraPoseInverse, record.cameraPoseInverse), 1e-15);
            EXPECT_EQ(back.cameraPoseInverse.translation(), record.cameraPoseInverse.translation());
            ASSERT_EQ(back.calibrationPlatePoses.size(), 3u);
            // The pose of plate 0 is not a free parameter, so it comes back as the exact identity.
            EXPECT_EQ(back.calibrationPlatePoses[0], cc3ZRotationXform());
            for (size_t k = 1; k < 3; ++k) {
                const cc3ZRotationXform& p = back.calibrationPlatePoses[k];
                EXPECT_NEAR(p.angle(), record.calibrationPlatePoses[k].angle(), 1e-15);
                EXPECT_EQ(p.translation().x(), record.calibrationPlatePoses[k].translation().x());
                EXPECT_EQ(p.translation().y(), record.calibrationPlatePoses[k].translation().y());
                // Heights start at plate 1, hence k - 1: plate 1 gets 30 and plate 2 gets -40.
                EXPECT_EQ(p.translation().z(), heights[k - 1]);
            }
            ASSERT_EQ(back.arbitraryCalibrationPlatePoses.size(), 2u);
            for (size_t a = 0; a < 2; ++a) {
                EXPECT_LT(sameRotation(back.arbitraryCalibrationPlatePoses[a],
                                       record.arbitraryCalibrationPlatePoses[a]),
                          1e-15);
                EXPECT_EQ(back.arbitraryCalibrationPlatePoses[a].translation(),
                          record.arbitraryCalibrationPlatePoses[a].translation());
            }
        }
    }

    ccNMMatrix x;
    // The record still holds the intrinsics of the last model in the loop, so the call below asks
    // the record for its model.
    cfMultiplateParamsToVector(record, false, x);
    Params untouched;
    // Two plates follow plate 0 but one height is given. The mismatch must be found before
    // anything is written, which the comparison with a default record confirms.
    EXPECT_THROW(cfMultiplateParamsFromVector(x, 0, indices, {30.0},
                                              record.physicalAtZEquals1FromImageParams.distModel(),
                                              false, untouched),
                 ccInvariantFailure);
    EXPECT_EQ(untouched, Params());
}

}  // namespace
