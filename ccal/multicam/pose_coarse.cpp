/*
 * Estimates a starting pose for every camera and plate by propagating from view to view. The
 * camera with the most correspondences in Z-rotation group 0 is fitted to that group, which fixes
 * the world frame; repeated passes then place groups through placed cameras and cameras through
 * placed groups. One Linking value holds all progress, and its flags tell which poses are
 * meaningful. The passes end when one places nothing new, and anything still unplaced makes the
 * call throw. The caller's result is assigned only once a complete set of poses has been
 * assembled.
 */
#include "ccal/multicam/pose_coarse.h"

#include <cstddef>
#include <utility>

#include "ccal/multicam/pose_input_checks.h"
#include "ccal/multicamera_errors.h"
#include "ccal/platerig/work_estimates.h"
#include "platform/base/exception.h"
#include "platform/core/calib2.h"
#include "platform/core/progress.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

namespace {

using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Pairs = std::vector<ccMulticameraCrsp>;

// A camera links to a group it sees (or a group to a camera) only through a view with at least
// this many correspondences.
constexpr size_t kMinLinkCorrespondences = 9;

// Gives every pair weight 1, since the pose fit takes weighted pairs.
std::vector<ccCrspPairWeighted> weighted(const Pairs& list) {
    std::vector<ccCrspPairWeighted> out;
    out.reserve(list.size());
    for (const ccMulticameraCrsp& c : list) {
        out.emplace_back(c.first, c.second, 1.0);
    }
    return out;
}

// The plate -> camera fit of one view.
ccXform<3> fitView(const cc2XformCalib2& calibration, const Pairs& list) {
    // Reported before the fit, so an attempt that throws counts as work too, and so does each
    // retry in a later pass.
    cfProgressReportWork(static_cast<double>(list.size()));
    return calibration.extrinsicXform(weighted(list));
}

// The state of the propagation: what is placed, and where.
struct Linking {
    // Entry i holds camera i's intrinsics throughout; its extrinsic part is the world -> camera
    // pose, meaningful only once cameraKnown[i] is set.
    std::vector<cc2XformCalib2> calibrations;
    std::vector<bool> cameraKnown;
    std::vector<bool> zKnown;
    std::vector<bool> aKnown;
    // Both pose lists map plate -> world and hold default values until the matching flag is set.
    std::vector<cc3ZRotationXform> zPoses;
    std::vector<cc3QuaternionXform> aPoses;
};

// Camera i's correspondence count in Z-rotation group 0 decides the reference camera: the most
// correspondences, a later camera only with strictly more.
size_t referenceCamera(const ccMulticameraZRotationGroups& zRotationGroups) {
    const std::vector<Pairs>& lists = zRotationGroups[0].first;
    // The list count stands for "none found". Counts of 12, 30 and 30 pick camera 1, and counts
    // that are all zero end in the throw below.
    size_t best = lists.size();
    size_t bestCount = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].size() >= 1 && lists[i].size() > bestCount) {
            best = i;
            bestCount = lists[i].size();
        }
    }
    if (best == lists.size()) {
        throw ccInvariantFailure(L"no camera has a correspondence in Z-rotation group 0");
    }
    return best;
}

}  // namespace

