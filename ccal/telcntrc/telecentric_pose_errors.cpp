/*
 * Passes its arguments unchanged and in the same order to the platform routine, which does the
 * whole computation and fills first and second; no state is kept here.
 */
#include "ccal/telcntrc/telecentric_pose_errors.h"

#include "platform/core/telecentric_fit.h"

void cfTelecentricPoseErrors(const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
                             const std::vector<ccXform<3>>& poses,
                             const ccCalib2ParamsIntrinsic& intrinsic,
                             const ccXform<3>& worldToCamera, std::vector<double>& first,
                             std::vector<double>& second) {
    cfTelecentricImageErrors(correspondences, poses, intrinsic, worldToCamera, first, second);
}
