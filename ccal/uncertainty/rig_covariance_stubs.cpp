// Placeholders of the rig covariance entry points until they are built.

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"

// Supplies definitions with the signatures of the uncertainty entry points but without any
// computation. The Jacobian, covariance and projection functions throw ccInvariantFailure naming
// themselves, so a caller gets an exception instead of an empty result that could pass for an
// answer.
ccResidualJacobian cfRigResidualJacobian(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&,
    const ccMulticameraZRotationGroupsWeighted&, const ccMulticameraArbitraryPlatesWeighted&,
    const ccRigCovarianceSettings&) {
    throw ccInvariantFailure(L"cfRigResidualJacobian is not built yet");
}

ccParameterCovariance cfRigParameterCovariance(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&,
    const ccMulticameraZRotationGroupsWeighted&, const ccMulticameraArbitraryPlatesWeighted&,
    const ccRigCovarianceSettings&) {
    throw ccInvariantFailure(L"cfRigParameterCovariance is not built yet");
}

ccProjectionUncertainty cfProjectionUncertainty(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams&,
    const ccParameterCovariance&, size_t, const ccVector<2>&, double, double) {
    throw ccInvariantFailure(L"cfProjectionUncertainty is not built yet");
}

// Unlike the other three this one does not throw: it returns an empty list whatever the arguments,
// so a caller can go on as if there were nothing to report.
std::vector<ccCalibrationWarning> cfUncertaintyWarnings(const ccResidualJacobian&,
                                                        const ccParameterCovariance&,
                                                        const ccUncertaintyWarningSettings&) {
    return {};
}
