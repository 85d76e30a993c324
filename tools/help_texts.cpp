/*
 * Holds the help of the commands in one table and formats it for three uses: the help of one
 * command, the help of the whole tool, and the usage line or name list that messages quote. Long
 * synopses are broken between option groups on the way out, so the table keeps them as single
 * lines. The tool's help also looks for the installed documentation beside the running executable
 * and names it if it is there. The table is the one piece of shared state; it is built on first
 * use and is constant afterwards.
 */
#include "help_texts.h"

#include <algorithm>

#include "model_names.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

// Where the package installs its documentation, relative to the install prefix.
#ifndef CCAL_DOC_DIR
#define CCAL_DOC_DIR "share/doc/ccal"
#endif

// The table is a function-local static, so it is built at the first call and lives to the end of
// the program. That lets cfFindCommandHelp hand out pointers to its entries, and the entries in
// turn point to string literals. The order of the entries is the order in which the commands are
// listed.
const std::vector<ccCommandHelp>& cfCommandHelps() {
    // The formatters rely on the layout of these texts. A summary has no final full stop, because
    // cfFormatCommandHelp adds one, and its continuation lines start with six spaces to match the
    // indent that cfFormatToolHelp puts before it. The options text must end with a newline,
    // because the line for -h is appended directly to it.
    static const std::vector<ccCommandHelp> helps{
        {"demo",
         "ccal demo [--cameras N] [--model NAME] [--views N] [--noise PX] [--seed N] "
         "[--plot FILE.svg] [-o RESULT.json]",
         "calibrate a synthetic camera (or rig) and compare it with the truth",
         "  --cameras N        cameras of the rig, 1 to 16 (default 1)\n"
         "  --model NAME       the distortion model to calibrate with (default radial1)\n"
         "  --views N          plate poses, 2 to 200 (default 12)\n"
         "  --noise PX         Gaussian image noise in pixels, 0 to 100 (default 0.1)\n"
         "  --seed N           the noise's seed (default 1)\n"
         "  --plot FILE.svg    write the residual, distortion and rig plots (SVG)\n"
         "  -o, --output FILE  write the result file (- for standard output)\n",
         "ccal demo --cameras 2 --plot demo.svg"},
        {"calibrate",
         "ccal calibrate INPUT.json [-o RESULT.json] [--model NAME] [--uniform-scale] "
         "[--objective image|ray] [--no-reject-outliers] [--plot FILE.svg]",
         "calibrate the problem in INPUT.json and print the report, every estimated\n"
         "      intrinsic as value ± sigma (kinds: plates, pose, single, telecentric, linescan)",
         "  -o, --output FILE  write the result file (- for standard output; the report then\n"
         "                     goes to standard error); its \"uncertainty\" holds the sigmas by\n"
         "                     name, the intrinsics' covariance and the rig's relative-pose\n"
         "                     sigmas, or \"not available\" with the reason (too few residuals)\n"
         "  --model NAME       the distortion model (plates and single; overrides the file)\n"
         "  --uniform-scale    equal focal lengths and zero skew (plates and single)\n"
         "  --objective image|ray\n"
         "                     plates: image (default) ends with a refinement in the image error,\n"
         "                     unbiased under image noise; ray keeps the error at Z = 1 that the\n"
         "                     ray-space models (radial1, radial-xy) are refined in, which\n"
         "                     biases the focal length low (the other models fit the image\n"
         "                     error either way); pose: image (default) ends the pose\n"
         "                     estimation with a refinement in the image error, ray keeps the\n"
         "                     error at Z = 1 of the viewing rays\n"
         "  --reject-outliers, --no-reject-outliers\n"
         "                     every kind: leave out points whose residual exceeds 4 times the\n"
         "                     camera's robust scale (1.4826 MAD per axis), refining again\n"
         "                     until the set settles (the default); the report and the result\n"
         "                     list them, the plot rings them\n"
         "  --plot FILE.svg    write the residual, distortion, rig and projection-uncertainty\n"
         "                     plots (SVG)\n",
         "ccal synth plates --cameras 2 -o rig.json\n"
         "ccal calibrate rig.json -o result.json --plot result.svg"},
        {"map",
         "ccal map RESULT.json [--camera I] (--to-image | --to-world) [X Y [Z]]... "
         "[--points FILE|-]",
         "map world points to the image, or image points to the world plane Z (default 0);\n"
         "      one result a line",
         "  --camera I         the camera of the result (default 0)\n"
         "  --to-image X Y [Z] the pixel where the camera sees world point (X, Y, Z); repeat for\n"
         "                     more points\n"
         "  --to-world U V [Z] the world point on the plane Z that pixel (U, V) sees\n"
         "  --points FILE      more points, one a line (- for standard input), in the direction\n"
         "                     of a bare --to-image or --to-world\n",
         "ccal map result.json --camera 1 --to-image 10 20 0\n"
         "ccal map result.json --to-world --points pixels.txt"},
        {"synth",
         "ccal synth KIND [-o PROBLEM.json] [--cameras N] [--model NAME] [--views N] "
         "[--noise PX] [--seed N]",
         "write a synthetic problem with its ground truth (KIND: plates, pose, single,\n"
         "      telecentric, linescan)",
         "  -o, --output FILE  the problem file (default: standard output)\n"
         "  --cameras N        cameras, 1 to 16 (default 1; 2 for pose)\n"
         "  --model NAME       the distortion model of the cameras (default radial1)\n"
         "  --views N          plate poses, 2 to 500 (default by kind)\n"
         "  --noise PX         Gaussian image noise in pixels (default 0.1)\n"
         "  --seed N           the noise's seed (default 1)\n",
         "ccal synth telecentric --views 6 -o tele.json"},
        {"export",
         "ccal export RESULT.json --format opencv-yaml|opencv-json|ros|camera-chain [-o FILE] "
         "[--camera I] [--image-size W H]",
         "write a result's camera(s) in a format other tools read; a camera that is not exactly\n"
         "      a pinhole camera is fitted, and the fit's RMS and largest error are printed",
         "  --format NAME      opencv-yaml, opencv-json (OpenCV FileStorage), ros (camera_info,\n"
         "                     plumb_bob), camera-chain (each camera's pose relative to the\n"
         "                     previous one, T_cn_cnm1)\n"
         "  -o, --output FILE  the file (default and -: standard output; the report then goes to\n"
         "                     standard error)\n"
         "  --camera I         one camera of the result (default: every camera)\n"
         "  --image-size W H   the image the fit spans, when the result has no imageSize\n",
         "ccal export result.json --format opencv-yaml -o camera.yaml"},
        {"import",
         "ccal import CAMERA_FILE... [--format opencv|ros|camera-chain] [--into PROBLEM.json] "
         "[-o FILE]",
         "read cameras (K and k1, k2, p1, p2[, k3]) from OpenCV, ROS or camera-chain files as\n"
         "      ccal intrinsic models, as known intrinsics of a pose problem or starts of a "
         "plates\n"
         "      problem",
         "  --format NAME      opencv, ros or camera-chain (default: recognised from the file)\n"
         "  --into PROBLEM     write PROBLEM with the cameras in it: a pose problem's\n"
         "                     intrinsics, a plates problem's startCalibrations (each camera's\n"
         "                     pose estimated from the problem's views)\n"
         "  -o, --output FILE  the file (default and -: standard output)\n",
         "ccal import left.yaml right.yaml --into rig.json -o rig-known.json"},
    };
    return helps;
}

