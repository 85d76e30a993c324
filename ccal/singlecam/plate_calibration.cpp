#include "ccal/singlecam/pipelines.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/core/quaternion_xform.h"

// A calibration from the plates alone: the platform's planar multi-view calibration of the plates
// that carry enough points, with the pose carried from the first kept plate into the world frame.

namespace {

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

constexpr std::size_t kMinPlatePoints = 10;  // plates with more than 9 correspondences

}  // namespace

std::optional<ccCameraCalibrationParams> cfCameraCalibrationParamsFromPlates(
    cc2XformCalib2Defs::ccCalib2DistortionModel m,
    const std::vector<std::vector<ccCrspPairWeighted>>& plates,
    const std::vector<ccXform<3>>& plateXforms, int variant) {
    if (plateXforms.size() < plates.size()) {
        throw ccInvariantFailure(L"plateXforms.size() < plates.size()");
    }
    std::vector<std::vector<ccCrspPairWeighted>> kept;
    const ccXform<3>* reference = nullptr;
    for (std::size_t k = 0; k < plates.size(); ++k) {
        if (plates[k].size() < kMinPlatePoints) {
            continue;
        }
        std::vector<ccCrspPairWeighted> view;
        view.reserve(plates[k].size());
        for (const ccCrspPairWeighted& c : plates[k]) {
            view.emplace_back(c.image(), c.physical3D(), 1.0);
        }
        kept.push_back(std::move(view));
        if (reference == nullptr) {
            reference = &plateXforms[k];
        }
    }
    if (reference == nullptr) {
        return std::nullopt;
    }

    cc2XformCalib2 T;
    std::vector<double> err1;
    std::vector<double> err2;
    T.init(kept, err1, err2, variant == 0 ? m : cc2XformCalib2Defs::eSin1Param);

    // The calibration's extrinsic is the first kept plate's pose in the camera.
    const ccXform<3> worldToCamera = T.extrinsicXform() * reference->inverse();
    ccCameraCalibrationParams result;
    result.cameraPoseInverse(
        cc3QuaternionXform(cc3Quaternion(worldToCamera.matrix()), worldToCamera.translation()));

    // The linear part is the inverse of the calibration's pixel map; the distortion comes from its
    // array D, coefficients first, then the centre.
    const Model model = variant == 0 ? m : cc2XformCalib2Defs::eSinTan;
    ccPhysicalAtZEquals1FromImageParams intrinsic;
    cfConvert(T, intrinsic);
    intrinsic.distModel(model);
    const std::vector<double> D = T.intrinsicParams().distortionParams();
    const int used = variant == 0 ? cc2XformCalib2Defs::paramArraySize(m) : 3;
    if (D.size() < static_cast<std::size_t>(used)) {
        throw ccInvariantFailure(L"the planar calibration returned too few distortion parameters");
    }
    if (variant == 0) {
        const std::size_t n =
            static_cast<std::size_t>(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m));
        if (m == cc2XformCalib2Defs::eRadial2ParamProjection) {
            intrinsic.lensDistParams({D[0], D[1]});
            intrinsic.centerOfExpansion(ccVector<2>(0.0, 0.0));
        } else if (n > 0) {
            intrinsic.lensDistParams(std::vector<double>(D.begin(), D.begin() + n));
            intrinsic.centerOfExpansion(ccVector<2>(D[n], D[n + 1]));
        }
    } else {
        intrinsic.lensDistParams({0.0, 1.0, 1.0, D[0]});
        intrinsic.centerOfExpansion(ccVector<2>(D[1], D[2]));
    }
    result.physicalAtZEquals1FromImageParams(intrinsic);
    return result;
}
