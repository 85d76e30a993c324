/*
 * Builds the starting estimate for a joint multicamera refinement by calibrating each camera alone
 * and merging the results. A camera calibrated alone can have its poses in its own world frame, so
 * cameras are brought into one frame by comparing their poses of a plate that both fitted. For two
 * distortion models, weaker single-camera results may first be replaced by a fit started from the
 * camera with the smallest error. The merged result takes intrinsics and camera pose from each
 * record, and each plate pose from the camera with the most points on it. The order is fixed:
 * reseed, link, merge.
 */
#include "ccal/multicam/coarse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ccal/multiplate/multiplate_coarse.h"
#include "ccal/multiplate/multiplate_params.h"
#include "ccal/multiplate/multiplate_refine.h"
#include "platform/base/exception.h"
#include "platform/core/compute_pose.h"
#include "platform/core/ptr_handle.h"
#include "platform/kernel/progress.h"

namespace {

using Record = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;
using Defs = cc2XformCalib2Defs;

// Plate 0 with at least this many points places a camera in the world frame directly.
constexpr size_t kMinReferencePoints = 9;
// A camera's own calibration is refined, and its estimate of a plate pose is a real fit rather
// than a placeholder, from this many points on.
constexpr size_t kMinFitPoints = 10;

// One camera's own view of the data.
struct CameraData {
    // Index g here matches calibrationPlatePoses[g] of the camera's record, and index a of
    // arbitrary matches arbitraryCalibrationPlatePoses[a]. A plate the camera does not see stays
    // in the list with zero points to keep the indices aligned.
    ccMultiplateZRotationPlates zRotation;
    ccMultiplateArbitraryPlates arbitrary;
    size_t zCount(size_t g) const { return zRotation[g].first.size(); }
    size_t aCount(size_t a) const { return arbitrary[a].size(); }
};

// A plate pose estimated by a camera, as the transform from the plate to that camera's world.
cc3QuaternionXform asQuaternionXform(const cc3ZRotationXform& pose) {
    return cc3QuaternionXform(pose.xform());
}
cc3QuaternionXform asQuaternionXform(const cc3QuaternionXform& pose) {
    return cc3QuaternionXform(pose.xform());
}

ccPtrHandle_const<cc2XformCalib2> makeCalibrationHandle(const cc2XformCalib2& calibration) {
    return ccPtrHandle_const<cc2XformCalib2>(new cc2XformCalib2(calibration));
}

bool reseedsModel(Defs::ccCalib2DistortionModel model) {
    return model == Defs::eSinTan || model == Defs::eLensDistData;
}

// Re-seeds every camera but the best from the best camera's intrinsics.
void reseedFromBest(const std::vector<CameraData>& cameras, const std::vector<double>& rms,
                    std::vector<Record>& records) {
    const size_t N = cameras.size();
    // best == N stands for no usable camera. The comparison is strict, so a NaN or infinite error
    // is never chosen and the first camera wins a tie.
    size_t best = N;
    double bestRms = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < N; ++i) {
        if (rms[i] < bestRms) {
            bestRms = rms[i];
            best = i;
        }
    }
    if (best == N) {
        return;
    }
    // A reference is enough, because the loop skips best and so never writes to this record.
    const Record& b = records[best];
    for (size_t j = 0; j < N; ++j) {
        if (j == best) {
            continue;
        }
        // Camera j's image points against world points in camera b's world frame.
        std::vector<ccMulticameraCrsp> shared;
        // Both cameras need 10 points on a plate: with 9 in one and 40 in the other it contributes
        // nothing, since a pose from so few points may be a placeholder.
        for (size_t g = 0; g < cameras[j].zRotation.size(); ++g) {
            if (cameras[j].zCount(g) < kMinFitPoints || cameras[best].zCount(g) < kMinFitPoints) {
                continue;
            }
            // The best camera's pose takes plate points into its world frame, so points from
            // different plates can enter one pose fit.
            const ccXform<3> Tb = b.calibrationPlatePoses[g].xform();
            for (const ccMultiplateCrsp& c : cameras[j].zRotation[g].first) {
                shared.emplace_back(c.first, Tb * c.second);
            }
        }
        for (size_t a = 0; a < cameras[j].arbitrary.size(); ++a) {
            if (cameras[j].aCount(a) < kMinFitPoints || cameras[best].aCount(a) < kMinFitPoints) {
                continue;
            }
            const ccXform<3> Tb = b.arbitraryCalibrationPlatePoses[a].xform();
            for (const ccMultiplateCrsp& c : cameras[j].arbitrary[a]) {
                shared.emplace_back(c.first, Tb * c.second);
            }
        }
        // Without a common plate there is nothing to place camera j by, so it keeps its own
        // estimate.
        if (shared.empty()) {
            continue;
        }
        const ccXform<3> pose =
            cfComputeCameraPoseFromCorrespondences(b.physicalAtZEquals1FromImageParams, shared);
        // Intrinsics and plate poses come from b, and the camera pose alone is replaced. It was
        // computed in b's world frame, so it agrees with the copied plate poses.
        Record start = b;
        start.cameraPoseInverse = cc3QuaternionXform(pose);
        Record candidate;
        cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
            cameras[j].zRotation, cameras[j].arbitrary, start, false, candidate);
        // Measured on camera j's own observations, like rms[j], so the two errors can be compared.
        const double e = cfComputeRMSErrorMultiplateZRotationAndArbitrary(
            cameras[j].zRotation, cameras[j].arbitrary, candidate);
        if (cfReseededCalibrationReplaces(rms[j], e)) {
            records[j] = std::move(candidate);
        }
    }
}

