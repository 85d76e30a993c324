// Fuzzes the perspective calibrations: the single-camera refinement and pipeline, the multi-camera
// calibration and the rig pose estimation, each on a small known world edited by the fuzzer's
// bytes (points, weights and heights replaced by hostile numbers, duplicated, made collinear, cut
// short). Every call must succeed with finite outputs or throw a library exception.

#include <cstdint>
#include <vector>

#include "ccal/ccal.h"
#include "finite_outputs.h"
#include "fuzz_input.h"
#include "support/multicamera_world.h"
#include "support/rig_pose_world.h"
#include "support/single_camera_world.h"

namespace {

using ccfuzz::Input;
using ccfuzz::requireFinite;
using Defs = cc2XformCalib2Defs;

// model() picks by position and can only reach what is listed here. Reordering the table changes
// which model a saved input selects, and once the bytes run out the index is 0, which gives
// eSin1Param.
const Defs::ccCalib2DistortionModel kModels[] = {
    Defs::eSin1Param,    Defs::eSinTan,         Defs::eLensDistData,           Defs::eNoDistortion,
    Defs::eRadial1Param, Defs::eRadialXY2Param, Defs::eRadial2ParamProjection, Defs::eRadial2Param};

Defs::ccCalib2DistortionModel model(Input& in) {
    return kModels[in.index(std::size(kModels))];
}

// Built on the first call and then shared by every input the process runs. It is const and callers
// edit copies, so one input cannot affect the next and a failure reproduces from its bytes alone.
const cctest::SingleCameraWorld& singleWorld() {
    static const cctest::SingleCameraWorld world = cctest::makeSingleCameraWorld(
        Defs::eRadial1Param, {.plateCount = 2, .gridX = 5, .gridY = 4, .noisePx = 0.1});
    return world;
}

const cctest::MulticameraWorld& rigWorld() {
    static const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(
        {.cameras = 2, .zRotationPoses = 2, .arbitraryPoses = 2, .noisePx = 0.1, .nx = 4, .ny = 4});
    return world;
}

// Its cameras use two different distortion models, so the pose estimation has to handle a rig
// whose cameras do not share one.
const cctest::RigPoseWorld& poseWorld() {
    static const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = {Defs::eRadial1Param, Defs::eSinTan}, .zRotationPoses = 2, .noisePx = 0.1});
    return world;
}

// Applies up to four edits in place to copies of the groups: the points of one camera's list, a
// group's height, or the number of groups or plates. The empty checks matter because a cut can
// leave nothing, and Input::index(0) returns 0, which would then index past the end.
void editGroups(Input& in, ccMulticameraZRotationGroupsWeighted& z,
                ccMulticameraArbitraryPlatesWeighted& a) {
    // The loop stops when the bytes run out because every later choice would be 0. The remaining
    // edits would then all take case 0 and write NaN into the first image point of the first list,
    // hiding whatever the earlier edits had set up.
    for (int edits = in.choice(5); edits > 0 && !in.empty(); --edits) {
        switch (in.choice(4)) {
            case 0:
                if (!z.empty()) {
                    auto& group = z[in.index(z.size())];
                    if (!group.first.empty()) {
                        ccfuzz::edit(in, group.first[in.index(group.first.size())]);
                    }
                }
                break;
            case 1:
                if (!z.empty()) {
                    z[in.index(z.size())].second = in.number();  // a height
                }
                break;
            case 2:
                if (!a.empty()) {
                    auto& plate = a[in.index(a.size())];
                    if (!plate.empty()) {
                        ccfuzz::edit(in, plate[in.index(plate.size())]);
                    }
                }
                break;
            default:
                if (in.flag()) {
                    // index(size + 1) ranges from 0 to size, so resize only shrinks or keeps the
                    // list. With 2 groups it leaves 0, 1 or 2, and no empty group is ever
                    // appended.
                    z.resize(in.index(z.size() + 1));
                } else {
                    a.resize(in.index(a.size() + 1));
                }
                break;
        }
    }
}

