/*
 * Makes a synthetic camera rig with known parameters, calibrates it through the same path as a
 * plates problem, and prints the recovered values beside the true ones. The options are checked
 * first, then the views are generated and handed to cfCalibratePlates. The outcome feeds the
 * comparison tables, the residual statistics, the uncertainty text and the optional result and
 * plot. Outputs are staged first and committed together at the end, after a last look for Ctrl-C.
 */
#include <chrono>
#include <cmath>
#include <cstdio>

#include "calibrations.h"
#include "camera_summary.h"
#include "cancellation.h"
#include "commands.h"
#include "file_roles.h"
#include "help_texts.h"
#include "output_file.h"
#include "result_format.h"
#include "svg_canvas.h"
#include "svg_plot.h"
#include "synthetic.h"
#include "tool_errors.h"
#include "uncertainty_report.h"

namespace {

// Prints one line of the comparison table. The relative form divides by truth and so needs a
// nonzero one; it is used for the focal lengths, while values that may well be zero, such as skew,
// show a plain difference.
void printRow(FILE* out, const char* name, double truth, double recovered, bool relative) {
    // + 0.0 prints a negative zero as 0.
    truth += 0.0;
    recovered += 0.0;
    // A truth of 1000 and a recovered 1001 give +0.1 (%) in the relative form and +1 in the plain
    // one.
    const double error = relative ? 100.0 * (recovered - truth) / truth : recovered - truth;
    std::fprintf(out, "  %-26s %14.6f %14.6f %+13.6g%s\n", name, truth, recovered, error,
                 relative ? " %" : "");
}

// For a value without a counterpart in the truth: a dash takes the truth column and the error
// column stays empty.
void printRecovered(FILE* out, const char* name, double recovered) {
    std::fprintf(out, "  %-26s %14s %14.6f\n", name, "-", recovered);
}

// The truth beside the recovered camera: focal lengths and principal point in pixels, skew,
// the distortion parameters and the centre of expansion.
void printCamera(FILE* out, size_t i, const ccPhysicalAtZEquals1FromImageParams& truth,
                 const ccPhysicalAtZEquals1FromImageParams& recovered) {
    const ccCalib2ParamsIntrinsic t = truth.computeParamsIntrinsic();
    const ccCalib2ParamsIntrinsic r = recovered.computeParamsIntrinsic();
    std::fprintf(out, "camera %zu %32s %14s %14s\n", i, "truth", "recovered", "error");
    printRow(out, "focal length x (px)", t.scale().x(), r.scale().x(), true);
    printRow(out, "focal length y (px)", t.scale().y(), r.scale().y(), true);
    printRow(out, "principal point x (px)", t.translation().x(), r.translation().x(), false);
    printRow(out, "principal point y (px)", t.translation().y(), r.translation().y(), false);
    printRow(out, "skew (px)", t.skew(), r.skew(), false);
    // Parameter k means the same thing in both models only when the models are equal. Otherwise
    // the recovered values are printed without a truth, as a difference between them would say
    // nothing.
    const bool sameModel = truth.distModel() == recovered.distModel();
    const std::vector<std::string> names = cfDistortionParamNames(recovered.distModel());
    for (size_t k = 0; k < names.size() && k < recovered.lensDistParams().size(); ++k) {
        const std::string name = "distortion " + names[k];
        if (sameModel && k < truth.lensDistParams().size()) {
            printRow(out, name.c_str(), truth.lensDistParams()[k], recovered.lensDistParams()[k],
                     false);
        } else {
            printRecovered(out, name.c_str(), recovered.lensDistParams()[k]);
        }
    }
    if (cc2XformCalib2Defs::hasCentreOfExpansion(recovered.distModel())) {
        // In pixels (through each model's own linear part), the unit of the rows above.
        const bool comparable = cc2XformCalib2Defs::hasCentreOfExpansion(truth.distModel());
        // The truth's centre is computed in either case but printed only when comparable is set.
        const ccVector<2> t = cfCentreOfExpansionPixels(truth);
        const ccVector<2> r = cfCentreOfExpansionPixels(recovered);
        for (int axis = 0; axis < 2; ++axis) {
            const char* name =
                axis == 0 ? "centre of expansion x (px)" : "centre of expansion y (px)";
            if (comparable) {
                printRow(out, name, t[axis], r[axis], false);
            } else {
                printRecovered(out, name, r[axis]);
            }
        }
    }
}

// The recovered rig beside the true one: each camera's baseline to camera 0 and the angle it is
// turned by, then the full pose table of the report.
void printRig(FILE* out, const ccRigGeometry& truth, const ccRigGeometry& recovered) {
    std::fprintf(out, "rig, relative to camera 0 %15s %14s %14s\n", "truth", "recovered", "error");
    // Camera 0 is the reference of both rigs, so its own row would say nothing and the loop starts
    // at 1. With a single camera no row is printed.
    for (size_t i = 1; i < truth.cameras.size() && i < recovered.cameras.size(); ++i) {
        const std::string baseline = "camera " + std::to_string(i) + " baseline (units)";
        const std::string angle = "camera " + std::to_string(i) + " turned by (deg)";
        printRow(out, baseline.c_str(), truth.cameras[i].baseline, recovered.cameras[i].baseline,
                 false);
        printRow(out, angle.c_str(), truth.cameras[i].relativeAngleDegrees,
                 recovered.cameras[i].relativeAngleDegrees, false);
    }
    std::fprintf(out, "\n%s\n", cfFormatRigGeometry(recovered, false).c_str());
}

}  // namespace

