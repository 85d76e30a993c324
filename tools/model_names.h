#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/calib2.h"

// The distortion models by the words a user types: the one place where the command line and the
// files meet the library's enumeration.
//   none                eNoDistortion
//   radial1             eRadial1Param
//   radial2             eRadial2Param
//   radial-xy           eRadialXY2Param
//   radial2-projection  eRadial2ParamProjection
//   sin-tan             eSinTan
//   lens5               eLensDistData

using ccToolModel = cc2XformCalib2Defs::ccCalib2DistortionModel;

// The model of a name; nothing for a name that is not one of the seven.
std::optional<ccToolModel> cfModelFromName(std::string_view name);
// The name of a model; "model <number>" for a value without a name.
std::string cfModelName(ccToolModel model);
// "none, radial1, ...", for messages that list the choices.
std::string cfModelNameList();
// The names of a model's distortion parameters ("k", "k1", "p1", ...), in parameter order;
// none for a model without parameters.
std::vector<std::string> cfDistortionParamNames(ccToolModel m);
