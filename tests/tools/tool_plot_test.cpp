// The plot is read by rendering it: an SVG renderer (rsvg-convert, when installed) turns it into
// a PNG, and everything drawn stays on the canvas, for one camera as for a large rig.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tool_process.h"
#include "xml_check.h"

namespace {

using cctool::RunResult;
using cctool::ScratchDir;

bool haveRenderer() {
    return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0;
}

double attribute(const std::string& svg, const std::string& name) {
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(svg, found, std::regex("<svg [^>]*" + name + "=\"([0-9.]+)\""));
        return found;
    }();
    return m.empty() ? -1.0 : std::stod(m[1]);
}

TEST(Plot, RendersToPngWithEveryTextOnTheCanvas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"one camera", {"demo", "--views", "6"}},
        // Wraps into a grid of three columns; the legend and captions stay inside.
        {"a rig of seven cameras", {"demo", "--cameras", "7", "--views", "20"}},
    };
    ScratchDir scratch;
    const bool render = haveRenderer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svgFile = scratch.file("plot.svg");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plot", svgFile});
        const RunResult run = cctool::runTool(args, scratch);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string svg = cctool::readText(svgFile);
        ASSERT_EQ(cctool::xmlWellFormedError(svg), "");

        // Every text anchored inside the canvas, and left-anchored text that cannot run past its
        // right edge (at most 0.62 em per character of a sans-serif face).
        const double width = attribute(svg, "width");
        const double height = attribute(svg, "height");
        ASSERT_GT(width, 0.0);
        const std::regex text(
            "<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" font-size=\"([0-9.]+)\" "
            "text-anchor=\"(start|middle|end)\"[^>]*>([^<]*)</text>");
        size_t texts = 0;
        for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
            const double x = std::stod((*it)[1]);
            const double y = std::stod((*it)[2]);
            const double size = std::stod((*it)[3]);
            const std::string content = (*it)[5];
            ++texts;
            EXPECT_GE(x, 0.0) << content;
            EXPECT_LE(y, height) << content;
            EXPECT_GT(y, 0.0) << content;
            if ((*it)[4] == "start") {
                EXPECT_LE(x + 0.62 * size * static_cast<double>(content.size()), width) << content;
            } else {
                EXPECT_LE(x, width) << content;
            }
        }
        EXPECT_GT(texts, 20u);

        if (render) {
            const std::string png = scratch.file("plot.png");
            ASSERT_EQ(std::system(("rsvg-convert '" + svgFile + "' -o '" + png + "'").c_str()), 0);
            EXPECT_EQ(cctool::readText(png).substr(1, 3), "PNG");
        }
    }
    if (!render) {
        GTEST_SKIP() << "rsvg-convert is not installed: the plots were checked but not rendered";
    }
}

}  // namespace