// Re-expresses camera u's record in the common world frame: X is u's estimate of a shared plate
// pose, Y the linked camera's estimate of the same pose.
void moveIntoWorld(Record& record, const cc3QuaternionXform& X, const cc3QuaternionXform& Y) {
    // D maps camera u's world frame to the common one.
    const cc3QuaternionXform D = Y * X.inverse();
    // cameraPoseInverse maps world to camera, so the new value applies D.inverse() first and then
    // the old one. In one dimension, with the shared plate at X = 5 and Y = 2, D shifts by -3, and
    // another plate at 9 in camera u's world ends up at 6.
    record.cameraPoseInverse = (D * record.cameraPoseInverse.inverse()).inverse();
    for (cc3ZRotationXform& pose : record.calibrationPlatePoses) {
        pose = cc3ZRotationXform((D * asQuaternionXform(pose)).xform());
    }
    for (cc3QuaternionXform& pose : record.arbitraryCalibrationPlatePoses) {
        pose = D * asQuaternionXform(pose);
    }
}

// Brings the records into one world frame in a single pass. Cameras with 9 or more points on group
// 0 count as being in it already; another camera is moved by the plate pose with the largest
// overlap with a camera linked so far.
void linkCameras(const std::vector<CameraData>& cameras, std::vector<Record>& records) {
    const size_t N = cameras.size();
    std::vector<bool> linked(N, false);
    for (size_t i = 0; i < N; ++i) {
        linked[i] = cameras[i].zCount(0) >= kMinReferencePoints;
    }
    if (std::find(linked.begin(), linked.end(), true) == linked.end()) {
        throw ccInvariantFailure(L"no camera has 9 or more points on Z-rotation pose 0");
    }
    // The overlap of two cameras on a plate pose: only poses that both fit from their own
    // points count.
    const auto overlap = [](size_t a, size_t b) {
        // Counts of 12 and 30 give 12; counts of 9 and 30 give 0, which the search below treats as
        // no link.
        return a >= kMinFitPoints && b >= kMinFitPoints ? std::min(a, b) : size_t{0};
    };
    for (size_t u = 0; u < N; ++u) {
        if (linked[u]) {
            continue;
        }
        size_t best = 0;
        cc3QuaternionXform X;
        cc3QuaternionXform Y;
        for (size_t l = 0; l < N; ++l) {
            if (!linked[l]) {
                continue;
            }
            // Starts at 1 because an unlinked camera has fewer than 9 points on group 0, so the
            // overlap there would be 0.
            for (size_t g = 1; g < cameras[u].zRotation.size(); ++g) {
                const size_t ov = overlap(cameras[u].zCount(g), cameras[l].zCount(g));
                if (ov > best) {
                    best = ov;
                    // X and Y must describe the same plate, or D in moveIntoWorld would not be a
                    // change of frame.
                    X = asQuaternionXform(records[u].calibrationPlatePoses[g]);
                    Y = asQuaternionXform(records[l].calibrationPlatePoses[g]);
                }
            }
            for (size_t a = 0; a < cameras[u].arbitrary.size(); ++a) {
                const size_t ov = overlap(cameras[u].aCount(a), cameras[l].aCount(a));
                if (ov > best) {
                    best = ov;
                    X = asQuaternionXform(records[u].arbitraryCalibrationPlatePoses[a]);
                    Y = asQuaternionXform(records[l].arbitraryCalibrationPlatePoses[a]);
                }
            }
        }
        if (best == 0) {
            continue;
        }
        // The move comes before the mark: cameras later in the pass read this record's poses as Y
        // and need them in the common frame.
        moveIntoWorld(records[u], X, Y);
        linked[u] = true;
    }
    for (size_t u = 0; u < N; ++u) {
        if (!linked[u]) {
            throw ccInvariantFailure(L"camera " + std::to_wstring(u) +
                                     L" shares no plate pose of more than 9 points with the "
                                     L"cameras linked into the world frame");
        }
    }
}

}  // namespace