void cfCameraPoseMulticameraCoarse(
    const std::vector<ccPhysicalAtZEquals1FromImageParams>& intrinsics,
    const ccMulticameraZRotationGroups& zRotationGroups,
    const ccMulticameraArbitraryPlates& arbitraryGroups, Params& result) {
    // Comes before the code below, which reads group 0, indexes every group by camera and divides
    // by n without further tests.
    cfRequireRigPoseInputs(intrinsics, zRotationGroups, arbitraryGroups);
    const size_t n = intrinsics.size();
    const size_t nZ = zRotationGroups.size();
    const size_t nA = arbitraryGroups.size();

    Linking state;
    for (const ccPhysicalAtZEquals1FromImageParams& model : intrinsics) {
        state.calibrations.emplace_back(model.computeParamsIntrinsic(), ccCalib2ParamsExtrinsic());
    }
    state.cameraKnown.assign(n, false);
    state.zKnown.assign(nZ, false);
    state.aKnown.assign(nA, false);
    // The zero angle and translation are final for group 0: it is marked known without its pose
    // being written, which makes its plate frame the world frame.
    state.zPoses.assign(nZ, cc3ZRotationXform(0.0, ccVector<3>(0.0, 0.0, 0.0)));
    state.aPoses.assign(nA, cc3QuaternionXform());

    // Runs ahead of the estimate-only return, so a rig without correspondences in group 0 throws
    // there too.
    const size_t ref = referenceCamera(zRotationGroups);

    // Its progress is that of the views fitted.
    ccProgressTrackerBlock block(kCoarsePoseEvaluations, ccProgressEstimateKind::eExpected);
    // An estimate-only run fits nothing. It reports the mean observation count per camera, for
    // example 200 for 600 observations and 3 cameras, and returns default poses in the right
    // numbers.
    if (block.estimateOnly()) {
        block.reportWork(
            (cfObservationCount(zRotationGroups) + cfObservationCount(arbitraryGroups)) /
            static_cast<double>(n));
        Params shaped;
        shaped.physicalAtZEquals1FromImageParams(intrinsics);
        shaped.cameraPoseInverses(std::vector<cc3QuaternionXform>(n));
        shaped.calibrationPlatePoses(state.zPoses);
        shaped.arbitraryCalibrationPlatePoses(state.aPoses);
        result = std::move(shaped);
        return;
    }

    // The reference camera's view of group 0 defines the world frame; its failure is the
    // caller's.
    state.calibrations[ref].extrinsicXform(
        fitView(state.calibrations[ref], zRotationGroups[0].first[ref]));
    state.cameraKnown[ref] = true;
    state.zKnown[0] = true;

    // One attempt to place a group from the reference camera, or a camera or group through a
    // view of a placed one. A ccException drops the attempt for this pass.
    const auto attempt = [](auto&& step) {
        // Only ccException is absorbed; any other exception leaves the function. Each step sets
        // its known flag last, so a throw leaves the item unplaced and open to another try.
        try {
            step();
            return true;
        } catch (const ccException&) {
            return false;
        }
    };

    bool linkedSomething = true;
    // Terminates because every success sets a flag that is never cleared. With 3 cameras, 4 groups
    // and 2 arbitrary plates at most 2 + 3 + 2 = 7 items remain to be placed, so there are at most
    // 7 such passes and one that places nothing.
    while (linkedSomething) {
        linkedSomething = false;
        // Maps reference camera -> world. The reference pose does not change after its first fit,
        // because a placed camera is never placed again.
        const ccXform<3> refInverse = state.calibrations[ref].extrinsicXform().inverse();

        for (size_t g = 0; g < nZ; ++g) {
            if (state.zKnown[g]) {
                continue;
            }
            // The |= evaluates its right side even when the flag is already true, so every
            // unplaced group is tried in each pass; a short-circuiting || would stop after the
            // first success. No minimum count applies to the reference camera here.
            linkedSomething |= attempt([&] {
                const ccXform<3> X =
                    fitView(state.calibrations[ref], zRotationGroups[g].first[ref]);
                // X maps plate -> reference camera, so the product maps plate -> world.
                state.zPoses[g] = cc3ZRotationXform(refInverse * X);
                state.zKnown[g] = true;
            });
        }
        for (size_t a = 0; a < nA; ++a) {
            if (state.aKnown[a]) {
                continue;
            }
            linkedSomething |= attempt([&] {
                const ccXform<3> X = fitView(state.calibrations[ref], arbitraryGroups[a][ref]);
                state.aPoses[a] = cc3QuaternionXform(refInverse * X);
                state.aKnown[a] = true;
            });
        }

        for (size_t i = 0; i < n; ++i) {
            cc2XformCalib2& calibration = state.calibrations[i];
            // Places the group through camera i, or camera i through the group, whichever of
            // the two is not placed yet.
            const auto link = [&](const Pairs& list, bool groupKnown, auto&& groupPose,
                                  auto&& placeGroup) {
                // Equal flags mean either that both are placed and nothing is left to do, or that
                // neither is and there is nothing to start from. A view with 8 correspondences is
                // skipped, one with 9 is tried.
                if (state.cameraKnown[i] == groupKnown || list.size() < kMinLinkCorrespondences) {
                    return false;
                }
                return attempt([&] {
                    const ccXform<3> X = fitView(calibration, list);
                    if (state.cameraKnown[i]) {
                        // Camera -> world times plate -> camera gives plate -> world.
                        placeGroup(calibration.extrinsicXform().inverse() * X);
                    } else {
                        // World -> plate followed by plate -> camera gives the world -> camera
                        // pose.
                        calibration.extrinsicXform(X * groupPose().inverse());
                        state.cameraKnown[i] = true;
                    }
                });
            };
            // Placements take effect at once. If camera 1 is unplaced and only group 2 of groups 1
            // to 3 is placed, group 2 can place the camera and group 3 can follow in the same
            // loop, while group 1 waits for the next pass.
            for (size_t g = 0; g < nZ; ++g) {
                linkedSomething |= link(
                    zRotationGroups[g].first[i], state.zKnown[g],
                    [&] { return state.zPoses[g].xform(); },
                    [&](const ccXform<3>& plateToWorld) {
                        state.zPoses[g] = cc3ZRotationXform(plateToWorld);
                        state.zKnown[g] = true;
                    });
            }
            for (size_t a = 0; a < nA; ++a) {
                linkedSomething |= link(
                    arbitraryGroups[a][i], state.aKnown[a], [&] { return state.aPoses[a].xform(); },
                    [&](const ccXform<3>& plateToWorld) {
                        state.aPoses[a] = cc3QuaternionXform(plateToWorld);
                        state.aKnown[a] = true;
                    });
            }
        }
    }

    const auto allKnown = [](const std::vector<bool>& known) {
        for (bool k : known) {
            if (!k) {
                return false;
            }
        }
        return true;
    };
    // Reached when a camera or plate has no usable chain of views back to the reference camera, or
    // when its fits kept throwing.
    if (!allKnown(state.cameraKnown) || !allKnown(state.zKnown) || !allKnown(state.aKnown)) {
        throw cc_MulticameraCalibrationDefs::BadParams(L"calib not set");
    }

    std::vector<cc3QuaternionXform> cameras;
    cameras.reserve(n);
    for (const cc2XformCalib2& calibration : state.calibrations) {
        cameras.emplace_back(calibration.extrinsicXform());
    }
    // The intrinsics are passed through unchanged; only poses are estimated here.
    Params estimate;
    estimate.physicalAtZEquals1FromImageParams(intrinsics);
    estimate.cameraPoseInverses(cameras);
    estimate.calibrationPlatePoses(state.zPoses);
    estimate.arbitraryCalibrationPlatePoses(state.aPoses);
    result = std::move(estimate);
}
