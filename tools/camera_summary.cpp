/*
 * Writes a perspective camera's intrinsic model as one line of text. The pixel values come from
 * the model's linear part, which also carries the centre of expansion from Z = 1 coordinates to
 * pixels.
 */
#include "camera_summary.h"

#include <cstdio>
#include <vector>

#include "model_names.h"
#include "result_format.h"

namespace {

// The arguments go straight to snprintf, so strings must be passed as c_str(). Text beyond 255
// characters is cut.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

}  // namespace

ccVector<2> cfCentreOfExpansionPixels(const ccPhysicalAtZEquals1FromImageParams& model) {
    const ccCalib2ParamsIntrinsic pixels = model.computeParamsIntrinsic();
    const ccVector<2>& c = model.centerOfExpansion();
    // With scale (1000, 1000), skew 2, translation (320, 240) and c = (0.01, 0.02), x is 10 + 0.04
    // + 320 = 330.04 and y is 20 + 240 = 260.
    return ccVector<2>(
        pixels.scale().x() * c.x() + pixels.skew() * c.y() + pixels.translation().x(),
        pixels.scale().y() * c.y() + pixels.translation().y());
}

std::string cfDescribeIntrinsics(const ccPhysicalAtZEquals1FromImageParams& model) {
    const ccCalib2ParamsIntrinsic pixels = model.computeParamsIntrinsic();
    std::string out =
        format("focal length (%.4f, %.4f) px, principal point (%.4f, %.4f) px", pixels.scale().x(),
               pixels.scale().y(), pixels.translation().x(), pixels.translation().y());
    out += format(", skew %.3g px", pixels.skew() + 0.0);  // + 0.0: no "-0"
    out += ", distortion " + cfModelName(model.distModel());
    const std::vector<std::string> names = cfDistortionParamNames(model.distModel());
    // Names and values are separate lists, so the loop stops at the shorter one.
    for (size_t k = 0; k < names.size() && k < model.lensDistParams().size(); ++k) {
        out += format(" %s=%.6g", names[k].c_str(), model.lensDistParams()[k]);
    }
    if (cc2XformCalib2Defs::hasCentreOfExpansion(model.distModel())) {
        const ccVector<2> centre = cfCentreOfExpansionPixels(model);
        out += format(", centre of expansion (%.2f, %.2f) px (%.5g, %.5g at Z = 1)", centre.x(),
                      centre.y(), model.centerOfExpansion().x(), model.centerOfExpansion().y());
    }
    return out;
}
