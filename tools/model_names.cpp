/*
 * Translates between model names and the library's enumeration through one table, which both
 * lookups and the printed list walk in order.
 */
#include "model_names.h"

#include "ccal/calibration_uncertainty.h"

#include <array>
#include <utility>

namespace {

using Defs = cc2XformCalib2Defs;

// The row order is the order users see in messages. A new model needs a row and a larger array
// size.
constexpr std::array<std::pair<std::string_view, ccToolModel>, 7> kModels{{
    {"none", Defs::eNoDistortion},
    {"radial1", Defs::eRadial1Param},
    {"radial2", Defs::eRadial2Param},
    {"radial-xy", Defs::eRadialXY2Param},
    {"radial2-projection", Defs::eRadial2ParamProjection},
    {"sin-tan", Defs::eSinTan},
    {"lens5", Defs::eLensDistData},
}};

}  // namespace

// The match is exact, including case.
std::optional<ccToolModel> cfModelFromName(std::string_view name) {
    for (const auto& [word, model] : kModels) {
        if (word == name) {
            return model;
        }
    }
    return std::nullopt;
}

std::string cfModelName(ccToolModel model) {
    for (const auto& [word, value] : kModels) {
        if (value == model) {
            return std::string(word);
        }
    }
    // This fallback is for display only; cfModelFromName() does not read it back.
    return "model " + std::to_string(static_cast<int>(model));
}

std::string cfModelNameList() {
    std::string list;
    for (const auto& [word, model] : kModels) {
        list += (list.empty() ? "" : ", ") + std::string(word);
    }
    return list;
}

std::vector<std::string> cfDistortionParamNames(ccToolModel m) {
    return cfDistortionCoefficientNames(m);
}
