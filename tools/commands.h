#pragma once

#include "cli_args.h"

// The tool's commands. Each returns the exit status of a run that completed (0, or 1 for a
// result the tool refuses to write); faults in the input throw ccToolInputError, calibration
// failures the library's exceptions (main turns both into a message and an exit status).

// ccal calibrate INPUT.json [-o RESULT.json] [--model NAME] [--uniform-scale] [--plot FILE.svg]
int cfCalibrateCommand(ccCommandLine& args);
// ccal map RESULT.json [--camera I] (--to-image | --to-world) [X Y [Z]]... [--points FILE|-]
int cfMapCommand(ccCommandLine& args);
// ccal demo [--cameras N] [--model NAME] [--views N] [--noise PX] [--seed N] [--plot FILE.svg]
//           [-o RESULT.json]
int cfDemoCommand(ccCommandLine& args);
// ccal synth KIND [-o PROBLEM.json] [--cameras N] [--model NAME] [--views N] [--noise PX]
//            [--seed N]
int cfSynthCommand(ccCommandLine& args);
// ccal export RESULT.json --format opencv-yaml|opencv-json|ros|camera-chain [-o FILE]
//             [--camera I] [--image-size W H]
int cfExportCommand(ccCommandLine& args);
// ccal import CAMERA_FILE... [--format opencv|ros|camera-chain] [--into PROBLEM.json] [-o FILE]
int cfImportCommand(ccCommandLine& args);