int cfDemoCommand(ccCommandLine& args) {
    // Installed before any work, so that a Ctrl-C during the calibration is remembered for the
    // check ahead of the commit.
    cfInstallCancelHandler();
    ccSyntheticOptions setup;
    // Each read removes its option from args, so all of them must come before finish(), which
    // rejects any option still left. A new option has to be read up here too.
    setup.cameras = args.count("--cameras").value_or(1);
    setup.views = args.count("--views").value_or(12);
    setup.noisePx = args.number("--noise").value_or(0.1);
    setup.seed = args.count("--seed").value_or(1);
    setup.model = cfModelOption(args).value_or(cc2XformCalib2Defs::eRadial1Param);
    const std::optional<std::string> plot = args.value("--plot");
    const std::optional<std::string> output = args.value("--output", "-o");
    args.finish(0, cfUsage("demo"));
    if (setup.cameras < 1 || setup.cameras > 16) {
        args.fail("--cameras needs 1 to 16 cameras");
    }
    if (setup.views < 2 || setup.views > 200) {
        args.fail("--views needs 2 to 200 views");
    }
    if (setup.noisePx < 0.0 || setup.noisePx > 100.0) {
        args.fail("--noise needs 0 to 100 pixels");
    }
    // The targets are checked before the calibration, so a bad output name is reported without
    // waiting for the computation.
    cfCheckOutputTargets({}, cfPresentTargets({{"-o", output}, {"--plot", plot}}));
    if (plot) {
        cfCheckPlotName(*plot);
    }

    // An output on standard output moves the report to standard error.
    FILE* const out = (output && *output == "-") || (plot && *plot == "-") ? stderr : stdout;
    const ccSyntheticRig rig = cfMakeSyntheticRig(setup);
    std::fprintf(
        out,
        "ccal demo: %zu camera(s) with %s distortion, %zu views of a 12 x 9 plate (%zu turning "
        "about Z at known heights, %zu tilted), noise %g px, seed %llu\n",
        setup.cameras, cfModelName(cfSyntheticTruthModel(setup.model)).c_str(), setup.views,
        rig.zRotationGroups.size(), rig.arbitraryPlates.size(), setup.noisePx,
        static_cast<unsigned long long>(setup.seed));
    // The problem carries the model that was asked for, while the views were made with
    // cfSyntheticTruthModel's answer for it. printCamera copes with the two being different.
    ccPlatesProblem problem;
    problem.model = setup.model;
    problem.cameras = setup.cameras;
    problem.zRotationGroups = rig.zRotationGroups;
    problem.arbitraryPlates = rig.arbitraryPlates;
    // The tool's defaults for a plates problem: the image-error final refinement and the outlier
    // rejection.
    std::fprintf(out,
                 "calibrating with model %s (multi-camera entry point, %s objective, outlier "
                 "rejection %s)\n\n",
                 cfModelName(setup.model).c_str(),
                 problem.objective == ccCalibrationObjective::eImage ? "image" : "ray",
                 problem.rejectOutliers ? "on" : "off");
    // The steady clock is not moved by changes to the system time, so the difference is a true
    // duration.
    const auto start = std::chrono::steady_clock::now();
    ccCalibrationOutcome outcome = cfCalibratePlates(problem);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The table reads the cameras back from the result JSON, so it shows what the result file will
    // hold. The reference is last used before "report" is added to the same object.
    const ccJson& cameras = outcome.result["cameras"];
    for (size_t i = 0; i < setup.cameras; ++i) {
        const ccJsonNode node(cameras[i]["intrinsics"], "result");
        // The truth is taken by the same index i, so the result must list the cameras in the order
        // of the synthetic rig.
        printCamera(out, i, rig.truth.physicalAtZEquals1FromImageParams()[i],
                    cfReadIntrinsicModel(node));
        std::fprintf(out, "\n");
    }
    // Both conditions count: a lone camera has nothing to be compared with, and the rig is
    // optional in the outcome.
    if (setup.cameras > 1 && outcome.rig) {
        printRig(out, cfRigGeometry(rig.truth), *outcome.rig);
    }
    // These pointers refer to elements of outcome.residuals.residuals, so that vector must not
    // grow or be moved while they are in use.
    std::vector<const ccResidual*> all;
    for (const ccResidual& r : outcome.residuals.residuals) {
        all.push_back(&r);
    }
    const ccResidualStats stats = cfResidualStats(all);
    std::fprintf(out, "residuals: RMS %.4f px, max %.4f px over %zu correspondences\n", stats.rms,
                 stats.max, stats.points);
    std::fprintf(out, "time: %.3f s\n", seconds);
    if (outcome.rejection) {
        std::fprintf(out, "outliers rejected: %zu\n", outcome.rejection->rejectedCount());
    }
    // The uncertainty code takes the general problem type, so the plates problem is wrapped in it.
    // The kind has to name the type stored in data.
    ccProblem asProblem;
    asProblem.kind = "plates";
    asProblem.data = problem;
    std::fprintf(out, "\n%s",
                 cfFormatUncertainty(cfOutcomeUncertainty(asProblem, outcome)).c_str());

    // The report has to be added before the result is formatted for staging below, or the file
    // would lack it.
    outcome.result["report"] = cfResidualReportJson(outcome.residuals);
    if (outcome.rig) {
        outcome.result["report"]["rig"] = cfRigGeometryJson(*outcome.rig);
    }
    // Both texts are built and staged before commit(), so an exception while drawing the plot
    // comes before either output is committed.
    ccPendingOutputs outputs;
    if (output) {
        outputs.stage(*output, cfFormatJson(outcome.result));
    }
    if (plot) {
        ccPlotInput plotInput;
        plotInput.title =
            cfFormat("ccal demo: %zu camera(s), %zu views, %s, noise %g px", setup.cameras,
                     setup.views, cfModelName(setup.model).c_str(), setup.noisePx);
        plotInput.residuals = outcome.residuals;
        plotInput.intrinsics = outcome.intrinsics;
        plotInput.rig = outcome.rig;
        outputs.stage(*plot, cfCalibrationPlotSvg(plotInput));
    }
    // A Ctrl-C that came after the library's last poll did not stop the calibration. This check
    // still discards the result, and it works only ahead of commit().
    if (cfCancelRequested()) {
        throw ccOperationCancelled();
    }
    outputs.commit();
    // A target of "-" is standard output, which leaves no file to announce.
    for (const auto& path : {output, plot}) {
        if (path && *path != "-") {
            std::fprintf(out, "written: %s\n", path->c_str());
        }
    }
    return kExitSuccess;
}
