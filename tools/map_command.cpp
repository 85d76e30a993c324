/*
 * Maps points through one camera of a result file, from world to image or from image to a plane of
 * constant Z. Points come from the command line, from a file or from standard input, and are
 * gathered into one list before the result file is read. Each is then mapped in order, and the
 * lines are collected and printed together at the end. A position that is not finite means there
 * is none, which makes the exit code a failure.
 */
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "help_texts.h"
#include "json_format.h"
#include "result_format.h"
#include "tool_errors.h"

namespace {

std::string readStandardInput() {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
}

// The points of a file (or standard input for "-"): one a line, 2 or 3 numbers separated by
// spaces, tabs or commas; blank lines and lines starting with # are skipped.
std::vector<std::vector<double>> readPoints(const std::string& file) {
    const std::string text = file == "-" ? readStandardInput() : cfReadTextFile(file);
    const std::string name = file == "-" ? "standard input" : file;
    std::vector<std::vector<double>> out;
    std::istringstream lines(text);
    std::string line;
    // Skipped lines are counted too, so the number in a message is the line's place in the file.
    for (size_t number = 1; std::getline(lines, line); ++number) {
        for (char& c : line) {
            // Turning the carriage return into a space lets files with Windows line ends parse.
            // Commas become plain space, so "1,,2" reads as the two numbers 1 and 2.
            c = c == ',' || c == '\t' || c == '\r' ? ' ' : c;
        }
        std::istringstream words(line);
        std::vector<double> p;
        std::string word;
        while (words >> word) {
            // A # opens a comment only as the first word; after a number it goes to
            // cfParseNumber() like any other word.
            if (p.empty() && word[0] == '#') {
                break;
            }
            const std::optional<double> x = cfParseNumber(word);
            if (!x) {
                throw ccToolInputError(name + ": line " + std::to_string(number) +
                                       ": not a number: \"" + word + "\"");
            }
            p.push_back(*x);
        }
        if (p.empty()) {
            continue;
        }
        if (p.size() != 2 && p.size() != 3) {
            throw ccToolInputError(name + ": line " + std::to_string(number) +
                                   ": expected 2 or 3 numbers, found " + std::to_string(p.size()));
        }
        out.push_back(p);
    }
    return out;
}

// Returns the exit code so that the caller can report and leave in one statement.
int noPosition(const char* why) {
    std::fprintf(stderr, "ccal: map: no position: %s\n", why);
    return kExitCalibrationFailure;
}

bool isLineScan(const cc2XformCalib2& camera) {
    return camera.kernelRecord().lineScan != nullptr;
}

}  // namespace

int cfMapCommand(ccCommandLine& args) {
    // The direction, with the points given on the command line (each --to-image X Y [Z] one
    // point; a bare --to-image with --points).
    std::optional<std::string> direction;
    std::vector<std::vector<double>> points;
    for (const char* name : {"--to-image", "--to-world"}) {
        // Each call is expected to hand over one occurrence of the option, so repeated options add
        // points in their order and the loop ends when none is left.
        while (const std::optional<std::vector<double>> p = args.numbers(name, 0, 3)) {
            if (p->size() == 1) {
                args.fail(std::string(name) + " needs 2 or 3 numbers");
            }
            // The --to-image pass runs first, so a mix of the two directions is noticed at the
            // first --to-world.
            if (direction && *direction != name) {
                args.fail("give one of --to-image and --to-world, not both; usage: " +
                          cfUsage("map"));
            }
            direction = name;
            if (!p->empty()) {
                points.push_back(*p);
            }
        }
    }
    const std::optional<std::string> pointsFile = args.value("--points");
    const size_t cameraIndex = args.count("--camera").value_or(0);
    const std::string file = args.finish(1, cfUsage("map"))[0];
    if (!direction) {
        args.fail("give one of --to-image X Y [Z] and --to-world U V [Z]; usage: " +
                  cfUsage("map"));
    }
    // Settled before the file's points are added: a file holding a single point is still treated
    // as a batch and gets a nan line.
    const bool onePoint = points.size() == 1 && !pointsFile;
    if (pointsFile) {
        const std::vector<std::vector<double>> more = readPoints(*pointsFile);
        // Points from the command line come first in the output. A file with no points is accepted
        // and gives empty output.
        points.insert(points.end(), more.begin(), more.end());
    } else if (points.empty()) {
        args.fail(*direction + ": give a point (X Y [Z]) or --points FILE (- for standard input)");
    }

    const ccJson json = cfReadJsonFile(file);
    const std::vector<cc2XformCalib2> cameras = cfReadResultCameras(ccJsonNode(json, file));
    if (cameraIndex >= cameras.size()) {
        args.fail("--camera " + std::to_string(cameraIndex) + ": the result has " +
                  std::to_string(cameras.size()) + " camera(s)");
    }
    const cc2XformCalib2& camera = cameras[cameraIndex];
    const bool toImage = *direction == "--to-image";
    // Checked over the whole list before mapping starts, so one unsuitable point rejects the run
    // without partial output. An explicit Z of 0 is allowed.
    if (!toImage && isLineScan(camera)) {
        for (const std::vector<double>& p : points) {
            if (p.size() == 3 && p[2] != 0.0) {
                args.fail("a line-scan camera maps image points to its target plane Z = 0 only");
            }
        }
    }

    // One line per point; a point without a position is "nan nan" (and a note) in a batch, the
    // reason alone for a single point.
    std::string out;
    size_t missing = 0;
    for (const std::vector<double>& p : points) {
        // Ample room: a number in %.10g takes at most 17 characters, as in -1.234567891e+308, so
        // three with separators and the terminator need 55.
        char line[128];
        if (toImage) {
            const ccVector<3> world(p[0], p[1], p.size() == 3 ? p[2] : 0.0);
            const ccVector<2> image = camera.imageFromWorld(world);
            if (!std::isfinite(image.x()) || !std::isfinite(image.y())) {
                if (onePoint) {
                    return noPosition(
                        "the camera does not image this point (it lies in the camera's plane "
                        "Z = 0, or beyond where the lens model is defined)");
                }
                ++missing;
                out += "nan nan\n";
                continue;
            }
            std::snprintf(line, sizeof line, "%.10g %.10g\n", image.x(), image.y());
        } else {
            const double h = p.size() == 3 ? p[2] : 0.0;
            // For a height other than 0 the camera is first re-expressed for the plane Z = h, so
            // the inverse mapping gives X and Y on that plane. "--to-world 320 240 5" therefore
            // prints X, Y and 5.
            const ccVector<2> onPlane = (h == 0.0 ? camera : cfCameraForPlane(camera, h))
                                            .invMapPoint(ccVector<2>(p[0], p[1]));
            if (!std::isfinite(onPlane.x()) || !std::isfinite(onPlane.y())) {
                if (onePoint) {
                    return noPosition("the viewing ray of this pixel does not meet the plane");
                }
                ++missing;
                // Three columns here and two in the other direction, so a missing point keeps the
                // shape of its neighbours and output lines still match input points one to one.
                out += "nan nan nan\n";
                continue;
            }
            std::snprintf(line, sizeof line, "%.10g %.10g %.10g\n", onPlane.x(), onPlane.y(), h);
        }
        out += line;
    }
    std::fputs(out.c_str(), stdout);
    // With 3 of 10 points missing, all 10 lines are still printed, but the run exits as a failure.
    if (missing > 0) {
        std::fprintf(stderr, "ccal: map: no position for %zu of %zu points (written as nan)\n",
                     missing, points.size());
        return kExitCalibrationFailure;
    }
    return kExitSuccess;
}