// A tie keeps the current calibration: errors 0.8 and 0.3 replace it, 0.3 and 0.3 do not.
bool cfReseededCalibrationReplaces(double current, double candidate) {
    // A finite error beats a NaN one (a comparison with NaN is false both ways).
    return current > candidate || (std::isnan(current) && !std::isnan(candidate));
}

ccXform<3> cfComputeCameraPoseFromCorrespondences(
    const ccPhysicalAtZEquals1FromImageParams& intrinsics,
    const std::vector<ccMulticameraCrsp>& correspondences) {
    // The extrinsic part stays at its default, because the pose is what is solved for.
    const cc2XformCalib2 calibration(intrinsics.computeParamsIntrinsic(),
                                     ccCalib2ParamsExtrinsic());
    // One outer element for the single calibration; image point k must stay paired with world
    // point k.
    std::vector<std::vector<ccVector<2>>> images(1);
    std::vector<std::vector<ccVector<3>>> points(1);
    images[0].reserve(correspondences.size());
    points[0].reserve(correspondences.size());
    for (const ccMulticameraCrsp& c : correspondences) {
        images[0].push_back(c.first);
        points[0].push_back(c.second);
    }
    const std::vector<ccPtrHandle_const<cc2XformCalib2>> calibs{makeCalibrationHandle(calibration)};
    cc3DComputePoseResult result;
    cf3DComputePose(images, calibs, points, cc3DComputePoseParams(), result);
    return result.pose();
}

