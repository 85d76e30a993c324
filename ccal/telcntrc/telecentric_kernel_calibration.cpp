// The calibration from unweighted correspondences, computed by the kernel: the inputs become
// kernel records (weight 1.0, plate z = 0), every kernel object is released through the clean-up
// list on every path.

#include <vector>

#include "ccal/telcntrc/telecentric_input.h"
#include "ccal/telecentric.h"
#include "platform/core/cleanup_object.h"
#include "platform/core/kernel_conversions.h"
#include "platform/core/telecentric.h"
#include "platform/core/telecentric_fit.h"
#include "platform/kernel/cleanup.h"
#include "platform/kernel/containers.h"

namespace {

// Copies the kernel vector's elements into memory of our own, so the values outlive the kernel
// object. An empty vector gives an empty range and an empty copy.
std::vector<double> copyOf(const cstd_vectord& v) {
    const double* begin = nullptr;
    size_t n = 0;
    cfThrowExceptionOnFailure(cstd_vectord_getBeginSizeConst(&v, &begin, &n));
    return std::vector<double>(begin, begin + n);
}

}  // namespace

// Works in four stages: check the input, copy it into kernel containers, run the kernel, then copy
// the answer out and publish it. The three output arguments are touched only in the last lines, so
// a failure in an earlier stage leaves them unchanged.
void cfCalibrateTelecentricCamera(
    const std::vector<std::vector<ccPair<ccVector<2>>>>& imagePointsPhysicalPoints,
    const std::vector<ccXform<3>>& poses, const ccCalibrateTelecentricCameraParams& params,
    std::vector<double>& rmsErrors, std::vector<double>& maxErrors, cc2XformCalib2& result) {
    // The count mismatch is tested before the minimum, so one pose with three lists raises
    // BadParams and not InsufficientPoses.
    if (imagePointsPhysicalPoints.size() != poses.size()) {
        throw ccCalibrateTelecentricCameraDefs::BadParams(
            L"imagePointsPhysicalPoints.size() != poses.size()");
    }
    if (poses.size() < 2) {
        throw ccCalibrateTelecentricCameraDefs::InsufficientPoses(L"poses.size() < 2");
    }

    // These records serve twice: the checks below read them, and the kernel lists are later filled
    // from them, so what was checked is what is computed.
    std::vector<std::vector<ccCrspPairWeighted>> views(imagePointsPhysicalPoints.size());
    for (size_t i = 0; i < views.size(); ++i) {
        views[i].reserve(imagePointsPhysicalPoints[i].size());
        for (const ccPair<ccVector<2>>& pair : imagePointsPhysicalPoints[i]) {
            const ccVector<2>& plate = pair.second();
            // The first element of a pair is the image point and the second the plate point;
            // swapping them would calibrate the inverse relation. A plate point (10, 20) becomes
            // (10, 20, 0).
            views[i].emplace_back(pair.first(), ccVector<3>(plate.x(), plate.y(), 0.0), 1.0);
        }
    }
    // The kernel would reject these with a bare status; here the message names the input.
    const ccTelecentricInputFault fault = cfTelecentricCheckInput(views, poses);
    // The fault's indices refer to views, which has the same order and sizes as the caller's
    // lists, so they can be reported under the caller's argument name.
    if (fault.kind != ccTelecentricInputFault::eNone) {
        throw ccCalibrateTelecentricCameraDefs::BadParams(
            cfTelecentricInputFaultMessage(fault, L"imagePointsPhysicalPoints"));
    }
    const std::wstring heightFault = cfTelecentricCameraHeightFault(params, views, poses);
    if (!heightFault.empty()) {
        throw ccCalibrateTelecentricCameraDefs::BadParams(heightFault);
    }

    cc_CleanupObject cleanup;
    // The references returned by make are usable only until cleanup.execute(), which destroys the
    // objects behind them. The count given to this constructor does not replace the resize below,
    // which creates the inner lists before they are indexed.
    auto& kernelViews =
        cleanup.make<&cstd_vector_vector_ccal_crspPair2D3DWeighted_construct,
                     &cstd_vector_vector_ccal_crspPair2D3DWeighted_destruct>(views.size());
    auto& kernelPoses = cleanup.make<&cstd_vector_cmath_xform3Linear_construct,
                                     &cstd_vector_cmath_xform3Linear_destruct>(poses.size());
    auto& kernelParams = cleanup.make<&ccal_calibrateTelecentricCameraParams_construct,
                                      &ccal_calibrateTelecentricCameraParams_destruct>();
    auto& kernelResult = cleanup.make<&ccal_calibrateTelecentricCameraResult_construct,
                                      &ccal_calibrateTelecentricCameraResult_destruct>();

    cfThrowExceptionOnFailure(
        cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(&kernelViews, views.size()));
    cstd_vector_ccal_crspPair2D3DWeighted* lists = nullptr;
    cfThrowExceptionOnFailure(
        cstd_vector_vector_ccal_crspPair2D3DWeighted_getBegin(&kernelViews, &lists));
    // The outer list keeps its size from here on, so the pointer to its elements stays valid while
    // the inner lists are resized. Each inner list is resized before its own pointer is fetched,
    // since resizing may move its storage.
    for (size_t i = 0; i < views.size(); ++i) {
        cfThrowExceptionOnFailure(
            cstd_vector_ccal_crspPair2D3DWeighted_resize(&lists[i], views[i].size()));
        ccal_crspPair2D3DWeighted* records = nullptr;
        cfThrowExceptionOnFailure(
            cstd_vector_ccal_crspPair2D3DWeighted_getBegin(&lists[i], &records));
        for (size_t j = 0; j < views[i].size(); ++j) {
            records[j] = cfToKernel(views[i][j]);
        }
    }
    // Poses are appended in the caller's order, so pose i stays paired with list i.
    for (const ccXform<3>& pose : poses) {
        const cmath_xform3Linear record = cfToKernel(pose);
        cfThrowExceptionOnFailure(cstd_vector_cmath_xform3Linear_pushBack(&kernelPoses, &record));
    }
    // The height is passed on even when the flag is 0; the flag tells the kernel whether to use
    // it.
    kernelParams.useCameraHeight = params.useCameraHeight() ? 1 : 0;
    kernelParams.cameraHeight = params.cameraHeight();

    cfThrowExceptionOnFailure(
        ccal_calibrateTelecentricCamera(&kernelViews, &kernelPoses, &kernelParams, &kernelResult));

    // The camera and both error lists are taken out before the clean-up, because kernelResult must
    // not be read after it.
    cc2XformCalib2 calibration(kernelResult.calib);
    std::vector<double> first = copyOf(kernelResult.rmsErrors);
    std::vector<double> second = copyOf(kernelResult.maxErrors);
    // Runs the clean-up here instead of leaving it to the end of the scope; from this point on
    // only our own copies are used.
    cleanup.execute();
    cfRequireFiniteTelecentricResult(calibration.intrinsicParams(), calibration.extrinsicParams(),
                                     first, second);

    // The assignment comes before the swaps, which cannot throw, so the error lists change only
    // once the camera has been stored.
    result = calibration;
    rmsErrors.swap(first);
    maxErrors.swap(second);
}