// The comparison is of characters, not pointers, since name is a std::string. It is exact: "Demo"
// finds nothing. Callers must handle the nullptr, as cfUsage does.
const ccCommandHelp* cfFindCommandHelp(const std::string& name) {
    for (const ccCommandHelp& help : cfCommandHelps()) {
        if (name == help.name) {
            return &help;
        }
    }
    return nullptr;
}

// A synopsis broken before an option group so that no line passes 90 columns; continuation
// lines are indented by `indent`.
namespace {

// The installed documentation beside this executable (PREFIX/bin/ccal -> PREFIX/CCAL_DOC_DIR),
// wherever the package was installed; empty when it is not there (a build tree).
std::string installedDocumentation() {
    char exe[PATH_MAX];
    // readlink does not terminate the string, so one byte of the buffer is held back for the zero
    // written below. Without a readable /proc the result is -1 and the function reports no
    // documentation.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return "";
    }
    exe[n] = '\0';
    // The first parent_path drops the file name and the second drops bin: /usr/local/bin/ccal
    // gives /usr/local, and the default CCAL_DOC_DIR makes that /usr/local/share/doc/ccal.
    const std::filesystem::path doc =
        std::filesystem::path(exe).parent_path().parent_path() / CCAL_DOC_DIR;
    std::error_code ignored;
    // The test is for formats.md itself and not for the directory, because cfFormatToolHelp prints
    // the path of that file. An error during the test counts as absent.
    return std::filesystem::exists(doc / "formats.md", ignored) ? doc.lexically_normal().string()
                                                                : "";
}