// Edits copies of the world's correspondences V and of its plate lists, then lets the next choice
// pick one of six library entry points. Edits change points inside a plate but never the number of
// plates, so plates stays in step with world.plateXforms, which is passed unedited.
void fuzzSingleCamera(Input& in) {
    const cctest::SingleCameraWorld& world = singleWorld();
    std::vector<ccWeightedCorrespondence2D3D> V = world.V;
    std::vector<std::vector<ccCrspPairWeighted>> plates = world.plates;
    for (int edits = in.choice(5); edits > 0 && !in.empty(); --edits) {
        // If V has been cut to nothing, the edit goes to a plate instead, whatever the flag says.
        if (in.flag() && !V.empty()) {
            const size_t i = in.index(V.size());
            switch (in.choice(5)) {
                case 0:
                    // An entry of V is ((image point, plate point), weight), hence two coordinates
                    // here and three in the next case. Since C++17 the right side of an assignment
                    // is evaluated first, so the number's bytes are read before the coordinate's.
                    V[i].first.first[in.choice(2)] = in.number();
                    break;
                case 1:
                    V[i].first.second[in.choice(3)] = in.number();
                    break;
                case 2:
                    V[i].second = in.number();
                    break;
                case 3:
                    V[i] = V[in.index(V.size())];
                    break;
                default:
                    V.resize(in.index(V.size() + 1));
                    break;
            }
        } else if (!plates.empty()) {
            ccfuzz::edit(in, plates[in.index(plates.size())]);
        }
    }
    ccCameraCalibrationParams out;
    const int entry = in.choice(6);
    if (entry == 0) {
        cfRefineCameraCalibrationParams(V, world.truth, out);
        // With no correspondences left, the call must still return or throw a ccException, but its
        // output is not checked.
        if (!V.empty()) {
            requireFinite(out, "single-camera refinement");
        }
        return;
    }
    std::vector<ccVector<2>> image;
    std::vector<ccVector<3>> points;
    for (const ccWeightedCorrespondence2D3D& c : V) {
        image.push_back(c.first.first);
        points.push_back(c.first.second);
    }
    if (entry == 1) {
        cfRefineCameraCalibrationParams(image, points, world.truth, out);
        if (!V.empty()) {
            requireFinite(out, "single-camera refinement, unweighted");
        }
        return;
    }
    if (entry == 2) {
        // Documented to pass on whatever the eigenvector scan gives, finite or not.
        std::vector<ccCorrespondence2D3D> unweighted;
        for (const ccWeightedCorrespondence2D3D& c : V) {
            unweighted.push_back(c.first);
        }
        cfCameraCalibrationParamsCoarse(model(in), unweighted, out);
        return;
    }
    if (entry == 3) {
        cfComputeCalibrationSingleCamera_internal(model(in), V, plates, world.plateXforms, out);
        requireFinite(out, "single-camera calibration");
        return;
    }
    // The searches from a starting transform: the true camera, or one edited.
    cc2XformCalib2 start;
    // The start carries the true camera's intrinsics, while model(in) is drawn separately below,
    // so the search may be asked for a different distortion model than the one it starts from.
    start.init(world.truth.physicalAtZEquals1FromImageParams().computeParamsIntrinsic(),
               ccCalib2ParamsExtrinsic(world.worldToCamera));
    if (in.flag()) {
        ccMatrix<3> m = world.worldToCamera.matrix();
        m(in.choice(3), in.choice(3)) = in.number();
        // Replacing one entry generally leaves a matrix that is no rotation, which the library may
        // refuse. The exception is caught here so that the search below still runs, with start as
        // the failed init left it.
        try {
            start.init(start.intrinsicParams(),
                       ccCalib2ParamsExtrinsic(ccXform<3>(m, world.worldToCamera.translation())));
        } catch (const ccException&) {
        }
    }
    if (entry == 4) {
        cfComputeCalibrationSingleCamera_internal(model(in), start, V, plates, world.plateXforms,
                                                  out);
        requireFinite(out, "single-camera calibration from a start");
    } else {
        cfComputeCalibrationUniformScaleZeroSkewSingleCamera_internal(model(in), start, V, plates,
                                                                      world.plateXforms, out);
        requireFinite(out, "uniform-scale single-camera calibration");
    }
}

