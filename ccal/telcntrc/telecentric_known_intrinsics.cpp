// The calibration with known intrinsic parameters: the affine fit gives a starting pose, which
// the extrinsics solver refines in the camera plane of the given intrinsics.

#include <cmath>
#include <vector>

#include "ccal/telcntrc/telecentric_affine_fit.h"
#include "ccal/telcntrc/telecentric_extrinsics_solver.h"
#include "ccal/telcntrc/telecentric_input.h"
#include "ccal/telcntrc/telecentric_pose_errors.h"
#include "ccal/telecentric.h"
#include "platform/base/attention.h"
#include "platform/base/quaternion.h"
#include "platform/core/angle_vect.h"

namespace {

bool finite(const ccCalib2ParamsIntrinsic& intrinsic) {
    return std::isfinite(intrinsic.scale().x()) && std::isfinite(intrinsic.scale().y()) &&
           std::isfinite(intrinsic.skew()) && std::isfinite(intrinsic.translation().x()) &&
           std::isfinite(intrinsic.translation().y());
}

}  // namespace

void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    const ccCalib2ParamsIntrinsic& intrinsic, std::vector<double>& rmsErrors,
    std::vector<double>& maxErrors, cc2XformCalib2& result) {
    cfCheckTelecentricCalibrationInput(correspondences, poses);
    if (!finite(intrinsic)) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"intrinsic is not finite");
    }
    // The result holds intrinsic as given: a perspective record would make it a camera that
    // divides by a depth the fitted pose never set.
    if (intrinsic.distortionModel() != cc2XformCalib2Defs::eTelecentric) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"intrinsic is not telecentric");
    }
    const std::wstring heightFault = cfTelecentricCameraHeightFault(params, correspondences, poses);
    if (!heightFault.empty()) {
        throw cc_TelecentricCalibrationDefs::BadParams(heightFault);
    }

    std::vector<ccTelecentricPlaneCorrespondence> plane;
    for (size_t i = 0; i < poses.size(); ++i) {
        cfThrowExceptionOnFailure(csys_attention_check());
        for (size_t j = 0; j < correspondences[i].size(); ++j) {
            if (j % 128 == 0) {
                cfThrowExceptionOnFailure(csys_attention_check());
            }
            const ccCrspPairWeighted& c = correspondences[i][j];
            plane.push_back({intrinsic.invMapPoint(c.image()), poses[i] * c.physical3D()});
        }
    }

    ccXform<3> T;
    cfTelecentricAffineFit(correspondences, poses, T);
    const ccXform<3> start = cfTelecentricKnownIntrinsicsStart(T, intrinsic);
    // The nearest rotation (R0 is not orthonormal for a skewed camera), expressed with its
    // largest component at 1 so that the three free components carry it.
    cc3Quaternion q0(start.matrix());
    q0.computeUnitValIndex();
    const auto index = static_cast<int32_t>(q0.unitValIndex());

    cc3DTelecentricExtrinsicsSolver solver(std::move(plane), index);
    const ccVector<3>& t0 = start.translation();
    solver.setX(ccNMMatrix(5, 1, {q0.var1(), q0.var2(), q0.var3(), t0.x(), t0.y()}));
    solver.minimize();
    ccXform<3> Ef = cfTelecentricPoseFromVector(solver.getX(), index);
    if (params.useCameraHeight()) {
        ccVector<3> t = Ef.translation();
        t.z(Ef.matrix()(2, 2) >= 0.0 ? params.cameraHeight() : -params.cameraHeight());
        Ef.translation(t);
    }

    std::vector<double> first;
    std::vector<double> second;
    cfTelecentricPoseErrors(correspondences, poses, intrinsic, Ef, first, second);
    const ccCalib2ParamsExtrinsic extrinsic(cc3AngleVect(Ef.matrix()), Ef.translation());
    cfRequireFiniteTelecentricResult(intrinsic, extrinsic, first, second);
    result.init(intrinsic, extrinsic);
    rmsErrors.swap(first);
    maxErrors.swap(second);
}
