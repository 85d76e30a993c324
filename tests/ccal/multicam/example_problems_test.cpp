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

Json readExample(const std::string& name) {
    std::ifstream in(std::string(CCAL_EXAMPLES_DIR) + "/" + name);
    if (!in) {
        throw std::runtime_error("cannot read the example " + name);
    }
    return Json::parse(in);
}

Defs::ccCalib2DistortionModel modelNamed(const std::string& name) {
    if (name == "radial1") {
        return Defs::eRadial1Param;
    }
    throw std::runtime_error("the test does not know the model " + name);
}

ccVector<2> vector2(const Json& v) {
    return ccVector<2>(v.at(0).get<double>(), v.at(1).get<double>());
}

// One camera's list: [u, v, X, Y, Z] or [u, v, X, Y, Z, weight].
std::vector<ccCrspPairWeighted> correspondences(const Json& list) {
    std::vector<ccCrspPairWeighted> out;
    for (const Json& c : list) {
        const double weight = c.size() > 5 ? c.at(5).get<double>() : 1.0;
        out.emplace_back(
            vector2(c),
            ccVector<3>(c.at(2).get<double>(), c.at(3).get<double>(), c.at(4).get<double>()),
            weight);
    }
    return out;
}

std::vector<std::vector<ccCrspPairWeighted>> views(const Json& pose) {
    std::vector<std::vector<ccCrspPairWeighted>> out;
    for (const Json& list : pose.at("views")) {
        out.push_back(correspondences(list));
    }
    return out;
}

struct PlatesExample {
    ccMulticameraZRotationGroupsWeighted zRotationGroups;
    ccMulticameraArbitraryPlatesWeighted arbitraryPlates;
    Json file;
};

PlatesExample platesExample(const std::string& name) {
    PlatesExample example{{}, {}, readExample(name)};
    for (const Json& pose : example.file.at("zRotationPoses")) {
        example.zRotationGroups.emplace_back(views(pose), pose.value("height", 0.0));
    }
    for (const Json& pose : example.file.at("arbitraryPoses")) {
        example.arbitraryPlates.push_back(views(pose));
    }
    return example;
}

std::vector<double> withError(const RigParams& rig, const PlatesExample& example) {
    std::vector<double> v = cctest::flattenRig(rig);
    v.push_back(cctest::rigError(rig, example.zRotationGroups, example.arbitraryPlates));
    return v;
}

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
    v.insert(v.end() - 1, rmsZ.begin(), rmsZ.end());
    v.insert(v.end() - 1, maxZ.begin(), maxZ.end());
    v.insert(v.end() - 1, rmsA.begin(), rmsA.end());
    v.insert(v.end() - 1, maxA.begin(), maxA.end());
    return v;
}

std::vector<double> estimatePoses(ccCalibrationObjective objective) {
    const PlatesExample example = platesExample("pose.json");
    std::vector<ccPhysicalAtZEquals1FromImageParams> intrinsics;
    for (const Json& m : example.file.at("intrinsics")) {
        ccPhysicalAtZEquals1FromImageParams model;
        model.distModel(modelNamed(m.at("model")));
        const ccVector<2> scale = vector2(m.at("scale"));
        model.cameraScale(ccPair<double>(scale.x(), scale.y()));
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
    return withError(rig, example);
}

// clang-format off
const cctest::RecordedFlow kExamples[] = {
    {"PlatesRayError", [] { return calibratePlates(ccCalibrationObjective::eRay); }, {
        -0.54425026119746689, -0.39476223598130289, 0.00083381500900144608, 0.00083223288600274667,
        -1.8568276809501602e-08, 0.0049749496312146467, -0.0039796047282736257, -0.21846583005632866,
        -0.52252095148081346, -0.38723463714538026, 0.00080975910699105714, 0.00080814989980484227,
        2.0622212560786073e-08, 0.0070646225613329207, -0.0045475947599332581, -0.22004766144419216,
        1, -0.065674158537785299, 0.16011934582345413, -0.010513166635627512,
        -0.46000597336299881, -0.20480463006127536, 742.81446369590844, 1,
        0.06581603922641957, -0.15988751800649864, -0.010543604434640731, 0.42562800755160585,
        -0.10718552729725907, 742.73906566590017, 0, 0,
        0, 0, 1.1562131481110016, 17.954597489256116,
        10.934666563672723, -65.000000000000014, 1, 0.14810337591675088,
        0.029940503053308479, -2.5128112977908252e-05, 0.022623806546963578, 25.004920489761407,
        -60.003673453345129, 1, -0.040704347703536377, 0.20123049975230725,
        0.20368597639325239, 28.927467029808437, 19.125209338850738, -20.022009979246192,
        1, -0.25034356751175085, -0.050904663291238987, -0.052288664538314752,
        15.477889828759848, 4.2545061524253622, 20.003992076444334, 1,
        0.030374229830000415, -0.1498567856789928, -0.18876356104332462, -20.645165311118888,
        -12.624411544782603, 59.924695921224718, 0.14252548797989659, 0.13592998718786842,
        0.32848398477497398, 0.31947262974064589, 0.13444622886915839, 0.14340689350351887,
        0.35964832295259097, 0.35454747495505939,
        // the final image error
        25.071795488967908,
    }, 25.071795488967908},
    {"PlatesImageError", [] { return calibratePlates(ccCalibrationObjective::eImage); }, {
        -0.54400222269896048, -0.39476099602758785, 0.00083371042764125334, 0.00083212313080134918,
        -1.5586659776113297e-08, 0.0053464348025787549, -0.0042227726507266276, -0.21821118520298244,
        -0.52246199541642102, -0.38700187848174417, 0.0008096229125537374, 0.00080800902898457694,
        2.2091323328698166e-08, 0.0070594243074463678, -0.0040803896889983742, -0.2200825793743878,
        1, -0.065647239030835525, 0.16020275006451934, -0.010506019468505887,
        -0.32546004766636316, -0.24382561443081135, 742.89963198183671, 1,
        0.065731939357013838, -0.15989467726256654, -0.010530450027334498, 0.40510002208424872,
        0.016664851170025519, 742.86005461766945, 0, 0,
        0, 0, 1.1562182576090347, 17.954558998812324,
        10.934556607378223, -65, 1, 0.14811033547445551,
        0.029940463496901704, -2.3611957368226384e-05, 0.022390754897286026, 25.004571612522835,
        -60.006084751645446, 1, -0.040703034022501076, 0.20123706200330899,
        0.20368736665066803, 28.927754044111875, 19.12594443581655, -20.021169623461784,
        1, -0.2503544996454507, -0.05090637036663799, -0.052289262569724146,
        15.477434210462839, 4.2550958306910394, 20.006549881665588, 1,
        0.03037595829234933, -0.14986901349920689, -0.18876309795256382, -20.645011679352503,
        -12.6238722529281, 59.930030228523542, 0.14260891351981383, 0.13583333518974511,
        0.32041946204500293, 0.31834537242129474, 0.13441157387099253, 0.14337602760458043,
        0.35860861184704546, 0.35601466480932492,
        // the final image error
        25.063410987726794,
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

TEST_P(ExampleProblems, ResultsAreTheRecordedOnes) {
    cctest::expectTheRecordedResults(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleProblems, ::testing::ValuesIn(kExamples),
                         cctest::recordedFlowName);

}  // namespace
