// The plate-rig example problems of examples/data (the rig calibration and the rig pose
// estimation, each in the ray error and in the image error) run through the library's entry
// points, against the results recorded from them (support/recorded_flows.h: how they are compared
// and recorded again). The reference error of each case is its recorded image error: it may only
// fall.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ccal/calibration_options.h"
#include "ccal/multicamera.h"
#include "ccal/rig_pose.h"
#include "support/recorded_flows.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Json = nlohmann::json;
using RigParams = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// Loads one example problem by its file name, relative to the directory that the macro
// CCAL_EXAMPLES_DIR gives. A file that cannot be opened or parsed ends in an exception, so a flow
// does not go on with partial data.
Json readExample(const std::string& name) {
    std::ifstream in(std::string(CCAL_EXAMPLES_DIR) + "/" + name);
    // An ifstream does not throw when it fails to open. Without this check the parser would report
    // an unexpected end of input, and the message would not name the file that could not be read.
    if (!in) {
        throw std::runtime_error("cannot read the example " + name);
    }
    return Json::parse(in);
}

// Maps the model name in an example file to the library's enumerator. A name without a branch here
// throws instead of falling back to some model, because results computed with another model would
// be compared with recorded numbers that do not belong to it. An example with a new model needs
// its own branch.
Defs::ccCalib2DistortionModel modelNamed(const std::string& name) {
    if (name == "radial1") {
        return Defs::eRadial1Param;
    }
    throw std::runtime_error("the test does not know the model " + name);
}

// Reads the first two numbers of an array and ignores what follows, so it serves both for plain
// pairs such as "scale" and for the u, v at the head of a longer correspondence entry. The checked
// at() throws on an array that is too short, where operator[] on a const Json would be undefined.
ccVector<2> vector2(const Json& v) {
    return ccVector<2>(v.at(0).get<double>(), v.at(1).get<double>());
}

// One camera's list: [u, v, X, Y, Z] or [u, v, X, Y, Z, weight].
std::vector<ccCrspPairWeighted> correspondences(const Json& list) {
    std::vector<ccCrspPairWeighted> out;
    for (const Json& c : list) {
        // The length of the entry decides: five numbers end at index 4 and get weight 1, a sixth
        // at index 5 is the weight. An explicit weight of 0 is therefore kept as 0 and is not
        // taken for a missing one.
        const double weight = c.size() > 5 ? c.at(5).get<double>() : 1.0;
        out.emplace_back(
            vector2(c),
            ccVector<3>(c.at(2).get<double>(), c.at(3).get<double>(), c.at(4).get<double>()),
            weight);
    }
    return out;
}

// Builds the per-camera lists of one plate pose: the position in "views" is the camera index. A
// camera with no correspondences must still have an empty list in the file, because leaving it out
// would shift the cameras after it down by one.
std::vector<std::vector<ccCrspPairWeighted>> views(const Json& pose) {
    std::vector<std::vector<ccCrspPairWeighted>> out;
    for (const Json& list : pose.at("views")) {
        out.push_back(correspondences(list));
    }
    return out;
}

// The correspondences of an example in the form the entry points take, together with the parsed
// file they came from.
struct PlatesExample {
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
    // Kept because the flows read further entries after loading: calibratePlates takes "model"
    // from it, estimatePoses takes "intrinsics".
    Json file;
};

// Reads the part that both example files share, the two lists of plate poses. Both keys must be
// present, though either list may be empty.
PlatesExample platesExample(const std::string& name) {
    // The parsed file is stored in the result before the loops run, so that they iterate over an
    // object that stays alive rather than over part of a temporary.
    PlatesExample example{{}, {}, readExample(name)};
    for (const Json& pose : example.file.at("zRotationPoses")) {
        // A pose without "height" lies at 0. The default is written 0.0 because value() returns
        // the type of its default: an integer 0 would cut a height of 2.5 to 2.
        example.zRotationGroups.emplace_back(views(pose), pose.value("height", 0.0));
    }
    for (const Json& pose : example.file.at("arbitraryPoses")) {
        example.arbitraryPlates.push_back(views(pose));
    }
    return example;
}

// Flattens the rig and appends its error over the example's correspondences as the last element.
// The error is computed in the same way whichever objective was minimised, so the cases can be
// compared: the recorded plate calibration ends at 25.0708 for the ray error and at 25.0634 for
// the image error.
std::vector<double> withError(const RigParams& rig, const PlatesExample& example) {
    std::vector<double> v = cctest::flattenRig(rig);
    v.push_back(cctest::rigError(rig, example.zRotationGroups, example.arbitraryPlates));
    return v;
}