// The same groups without weights.
ccMulticameraZRotationGroups unweighted(const ccMulticameraZRotationGroupsWeighted& z) {
    // Empty camera lists are copied as empty lists, not skipped, because a list's position in its
    // group is what ties it to a camera. Heights pass through unchanged, including hostile ones.
    ccMulticameraZRotationGroups out;
    for (const auto& [lists, height] : z) {
        std::vector<std::vector<ccMulticameraCrsp>> cameras;
        for (const auto& list : lists) {
            std::vector<ccMulticameraCrsp> pairs;
            for (const ccCrspPairWeighted& c : list) {
                pairs.emplace_back(c.image(), c.physical3D());
            }
            cameras.push_back(std::move(pairs));
        }
        out.emplace_back(std::move(cameras), height);
    }
    return out;
}

ccMulticameraArbitraryPlates unweighted(const ccMulticameraArbitraryPlatesWeighted& a) {
    ccMulticameraArbitraryPlates out;
    for (const auto& plate : a) {
        std::vector<std::vector<ccMulticameraCrsp>> cameras;
        for (const auto& list : plate) {
            std::vector<ccMulticameraCrsp> pairs;
            for (const ccCrspPairWeighted& c : list) {
                pairs.emplace_back(c.image(), c.physical3D());
            }
            cameras.push_back(std::move(pairs));
        }
        out.push_back(std::move(cameras));
    }
    return out;
}

void fuzzMulticamera(Input& in) {
    const cctest::MulticameraWorld& world = rigWorld();
    ccMulticameraZRotationGroupsWeighted z = world.zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted a = world.arbitraryPlates;
    editGroups(in, z, a);
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    // Half of the flag values keep the model the world was made with, so that the solver often
    // gets data it can fit. The others draw any model from the table.
    const Defs::ccCalib2DistortionModel m = in.flag() ? world.options.model : model(in);
    const int entry = in.choice(3);
    if (entry == 0) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(m, z, a, rig, rmsZ, maxZ, rmsA, maxA);
    } else if (entry == 1) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(m, unweighted(z), unweighted(a), rig);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            m, z, a, rig, rmsZ, maxZ, rmsA, maxA);
    }
    requireFinite(rig, "multi-camera rig");
    // Reached only when the calibration returned. The unweighted entry takes no error lists, so
    // after it these four are still empty and pass trivially.
    for (const auto* v : {&rmsZ, &maxZ, &rmsA, &maxA}) {
        requireFinite(*v, "multi-camera errors");
    }
}

// The intrinsics go in as the world made them. Only the correspondences and heights are edited, so
// the hostile numbers reach the solver through the observations alone.
void fuzzRigPose(Input& in) {
    const cctest::RigPoseWorld& world = poseWorld();
    ccMulticameraZRotationGroupsWeighted z = world.zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted a = world.arbitraryGroups;
    editGroups(in, z, a);
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams rig;
    if (in.flag()) {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, z, a, rig);
    } else {
        cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, unweighted(z),
                                                               unweighted(a), rig);
    }
    requireFinite(rig, "rig pose");
}

}  // namespace

// FuzzedDataProvider takes integers from the end of the data, so the last byte picks the target: 4
// gives 4 % 3 = 1, the multi-camera calibration. Empty input gives 0, the single camera. An
// exception other than ccException escapes and libFuzzer reports it as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    try {
        switch (in.choice(3)) {
            case 0:
                fuzzSingleCamera(in);
                break;
            case 1:
                fuzzMulticamera(in);
                break;
            default:
                fuzzRigPose(in);
                break;
        }
    } catch (const ccException&) {
        // A library exception is an allowed answer to any input.
    }
    return 0;
}
