/*
 * Collects the library's warnings about a calibration or its input data and renders them as text
 * or JSON. settingsFor translates the problem into check settings for every path, so all checks
 * see the same assumptions. cfOutcomeWarnings needs a finished outcome and judges the points the
 * calibration kept, while cfProblemDataWarnings works from the problem alone.
 */
#include "warnings_report.h"
#include "outlier_report.h"

#include <cmath>

namespace {

// Starts from the library's defaults and changes only what the problem states. Without an image
// size in the problem, that setting stays at its default.
ccCalibrationWarningSettings settingsFor(const ccProblem& problem) {
    ccCalibrationWarningSettings settings;
    settings.intrinsicsEstimated = problem.kind == "plates";
    // Without skew and with one focal length, two plate orientations determine the camera.
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
        plates && plates->uniformScale) {
        settings.minDistinctOrientations = 2;
    }
    if (problem.imageSize) {
        settings.imageSize = ccVector<2>(static_cast<double>((*problem.imageSize)[0]),
                                         static_cast<double>((*problem.imageSize)[1]));
    }
    return settings;
}

std::string poseName(const ccWarningPlatePose& pose) {
    return cfPoseName(pose.arbitrary ? "A" : "Z", pose.index);
}

}  // namespace

std::vector<ccCalibrationWarning> cfOutcomeWarnings(const ccProblem& problem,
                                                    const ccCalibrationOutcome& outcome) {
    if (const auto* single = std::get_if<ccSingleProblem>(&problem.data);
        single && outcome.singleCalibration) {
        // The residual checks judge the points the calibration kept.
        return cfCalibrationWarnings(*outcome.singleCalibration,
                                     cfKeptPoints(outcome.residuals, single->correspondences),
                                     settingsFor(problem));
    }
    // These kinds are recognised by name and need just the residual list, not a calibration
    // object. The observed and predicted points are paired again from it, with their weights.
    if (problem.kind == "telecentric" || problem.kind == "linescan") {
        // The residual checks on the residuals the tool computed through the result.
        std::vector<ccObservedAndPredicted> correspondences;
        for (const ccResidual& r : outcome.residuals.residuals) {
            if (!r.rejected) {  // judged on the points the calibration kept
                correspondences.push_back({r.observed, r.predicted, r.weight});
            }
        }
        return cfResidualWarnings(correspondences, settingsFor(problem));
    }
    const auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
    // Reached for other data, or when the outcome holds no rig result; there is nothing to check
    // then.
    if (!plates || !outcome.rigCalibration) {
        return {};
    }
    if (outcome.rejection && outcome.rejection->rejectedCount() > 0) {
        // The residual checks judge the points the calibration kept.
        ccMulticameraZRotationGroupsWeighted z;
        // Both collections start empty and are filled by the call below; the problem's own data
        // stay as they are.
        ccMulticameraArbitraryPlatesWeighted a;
        cfWithoutRejectedPoints(*outcome.rejection, plates->zRotationGroups,
                                plates->arbitraryPlates, z, a);
        return cfCalibrationWarnings(*outcome.rigCalibration, z, a, settingsFor(problem));
    }
    return cfCalibrationWarnings(*outcome.rigCalibration, plates->zRotationGroups,
                                 plates->arbitraryPlates, settingsFor(problem));
}

// Takes no outcome, so it can be used after a calibration has failed. It sees every point, as no
// rejection result is available here.
std::vector<ccCalibrationWarning> cfProblemDataWarnings(const ccProblem& problem) {
    const auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
    if (!plates) {
        return {};
    }
    return cfCalibrationDataWarnings(plates->zRotationGroups, plates->arbitraryPlates,
                                     settingsFor(problem));
}

// An empty list gives an empty string, without the heading, so the result can be appended to a
// report unconditionally.
std::string cfFormatWarnings(const std::vector<ccCalibrationWarning>& warnings) {
    if (warnings.empty()) {
        return "";
    }
    std::string out = "warnings:\n";
    for (const ccCalibrationWarning& w : warnings) {
        out += "  " + w.message + "\n";
    }
    return out;
}

ccJson cfWarningsJson(const std::vector<ccCalibrationWarning>& warnings) {
    // JSON has no NaN: a non-finite figure is written as null.
    const auto number = [](double x) { return std::isfinite(x) ? ccJson(x) : ccJson(nullptr); };
    ccJson out = ccJson::array();
    for (const ccCalibrationWarning& w : warnings) {
        ccJson entry;
        entry["kind"] = cfCalibrationWarningKindName(w.kind);
        // Tests whether a camera is present, not its index, so camera 0 is written as well.
        if (w.camera) {
            entry["camera"] = *w.camera;
        }
        if (w.platePose) {
            entry["pose"] = poseName(*w.platePose);
        }
        entry["value"] = number(w.value);
        entry["threshold"] = number(w.threshold);
        entry["message"] = w.message;
        out.push_back(entry);
    }
    return out;
}
