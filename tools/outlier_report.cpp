/*
 * Turns the outcome of an outlier rejection into marks on a residual set, trimmed copies of the
 * plate data, a text report and a JSON report. The marks and both reports name a plate pose
 * through one helper, so a view carries the same name in the plot and in the reports. That name is
 * also the key that finds a rejected point among the residuals, so a caller must pass the view
 * names with which the set was built. The trimming goes by plain indices instead and needs no
 * names.
 */
#include "outlier_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A caller's name is taken for a non-arbitrary pose whose index lies inside the list; an arbitrary
// pose, an empty list or an index past its end falls back to the rig's naming, as in "A3" for
// arbitrary pose 3.
std::string viewName(const ccObservationPlatePose& pose, const std::vector<std::string>& names) {
    if (!names.empty() && !pose.arbitrary && pose.index < names.size()) {
        return names[pose.index];
    }
    return cfPoseName(pose.arbitrary ? "A" : "Z", pose.index);
}

// Three significant digits, so 0.012345 becomes "0.0123" and 1234.5 becomes "1.23e+03"; that form
// fits easily in the buffer.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

}  // namespace

void cfMarkRejected(const ccOutlierRejectionOutcome& rejection, ccResidualSet& set,
                    const std::vector<std::string>& viewNames) {
    for (const ccRejectedObservation& o : rejection.rejected) {
        const std::string name = viewName(o.platePose, viewNames);
        for (ccResidual& r : set.residuals) {
            // The residual's pose counts through poseNames, while the rejected point's pose index
            // counts within its own kind, so the two numbers can't be compared and the name has to
            // decide. A name that matches nothing leaves the set unmarked without an error.
            if (r.camera == o.camera && r.index == o.index && r.pose < set.poseNames.size() &&
                set.poseNames[r.pose] == name) {
                // Marks are added and never cleared here, so a set marked earlier keeps its old
                // marks.
                r.rejected = true;
            }
        }
    }
}

void cfWithoutRejectedPoints(const ccOutlierRejectionOutcome& rejection,
                             const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                             const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates,
                             ccMulticameraZRotationGroupsWeighted& zOut,
                             ccMulticameraArbitraryPlatesWeighted& aOut) {
    zOut = zRotationGroups;
    aOut = arbitraryPlates;
    // From the largest index down, so that the smaller ones still name their points.
    std::vector<ccRejectedObservation> order = rejection.rejected;
    // If points 2 and 5 of one list go, erasing 2 first would move point 5 to place 4. Points of
    // different lists may mix in this order, since an erase shifts its own list alone.
    std::sort(order.begin(), order.end(),
              [](const auto& l, const auto& r) { return l.index > r.index; });
    for (const ccRejectedObservation& o : order) {
        // For a Z pose the point lists are the first part of the entry; the other part stays as
        // copied.
        auto& list = o.platePose.arbitrary ? aOut.at(o.platePose.index).at(o.camera)
                                           : zOut.at(o.platePose.index).first.at(o.camera);
        // An index past the end is passed over. The rejection must name a point once, because a
        // second erase at the same index would take its successor.
        if (o.index < list.size()) {
            list.erase(list.begin() + static_cast<long>(o.index));
        }
    }
}

std::string cfFormatOutlierReport(const ccOutlierRejectionOutcome& rejection,
                                  const std::vector<std::string>& viewNames) {
    if (!rejection.used) {
        return "outliers: not rejected (--no-reject-outliers)\n";
    }
    std::string out = "outliers: rejected above k = " + number(rejection.k) +
                      " times each camera's robust scale (1.4826 MAD per axis:";
    // Scales of 0.2 and 0.35 read "per axis: 0.2 px, 0.35 px".
    for (size_t i = 0; i < rejection.robustScalePx.size(); ++i) {
        out += (i ? ", " : " ") + number(rejection.robustScalePx[i]) + " px";
    }
    out += "): " + std::to_string(rejection.rejectedCount()) + " point(s) rejected in " +
           std::to_string(rejection.rounds) + " round(s)" +
           (rejection.stable ? "" : " (the set did not settle before the round cap)") + "\n";
    for (const ccRejectedObservation& o : rejection.rejected) {
        out += "  camera " + std::to_string(o.camera) + " view " +
               viewName(o.platePose, viewNames) + " point " + std::to_string(o.index) + ": " +
               number(o.residualPx) + " px\n";
    }
    for (const ccSuspectView& v : rejection.suspectViews) {
        out += "  suspect view: camera " + std::to_string(v.camera) + " view " +
               viewName(v.platePose, viewNames) + ", RMS " + number(v.rmsPx) + " px (" +
               number(v.rmsOverMedian) + " x the median view), " + std::to_string(v.rejected) +
               " of " + std::to_string(v.observations) + " points rejected\n";
    }
    return out;
}

ccJson cfOutlierReportJson(const ccOutlierRejectionOutcome& rejection,
                           const std::vector<std::string>& viewNames) {
    ccJson out;
    out["used"] = rejection.used;
    // With rejection off the object holds just "used": false, so a reader must test that key
    // before asking for the others.
    if (!rejection.used) {
        return out;
    }
    out["k"] = rejection.k;
    out["rounds"] = rejection.rounds;
    out["stable"] = rejection.stable;
    out["robustScalePx"] = rejection.robustScalePx;
    out["count"] = rejection.rejectedCount();
    // Set before the loop so that the key is there, as an empty array, when nothing was rejected.
    out["rejected"] = ccJson::array();
    for (const ccRejectedObservation& o : rejection.rejected) {
        ccJson point;
        point["camera"] = o.camera;
        point["view"] = viewName(o.platePose, viewNames);
        point["index"] = o.index;
        point["residualPx"] = o.residualPx;
        out["rejected"].push_back(point);
    }
    out["suspectViews"] = ccJson::array();
    for (const ccSuspectView& v : rejection.suspectViews) {
        ccJson view;
        view["camera"] = v.camera;
        view["view"] = viewName(v.platePose, viewNames);
        view["rmsPx"] = v.rmsPx;
        view["rmsOverMedian"] = v.rmsOverMedian;
        view["rejected"] = v.rejected;
        // The number of observations the view had, against which "rejected" is counted.
        view["points"] = v.observations;
        out["suspectViews"].push_back(view);
    }
    return out;
}
