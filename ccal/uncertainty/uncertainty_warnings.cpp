// Placeholder until the uncertainty warnings are built.

#include "ccal/calibration_uncertainty.h"

std::vector<ccCalibrationWarning> cfUncertaintyWarnings(const ccResidualJacobian&,
                                                        const ccParameterCovariance&,
                                                        const ccUncertaintyWarningSettings&) {
    return {};
}