// Runs the full calibration on plates.json, intrinsics included, with the objective as the one
// option changed from its default. The result is the flattened rig, then the reported errors, then
// the final image error.
std::vector<double> calibratePlates(ccCalibrationObjective objective) {
    const PlatesExample example = platesExample("plates.json");
    RigParams rig;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    ccCalibrationOptions options;
    options.objective = objective;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        modelNamed(example.file.at("model")), example.zRotationGroups, example.arbitraryPlates, rig,
        rmsZ, maxZ, rmsA, maxA, options);
    std::vector<double> v = withError(rig, example);
    // Each insertion goes just before the last element, so the image error stays last and the
    // reports keep the order of these lines. With the two cameras of the recorded ray case,
    // 0.1427, 0.1359 (rmsZ) come first, then 0.3286, 0.3180 (maxZ), 0.1344, 0.1434 (rmsA), 0.3594,
    // 0.3568 (maxA) and 25.0708. The iterator is taken anew each time because an insertion may
    // reallocate the vector.
    v.insert(v.end() - 1, rmsZ.begin(), rmsZ.end());
    v.insert(v.end() - 1, maxZ.begin(), maxZ.end());
    v.insert(v.end() - 1, rmsA.begin(), rmsA.end());
    v.insert(v.end() - 1, maxA.begin(), maxA.end());
    return v;
}

// Estimates the poses of pose.json with the cameras' intrinsics given by the file instead of
// calibrated. The first sixteen recorded numbers are accordingly identical in the two pose cases,
// whereas they differ between the two calibration cases.
std::vector<double> estimatePoses(ccCalibrationObjective objective) {
    const PlatesExample example = platesExample("pose.json");
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    // One model per camera, in the order of the file, which has to be the order of the lists in
    // "views".
    for (const Json& m : example.file.at("intrinsics")) {
        ccPhysicalAtZEquals1FromImageParams model;
        model.distModel(modelNamed(m.at("model")));
        const ccVector<2> scale = vector2(m.at("scale"));
        // The scale is stored as a pair and the other two-number values as vectors, hence the
        // detour through vector2.
        model.cameraScale(ccPair<double>(scale.x(), scale.y()));
        // Skew may be left out and is then 0; the other entries read here are required, and at()
        // throws if one is absent.
        model.cameraSkew(m.value("skew", 0.0));
        model.cameraTranslation(vector2(m.at("translation")));
        model.centerOfExpansion(vector2(m.at("centerOfExpansion")));
        model.lensDistParams(m.at("params").get<std::vector<double>>());
        intrinsics.push_back(model);
    }
    RigParams rig;
    ccCalibrationOptions options;
    options.objective = objective;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(intrinsics, example.zRotationGroups,
                                                           example.arbitraryPlates, rig, options);
    // This entry point fills no RMS or maximum lists, so here the image error directly follows the
    // flattened rig.
    return withError(rig, example);
}

