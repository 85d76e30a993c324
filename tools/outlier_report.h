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

// The entries of a one-camera kind's lists that the rejection kept, by the marks cfMarkRejected
// left in its residual set (residual pose p, index n: lists[p][n]); the one-list form for the
// kinds with one list (pose 0).
template <class T>
std::vector<std::vector<T>> cfKeptPoints(const ccResidualSet& set,
                                         const std::vector<std::vector<T>>& lists) {
    std::vector<std::vector<bool>> rejected(lists.size());
    for (size_t p = 0; p < lists.size(); ++p) {
        rejected[p].assign(lists[p].size(), false);
    }
    for (const ccResidual& r : set.residuals) {
        if (r.rejected && r.pose < lists.size() && r.index < lists[r.pose].size()) {
            rejected[r.pose][r.index] = true;
        }
    }
    std::vector<std::vector<T>> kept(lists.size());
    for (size_t p = 0; p < lists.size(); ++p) {
        for (size_t n = 0; n < lists[p].size(); ++n) {
            if (!rejected[p][n]) {
                kept[p].push_back(lists[p][n]);
            }
        }
    }
    return kept;
}
template <class T>
std::vector<T> cfKeptPoints(const ccResidualSet& set, const std::vector<T>& list) {
    return cfKeptPoints(set, std::vector<std::vector<T>>{list}).at(0);
}

// "outliers: rejection k = 4 (robust scale per camera ...): N rejected" and one line per
// rejected point and suspect view; "outliers: not rejected (--no-reject-outliers)" when off.
std::string cfFormatOutlierReport(const ccOutlierRejectionOutcome& rejection,
                                  const std::vector<std::string>& viewNames = {});

// {"used", "k", "rounds", "stable", "robustScalePx": [...], "count", "rejected": [{camera,
// view, index, residualPx}], "suspectViews": [{camera, view, rmsPx, rmsOverMedian, rejected,
// points}]}.
ccJson cfOutlierReportJson(const ccOutlierRejectionOutcome& rejection,
                           const std::vector<std::string>& viewNames = {});
