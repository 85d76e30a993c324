#pragma once

#include <string>
#include <vector>

#include "ccal/outlier_rejection.h"
#include "json_format.h"
#include "report.h"

// The tool's account of the outlier rejection: which points it left out of the calibration
// (camera, view, index, residual), which views look wrong, with which k it ran.

// Marks the rejected correspondences in the residual set (drawn apart in the plot; the residual
// tables keep every point, so that a view far off still shows), matching camera, pose name and
// index. viewNames, for the one-camera kinds, names plate pose {false, i} viewNames[i] (in every
// function here); empty, the rig's names "Z0" and "A3".
void cfMarkRejected(const ccOutlierRejectionOutcome& rejection, ccResidualSet& set,
                    const std::vector<std::string>& viewNames = {});

// Copies of the plates data without the rejected correspondences.
void cfWithoutRejectedPoints(const ccOutlierRejectionOutcome& rejection,
                             const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                             const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                             ccMulticameraZRotationGroupsWeighted& zOut,
                             ccMulticameraArbitraryPlatesWeighted& aOut);

// "outliers: rejection k = 4 (robust scale per camera ...): N rejected" and one line per
// rejected point and suspect view; "outliers: not rejected (--no-reject-outliers)" when off.
std::string cfFormatOutlierReport(const ccOutlierRejectionOutcome& rejection,
                                  const std::vector<std::string>& viewNames = {});

// {"used", "k", "rounds", "stable", "robustScalePx": [...], "count", "rejected": [{camera,
// view, index, residualPx}], "suspectViews": [{camera, view, rmsPx, rmsOverMedian, rejected,
// points}]}.
ccJson cfOutlierReportJson(const ccOutlierRejectionOutcome& rejection,
                           const std::vector<std::string>& viewNames = {});