// clang-format off
const cctest::RecordedFlow kExamples[] = {
    {"PlatesRayError", [] { return calibratePlates(ccCalibrationObjective::eRay); }, {
        -0.54400885822514666, -0.394790218793799, 0.00083374850106221119, 0.000832163015065226,
        -1.3077998849034533e-08, 0.0054345774042064482, -0.0041611975193593187, -0.21860156485645438,
        -0.52243503282202719, -0.38692055268867476, 0.00080958332769109247, 0.00080797039715597551,
        2.4721295120204872e-08, 0.0070908902490521165, -0.0039655264780695714, -0.22023473074367328,
        1, -0.065639644607514064, 0.16020936907959357, -0.010502437483415769,
        -0.31067784115323427, -0.25071020505961905, 742.87913372928483, 1,
        0.065699857771256712, -0.15989803688661305, -0.010523582448750133, 0.40692374925505465,
        0.06331855838779292, 742.89982794678201, 0, 0,
        0, 0, 1.1562121228110238, 17.954337015774207,
        10.934177490486158, -65, 1, 0.14811342755957482,
        0.029952943672267477, -2.9145721742113207e-05, 0.022112192124114572, 25.00456340581151,
        -60.005419281449662, 1, -0.040705206500075038, 0.20124573499595988,
        0.20368186130072408, 28.927716019161117, 19.125178177502121, -20.024490446843227,
        1, -0.25034260413228188, -0.050918394952735958, -0.052289056282753994,
        15.477982521417683, 4.2549615372911269, 20.005646644481381, 1,
        0.030371289917186451, -0.14986755872469645, -0.18876530894747073, -20.644258731333348,
        -12.623936441403787, 59.929660659718714, 0.14265894367993995, 0.13587067232229608,
        0.32858042740170668, 0.31799096271474431, 0.13436204090550669, 0.14343975092555072,
        0.3594269033815215, 0.35681331928977073,
        // the final image error
        25.070829301354884,
    }, 25.071795488967908},
    {"PlatesImageError", [] { return calibratePlates(ccCalibrationObjective::eImage); }, {
        -0.54400222255934649, -0.39476099604505299, 0.00083371042762573971, 0.00083212313078477769,
        -1.558665909093935e-08, 0.0053464351192084808, -0.0042227727344262131, -0.21821118522257582,
        -0.52246199537274163, -0.38700187831533189, 0.00080962291256601393, 0.0008080090289940443,
        2.2091321014808712e-08, 0.0070594244363807656, -0.0040803892679349965, -0.22008257936012834,
        1, -0.065647239015799871, 0.16020275012792967, -0.010506019463364255,
        -0.32545995080317774, -0.2438256333616696, 742.89963199778094, 1,
        0.065731939277367604, -0.15989467723688075, -0.010530450014500559, 0.40510005984387559,
        0.016664978945495647, 742.86005460698243, 0, 0,
        0, 0, 1.1562182576109181, 17.954558998688782,
        10.934556606603234, -65, 1, 0.14811033547341715,
        0.029940463496618525, -2.3611957290647957e-05, 0.022390754700842504, 25.004571611854157,
        -60.006084752061803, 1, -0.04070303402266378, 0.20123706200459329,
        0.20368736665025161, 28.927754043982279, 19.125944435641408, -20.021169623243534,
        1, -0.25035449965052581, -0.050906370366018604, -0.052289262569320434,
        15.477434210416016, 4.2550958308127624, 20.006549881653463, 1,
        0.030375958290374226, -0.14986901349931309, -0.18876309795248936, -20.645011679198269,
        -12.623872252347757, 59.93003022873949, 0.14260891362688208, 0.13583333516344345,
        0.32041946176444813, 0.31834537129503604, 0.13441157382443253, 0.14337602760744664,
        0.35860861188835663, 0.35601466512435243,
        // the final image error
        25.063410987727533,
    }, 25.063410987728592},
    {"PoseRayError", [] { return estimatePoses(ccCalibrationObjective::eRay); }, {
        -0.54333333333333333, -0.39421157684630737, 0.00083333333333333339, 0.00083166999334664002,
        0, 0.0060000000000000001, -0.0040000000000000001, -0.22,
        -0.52265372168284785, -0.38676691923596174, 0.0008090614886731392, 0.00080744659548217482,
        0, 0.0060000000000000001, -0.0040000000000000001, -0.22,
        1, -0.065779584172114658, 0.16033592546985839, -0.010525258070383578,
        -0.0074937708407123898, 0.000450327907499664, 743.32215285375651, 1,
        0.065764921219052419, -0.16018999168306092, -0.01050730879672025, -0.012007425325714007,
        -0.0063871385723356629, 743.332665761013, 0, 0,
        0, 0, 1.1562210129012347, 17.947558602582397,
        10.930175763616838, -65, 1, 0.14814577488149139,
        0.029951585320907338, -3.0240551015152538e-05, 0.016517762844339968, 24.999904443490031,
        -60.014522469765559, 1, -0.040750203863739086, 0.20129612808365294,
        0.20369010170992899, 28.927318567193648, 19.124025980029668, -20.017816632305141,
        1, -0.25041931010332885, -0.050896502876183081, -0.052280100814201994,
        15.478196641870715, 4.2575242469148469, 20.022244806716333, 1,
        0.030382844701592256, -0.1498986535370502, -0.18875526960322497, -20.639050000945893,
        -12.619718205169747, 59.957109528664148,
        // the final image error
        25.225855922317994,
    }, 25.225855922317994},
    {"PoseImageError", [] { return estimatePoses(ccCalibrationObjective::eImage); }, {
        -0.54333333333333333, -0.39421157684630737, 0.00083333333333333339, 0.00083166999334664002,
        0, 0.0060000000000000001, -0.0040000000000000001, -0.22,
        -0.52265372168284785, -0.38676691923596174, 0.0008090614886731392, 0.00080744659548217482,
        0, 0.0060000000000000001, -0.0040000000000000001, -0.22,
        1, -0.065782070337102275, 0.16033843188934643, -0.010525949864253032,
        -0.0074951943065674521, 0.00014356627500097382, 743.32294381161614, 1,
        0.065762975351452715, -0.16018607167661883, -0.010508220169858678, -0.012049737045434184,
        -0.0065793543984660223, 743.33357863169681, 0, 0,
        0, 0, 1.1562237682703096, 17.948054881935676,
        10.930644846931536, -65, 1, 0.14814658654993454,
        0.029951189443172477, -2.8732753740318077e-05, 0.016835870678651957, 25.000207722195725,
        -60.014772139585176, 1, -0.04074789986523044, 0.20129340355519815,
        0.20369140680579756, 28.927415123738157, 19.124624800614054, -20.01783580991864,
        1, -0.25041580796542229, -0.050897814214250707, -0.052281001461915624,
        15.477903376100151, 4.2577390674961411, 20.021895924478056, 1,
        0.03038532837922267, -0.14989979294330694, -0.18875503860182774, -20.639379149407432,
        -12.61968746178062, 59.95746131724546,
        // the final image error
        25.225409073784082,
    }, 25.225409073785521},
};
// clang-format on

class ExampleProblems : public ::testing::TestWithParam<cctest::RecordedFlow> {};

// Runs once for each entry of kExamples: the flow to run, the recorded numbers and the reference
// error all come with the parameter, so a further example needs a new entry and no new test body.
TEST_P(ExampleProblems, ResultsAreTheRecordedOnes) {
    cctest::expectTheRecordedResults(GetParam());
}

// The last argument generates the suffix of each test's name. GoogleTest requires these suffixes
// to be unique and made of letters, digits and underscores, which limits how an entry can be
// named.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleProblems, ::testing::ValuesIn(kExamples),
                         cctest::recordedFlowName);

}  // namespace
