/*
 * Takes one calibration from the command line to its written outputs. The options are parsed, the
 * JSON problem is read into a variant, and the options override its fields before the counts are
 * checked. The problem's kind picks the calibration, and the report, the result and the plot are
 * all built from the one ccCalibrationOutcome it returns. Outputs are staged as finished text and
 * committed at the end, after a last look for a cancel request. Bad options leave by exception,
 * while residuals that are not finite return a failure code.
 */
#include <cstdio>

#include "calibrations.h"
#include "cancellation.h"
#include "commands.h"
#include "file_roles.h"
#include "help_texts.h"
#include "outlier_report.h"
#include "output_file.h"
#include "problem.h"
#include "problem_checks.h"
#include "progress_bar.h"
#include "report.h"
#include "result_format.h"
#include "svg_plot.h"
#include "tool_errors.h"
#include "uncertainty_report.h"
#include "warnings_report.h"

namespace {

// Gives the one-line description used in both the report and the plot title. It reads the problem
// after the overrides, so it shows the settings in effect rather than those of the file. A
// line-scan problem matches none of the branches and gets only its kind and the rejection part:
// "kind linescan, no outlier rejection".
std::string describeProblem(const ccProblem& problem) {
    std::string out = "kind " + problem.kind;
    if (const auto* plates = std::get_if<ccPlatesProblem>(&problem.data)) {
        if (plates->model) {
            out += ", model " + cfModelName(*plates->model);
        }
        out += plates->uniformScale ? " (uniform scale, zero skew)" : "";
        if (problem.kind == "plates" || problem.kind == "pose") {
            out += plates->objective == ccCalibrationObjective::eImage ? ", image objective"
                                                                       : ", ray objective";
        }
        out += plates->rejectOutliers ? ", outlier rejection" : ", no outlier rejection";
        out += ", " + std::to_string(plates->cameras) + " camera(s), " +
               std::to_string(plates->zRotationGroups.size()) + " Z-rotation and " +
               std::to_string(plates->arbitraryPlates.size()) + " arbitrary plate poses";
    } else if (const auto* single = std::get_if<ccSingleProblem>(&problem.data)) {
        // value() throws on an empty model, so a single problem must have had its model filled in,
        // from the file or the command line, before it is described.
        out += ", model " + cfModelName(single->model.value());
        out += single->uniformScale ? " (uniform scale, zero skew)" : "";
        out += ", " + std::to_string(single->plates.size()) + " plates";
        out += single->start ? ", from the given start" : "";
    } else if (const auto* tele = std::get_if<ccTelecentricProblem>(&problem.data)) {
        out += ", " + std::to_string(tele->poses.size()) + " plate poses";
        out += tele->intrinsics ? ", known intrinsics" : "";
    }
    // The plates branch has already written its rejection setting ahead of the camera count; the
    // other kinds get theirs here, at the end of the text.
    if (!std::holds_alternative<ccPlatesProblem>(problem.data)) {
        // The generic lambda compiles only if each alternative of the variant has a rejectOutliers
        // member, so a new problem type needs one too.
        const bool rejecting =
            std::visit([](const auto& data) { return data.rejectOutliers; }, problem.data);
        out += rejecting ? ", outlier rejection" : ", no outlier rejection";
    }
    return out;
}

}  // namespace