// Copies the synopsis while counting the columns of the current line, and decides at the space
// before a group whether the whole group still fits. The caller prints its own prefix before the
// first line; indent applies to the lines after it. Text outside brackets is not broken, so a long
// run of plain words may pass the limit.
std::string wrapped(const std::string& synopsis, size_t indent) {
    constexpr size_t kColumns = 90;
    std::string out;
    size_t lineStart = 0;
    size_t column = 0;
    for (size_t k = 0; k < synopsis.size(); ++k) {
        const bool groupStart = synopsis[k] == ' ' && k + 1 < synopsis.size() &&
                                (synopsis[k + 1] == '[' || synopsis[k + 1] == '(');
        if (groupStart) {
            // A group ends at the first space after its first closing bracket, so a trailing "..."
            // stays with it. In "[X Y [Z]]..." the outer and the inner group end at the same
            // place, so the inner one forces no break of its own once the outer one fits. With no
            // later space the group runs to the end of the synopsis.
            const size_t next = synopsis.find(' ', synopsis.find_first_of("])", k + 1));
            const size_t groupEnd = next == std::string::npos ? synopsis.size() : next;
            // For the demo synopsis with indent 7 the limit is 83. There are 74 columns before "
            // [--plot FILE.svg]", which takes 18 more, and 92 is too many, so the line ends before
            // --plot. The test of column avoids an empty line when nothing has been placed yet.
            if (column + (groupEnd - k) > kColumns - indent && column > 0) {
                out += synopsis.substr(lineStart, k - lineStart) + "\n" + std::string(indent, ' ');
                // Skips the space at the break. The indentation is not counted in column, because
                // the limit above is already reduced by it.
                lineStart = k + 1;
                column = 0;
                continue;
            }
        }
        ++column;
    }
    return out + synopsis.substr(lineStart);
}

}  // namespace

std::string cfUsage(const std::string& name) {
    const ccCommandHelp* help = cfFindCommandHelp(name);
    // An unknown name still gives a usable line, "ccal NAME", so a message can be built without
    // checking the name first.
    return help ? help->synopsis : "ccal " + name;
}

std::string cfFormatCommandHelp(const ccCommandHelp& help) {
    // The indent of 7 is the length of "usage: ", so continuation lines start under the synopsis.
    std::string out = "usage: " + wrapped(help.synopsis, 7) + "\n\n" + help.summary + ".\n\n";
    out += std::string("options:\n") + help.options + "  -h, --help         this help\n\n";
    out += "example:\n";
    std::string example = help.example;
    // Indents the example line by line. For the last line find returns npos, which min turns into
    // the size; start then becomes size + 1 and the loop ends. A newline at the end of an example
    // would not add an empty line.
    for (size_t start = 0; start < example.size();) {
        const size_t end = std::min(example.find('\n', start), example.size());
        out += "  " + example.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

std::string cfFormatToolHelp(const std::string& version) {
    std::string out = "ccal " + version + ": camera calibration from the command line\n\n";
    for (const ccCommandHelp& help : cfCommandHelps()) {
        // The synopsis starts after two spaces and continues after eight, which sets its
        // continuation lines apart from the next command.
        out += "  " + wrapped(help.synopsis, 8) + "\n      " + help.summary + "\n";
    }
    out += "\nccal COMMAND --help shows a command's options and an example.\n";
    out += "Models: " + cfModelNameList() + ".\n";
    const std::string doc = installedDocumentation();
    // CCAL_DOC_DIR is joined to the literals around it at compile time, so a build that defines it
    // must give a quoted string.
    out += doc.empty()
               ? "File formats: formats.md in the package's documentation (PREFIX/" CCAL_DOC_DIR
                 " when\ninstalled, docs/formats.md in the source tree)"
               : "File formats: " + doc + "/formats.md";
    out += ".\n`ccal synth KIND` writes an example problem of each kind.\n";
    out +=
        "Exit status: 0 success, 1 calibration failure, 2 input error, 130 cancelled "
        "(Ctrl-C).\n";
    return out;
}

std::string cfCommandNameList() {
    std::string out;
    const std::vector<ccCommandHelp>& helps = cfCommandHelps();
    for (size_t k = 0; k < helps.size(); ++k) {
        // The first name has no separator, the last is preceded by " or " and the others by a
        // comma, so the present table gives "demo, calibrate, map, synth, export or import".
        // Testing k == 0 first keeps a table of one name free of " or ".
        out += k == 0 ? "" : k + 1 == helps.size() ? " or " : ", ";
        out += helps[k].name;
    }
    return out;
}
