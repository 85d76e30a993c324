/*
 * Turns the arguments of the synth command into a generated calibration problem and writes it as
 * JSON. Options are read first, then finish() yields the one positional argument, the problem
 * kind, which selects the defaults for what was left out. Kind, output path and ranges are dealt
 * with before any data are generated.
 */
#include <cstdio>
#include <string>

#include "commands.h"
#include "help_texts.h"
#include "output_file.h"
#include "problem.h"
#include "synthetic.h"
#include "tool_errors.h"

namespace {

// Views by kind when --views is not given: what makes a small, well-posed problem.
size_t defaultViews(const std::string& kind) {
    if (kind == "telecentric") {
        return 4;
    }
    if (kind == "single") {
        return 6;
    }
    return 12;
}

}  // namespace

int cfSynthCommand(ccCommandLine& args) {
    const std::optional<size_t> cameras = args.count("--cameras");
    const std::optional<size_t> views = args.count("--views");
    const std::optional<double> noise = args.number("--noise");
    const std::optional<size_t> seed = args.count("--seed");
    const std::optional<ccToolModel> model = cfModelOption(args);
    const std::string output = args.value("--output", "-o").value_or("-");
    const std::string kind = args.finish(1, cfUsage("synth"))[0];
    if (kind != "plates" && kind != "pose" && kind != "single" && kind != "telecentric" &&
        kind != "linescan") {
        args.fail("unknown problem kind \"" + kind + "\" (expected one of: " + kProblemKinds + ")");
    }
    cfCheckOutputPath(output);

    ccSyntheticOptions setup;
    // A pose problem defaults to two cameras, the other kinds to one. With kind "single" and no
    // options this gives 1 camera, 6 views, 0.1 px noise and seed 1.
    setup.cameras = cameras.value_or(kind == "pose" ? 2 : 1);
    setup.views = views.value_or(defaultViews(kind));
    setup.noisePx = noise.value_or(0.1);
    setup.seed = seed.value_or(1);
    setup.model = model.value_or(cc2XformCalib2Defs::eRadial1Param);
    if (setup.cameras < 1 || setup.cameras > 16) {
        args.fail("--cameras needs 1 to 16 cameras");
    }
    if (setup.views < 2 || setup.views > 500) {
        args.fail("--views needs 2 to 500 views");
    }
    if (setup.noisePx < 0.0 || setup.noisePx > 100.0) {
        args.fail("--noise needs 0 to 100 pixels");
    }

    // The problem is generated and formatted before it is staged, so an exception from either step
    // leaves nothing staged or committed.
    ccPendingOutputs outputs;
    outputs.stage(output, cfFormatJson(cfSyntheticProblem(kind, setup)));
    outputs.commit();
    return kExitSuccess;
}