int cfCalibrateCommand(ccCommandLine& args) {
    // From the start: a Ctrl-C while the input is read still cancels the calibration.
    cfInstallCancelHandler();
    const std::optional<std::string> output = args.value("--output", "-o");
    const std::optional<std::string> plot = args.value("--plot");
    const std::optional<ccToolModel> model = cfModelOption(args);
    const bool uniformScale = args.flag("--uniform-scale");
    const std::optional<std::string> objective = args.value("--objective");
    if (objective && *objective != "image" && *objective != "ray") {
        throw ccToolInputError("--objective " + *objective + ": expected image or ray");
    }
    const bool rejectOutliers = args.flag("--reject-outliers");
    const bool keepOutliers = args.flag("--no-reject-outliers");
    if (rejectOutliers && keepOutliers) {
        throw ccToolInputError("--reject-outliers and --no-reject-outliers exclude each other");
    }
    // Each option is queried before finish, which then yields the input path as the single
    // remaining argument.
    const std::string input = args.finish(1, cfUsage("calibrate"))[0];
    cfCheckInputFile(input);
    // The targets are checked before the problem is read, so a bad output path is reported at once
    // and not after a long calibration.
    cfCheckOutputTargets({input}, cfPresentTargets({{"-o", output}, {"--plot", plot}}));
    if (plot) {
        cfCheckPlotName(*plot);
    }

    ccProgressBar reading("reading the problem");
    const ccJson json = cfReadJsonFile(input);
    const ccJsonNode root(json, input);
    ccProblem problem = cfReadProblem(root);

    // The command line overrides the file.
    std::optional<ccToolModel>* problemModel = nullptr;
    // This pointer and problemModel point into problem itself, so writing through them changes
    // what is calibrated. Both stay null for the kinds that have no model to choose: pose,
    // telecentric and linescan.
    bool* problemUniform = nullptr;
    // The test of the kind is needed because a pose problem is held in the same ccPlatesProblem
    // type but takes its intrinsics from the input, so no model applies to it.
    if (auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
        plates && problem.kind == "plates") {
        problemModel = &plates->model;
        problemUniform = &plates->uniformScale;
    } else if (auto* single = std::get_if<ccSingleProblem>(&problem.data)) {
        problemModel = &single->model;
        problemUniform = &single->uniformScale;
    }
    // When both options are given to such a kind, the message names --model only.
    if (!problemModel && (model || uniformScale)) {
        throw ccToolInputError(std::string(model ? "--model" : "--uniform-scale") +
                               " applies to plates and single problems, not to " + problem.kind);
    }
    // Here the type alone decides, without the kind, so pose problems accept an objective as well.
    if (objective) {
        auto* plates = std::get_if<ccPlatesProblem>(&problem.data);
        if (!plates) {
            throw ccToolInputError("--objective applies to plates and pose problems, not to " +
                                   problem.kind);
        }
        plates->objective =
            *objective == "ray" ? ccCalibrationObjective::eRay : ccCalibrationObjective::eImage;
    }
    // At most one of the two flags is set by now, so rejectOutliers alone carries the new value:
    // --no-reject-outliers writes false. With neither flag the file's own setting stands.
    if (rejectOutliers || keepOutliers) {
        std::visit([&](auto& data) { data.rejectOutliers = rejectOutliers; }, problem.data);
    }
    // A model on the command line replaces the file's, and only then is a missing one an error, so
    // a file without a model works with --model. Uniform scale is combined by "or": the flag can
    // switch it on, but its absence does not switch off what the file asks for.
    if (problemModel) {
        if (model) {
            *problemModel = model;
        }
        if (!*problemModel) {
            throw ccToolInputError(input +
                                   ": missing field \"model\" (or give --model NAME; one of: " +
                                   cfModelNameList() + ")");
        }
        *problemUniform = *problemUniform || uniformScale;
    }

    // The counts are checked after the overrides, so they are judged on the problem as it will be
    // calibrated.
    cfCheckProblemCounts(problem);
    reading.finish();

    // An output on standard output moves the report to standard error.
    FILE* const reportStream =
        (output && *output == "-") || (plot && *plot == "-") ? stderr : stdout;
    std::fprintf(reportStream, "ccal calibrate %s: %s\n", input.c_str(),
                 describeProblem(problem).c_str());

    ccCalibrationOutcome outcome;
    try {
        // The kind must agree with the variant's alternative, since std::get throws otherwise.
        // Whatever is not named here is taken as a line scan, so a new kind needs its own branch
        // before the last one.
        if (problem.kind == "plates") {
            outcome = cfCalibratePlates(std::get<ccPlatesProblem>(problem.data));
        } else if (problem.kind == "pose") {
            outcome = cfEstimateRigPose(std::get<ccPlatesProblem>(problem.data));
        } else if (problem.kind == "single") {
            outcome = cfCalibrateSingle(std::get<ccSingleProblem>(problem.data));
        } else if (problem.kind == "telecentric") {
            outcome = cfCalibrateTelecentric(std::get<ccTelecentricProblem>(problem.data));
        } else {
            outcome = cfCalibrateLineScan(std::get<ccLineScanProblem>(problem.data));
        }
    } catch (const ccException&) {
        // A unit or column mistake often makes the calibration fail: say so before the failure.
        std::fprintf(stderr, "%s", cfFormatWarnings(cfProblemDataWarnings(problem)).c_str());
        // Rethrown unchanged, so the caller still sees the original exception and its type.
        throw;
    }

    // The outcome's warnings come first and those of the uncertainty follow. The same list is
    // printed and written to the result, so the two agree in content and order.
    std::vector<ccCalibrationWarning> warnings = cfOutcomeWarnings(problem, outcome);
    const ccOutcomeUncertainty uncertainty = cfOutcomeUncertainty(problem, outcome);
    warnings.insert(warnings.end(), uncertainty.warnings.begin(), uncertainty.warnings.end());
    std::fprintf(reportStream, "%s%s%s%s%s", outcome.summary.c_str(),
                 cfFormatUncertainty(uncertainty).c_str(),
                 cfFormatResidualReport(outcome.residuals).c_str(),
                 outcome.rejection
                     ? cfFormatOutlierReport(*outcome.rejection, outcome.rejectionViewNames).c_str()
                     : "",
                 cfFormatWarnings(warnings).c_str());
    // This comes after the report, so the residuals that caused the failure can be seen, and
    // before anything is staged for writing.
    if (!cfAllResidualsFinite(outcome.residuals)) {
        std::fprintf(stderr,
                     "ccal: calibration failed: the result cannot image some of its own "
                     "correspondences (positions not finite, or beyond range); nothing written\n");
        return kExitCalibrationFailure;
    }

    cfDescribeInputs(problem, outcome.result);
    ccProgressBar writing("writing the outputs");
    outcome.result["report"] = cfResidualReportJson(outcome.residuals);
    // A plates or pose outcome carries a rig geometry, a line-scan outcome does not; without one
    // the report has no "rig" entry.
    if (outcome.rig) {
        outcome.result["report"]["rig"] = cfRigGeometryJson(*outcome.rig);
    }
    outcome.result["uncertainty"] = cfUncertaintyJson(uncertainty);
    outcome.result["warnings"] = cfWarningsJson(warnings);
    ccPendingOutputs outputs;
    if (output) {
        // The result is turned into text here, so every field must be in place by now; later
        // changes to outcome.result would not reach the output.
        outputs.stage(*output, cfFormatJson(outcome.result));
    }
    if (plot) {
        ccPlotInput plotInput;
        plotInput.title = "ccal calibrate " + input + ": " + describeProblem(problem);
        plotInput.residuals = outcome.residuals;
        plotInput.intrinsics = outcome.intrinsics;
        plotInput.rig = outcome.rig;
        plotInput.uncertaintyMaps = uncertainty.maps;
        // The problem has one image size for all its cameras, so it is repeated per camera: three
        // intrinsics give three equal entries. Without a size the list stays empty.
        if (problem.imageSize) {
            const ccVector<2> size(static_cast<double>((*problem.imageSize)[0]),
                                   static_cast<double>((*problem.imageSize)[1]));
            plotInput.imageSizes.assign(outcome.intrinsics.size(), size);
        }
        outputs.stage(*plot, cfCalibrationPlotSvg(plotInput));
    }
    // A Ctrl-C after the library's last poll still means: write nothing.
    if (cfCancelRequested()) {
        throw ccOperationCancelled();
    }
    // Both texts exist by now, so a failure while formatting the plot cannot leave a newly
    // committed result without its plot.
    outputs.commit();
    writing.finish();
    if (output && *output != "-") {
        std::fprintf(reportStream, "result written to %s\n", output->c_str());
    }
    if (plot) {
        std::fprintf(reportStream, "plot written to %s\n", plot->c_str());
    }
    return kExitSuccess;
}