void cfCalibrateMultiplateMulticameraCoarse(Defs::ccCalib2DistortionModel model,
                                            const ccMulticameraZRotationGroups& zRotationGroups,
                                            const ccMulticameraArbitraryPlates& arbitraryPlates,
                                            Params& out) {
    int32_t estimateOnly = 0;
    cfThrowExceptionOnFailure(cstd_progressGetThreadDoEstimateOnly(&estimateOnly));
    const size_t N = zRotationGroups.empty()
                         ? (arbitraryPlates.empty() ? 0 : arbitraryPlates[0].size())
                         : zRotationGroups[0].first.size();
    const size_t nZ = zRotationGroups.size();
    const size_t nA = arbitraryPlates.size();
    // Later code reads group 0 of each camera, so input without a group has to stop here.
    if (nZ == 0 || N == 0) {
        throw ccInvariantFailure(L"the coarse estimate needs a Z-rotation group and a camera");
    }

    std::vector<CameraData> cameras(N);
    std::vector<Record> records(N);
    std::vector<double> rms(N, 0.0);
    for (size_t i = 0; i < N; ++i) {
        CameraData& cam = cameras[i];
        for (const auto& group : zRotationGroups) {
            // N comes from the first group, so at() throws for a later group that holds fewer
            // cameras.
            cam.zRotation.emplace_back(group.first.at(i), group.second);
        }
        for (const auto& plate : arbitraryPlates) {
            cam.arbitrary.push_back(plate.at(i));
        }
        // With fewer than 10 points on group 0 a camera gets the coarse solution. A camera with
        // exactly 9 takes this branch and still counts as linked in linkCameras.
        if (cam.zCount(0) < kMinFitPoints) {
            cfCameraCalibrationMultiplateZRotationAndArbitraryParamsCoarse(
                model, cam.zRotation, cam.arbitrary, records[i]);
        } else {
            cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(model, cam.zRotation,
                                                                         cam.arbitrary, records[i]);
        }
        if (estimateOnly == 0) {
            rms[i] = cfComputeRMSErrorMultiplateZRotationAndArbitrary(cam.zRotation, cam.arbitrary,
                                                                      records[i]);
        }
    }

    if (estimateOnly != 0) {
        // The records are ignored in this mode. The caller gets placeholders of the right shape: N
        // cameras with identity poses, nZ group poses and nA plate poses.
        ccPhysicalAtZEquals1FromImageParams intrinsics;
        intrinsics.distModel(model);
        cc3Quaternion identity(1.0, 0.0, 0.0, 0.0);
        identity.computeUnitValIndex();
        Params result;
        result.physicalAtZEquals1FromImageParams(
            std::vector<ccPhysicalAtZEquals1FromImageParams>(N, intrinsics));
        result.cameraPoseInverses(
            std::vector<cc3QuaternionXform>(N, cc3QuaternionXform(identity, ccVector<3>())));
        result.calibrationPlatePoses(std::vector<cc3ZRotationXform>(nZ));
        result.arbitraryCalibrationPlatePoses(
            std::vector<cc3QuaternionXform>(nA, cc3QuaternionXform(identity, ccVector<3>())));
        out = std::move(result);
        return;
    }

    // Has to precede linking, because a replaced record was fitted from a start in the best
    // camera's world frame and may still need the move into the common one.
    if (reseedsModel(model)) {
        reseedFromBest(cameras, rms, records);
    }
    linkCameras(cameras, records);

    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    std::vector<cc3QuaternionXform> cameraPoses;
    for (const Record& r : records) {
        intrinsics.push_back(r.physicalAtZEquals1FromImageParams);
        cameraPoses.push_back(r.cameraPoseInverse);
    }
    // Each plate pose from the camera that sees the most of it.
    std::vector<cc3ZRotationXform> zPoses(nZ);
    // Poses from different cameras are interchangeable only once linking is done. With counts 12,
    // 30 and 30, camera 1 supplies the pose; a group that no camera sees keeps the default pose.
    for (size_t g = 0; g < nZ; ++g) {
        size_t most = 0;
        for (size_t i = 0; i < N; ++i) {
            if (cameras[i].zCount(g) > most) {
                most = cameras[i].zCount(g);
                zPoses[g] = records[i].calibrationPlatePoses[g];
            }
        }
    }
    std::vector<cc3QuaternionXform> aPoses(nA);
    for (size_t a = 0; a < nA; ++a) {
        size_t most = 0;
        for (size_t i = 0; i < N; ++i) {
            if (cameras[i].aCount(a) > most) {
                most = cameras[i].aCount(a);
                aPoses[a] = records[i].arbitraryCalibrationPlatePoses[a];
            }
        }
    }
    // Assembled in a local, so an exception above leaves out unchanged.
    Params result;
    result.physicalAtZEquals1FromImageParams(intrinsics);
    result.cameraPoseInverses(cameraPoses);
    result.calibrationPlatePoses(zPoses);
    result.arbitraryCalibrationPlatePoses(aPoses);
    out = std::move(result);
}
