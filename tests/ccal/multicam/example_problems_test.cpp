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
        -0.54400222269592236, -0.39476099602894699, 0.00083371042764079971, 0.00083212313080084947,
        -1.558665979752631e-08, 0.005346434809016489, -0.0042227726551993068, -0.21821118520358465,
        -0.52246199541668592, -0.38700187848126522, 0.00080962291255365078, 0.00080800902898448381,
        2.2091323336838397e-08, 0.0070594243066791056, -0.0040803896879005666, -0.22008257937435935,
        1, -0.065647239030086776, 0.1602027500658271, -0.010506019468293286,
        -0.32546004563001374, -0.24382561562645499, 742.89963198229532, 1,
        0.065731939356791294, -0.15989467726273981, -0.010530450027291152, 0.40510002184882038,
        0.016664851494402621, 742.86005461774073, 0, 0,
        0, 0, 1.156218257609041, 17.954558998808157,
        10.934556607379021, -65, 1, 0.14811033547450181,
        0.029940463496907661, -2.3611957368498749e-05, 0.022390754891284701, 25.004571612523421,
        -60.006084751655315, 1, -0.040703034022480343, 0.20123706200334668,
        0.20368736665066428, 28.92775404411065, 19.125944435818518, -20.021169623458722,
        1, -0.2503544996454784, -0.050906370366618818, -0.052289262569724944,
        15.477434210462507, 4.2550958306915403, 20.006549881664586, 1,
        0.0303759582923234, -0.14986901349920156, -0.18876309795256654, -20.645011679348013,
        -12.623872252929583, 59.930030228539138, 0.14260891352212463, 0.13583333518963589,
        0.32041946202552357, 0.31834537241979294, 0.13441157386987038, 0.14337602760454943,
        0.35860861184535187, 0.35601466480764332,
        // the final image error
        25.063410987728592,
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
        1, -0.06578207033715873, 0.16033843188942218, -0.010525949864243002,
        -0.0074951943071300273, 0.00014356627400975415, 743.32294381160193, 1,
        0.065762975351474601, -0.16018607167655655, -0.010508220169864664, -0.012049737046558097,
        -0.0065793543996965007, 743.33357863172159, 0, 0,
        0, 0, 1.1562237682703009, 17.948054881943612,
        10.930644846934937, -65, 1, 0.14814658654988913,
        0.029951189443193731, -2.8732753729048876e-05, 0.01683587068571504, 25.000207722197981,
        -60.014772139582789, 1, -0.040747899865085938, 0.20129340355522887,
        0.20369140680578493, 28.927415123741042, 19.124624800619635, -20.017835809915429,
        1, -0.25041580796533414, -0.050897814214267714, -0.052281001461938571,
        15.477903376097059, 4.2577390674972779, 20.02189592447364, 1,
        0.030385328379248434, -0.14989979294314973, -0.18875503860183429, -20.639379149418826,
        -12.619687461780218, 59.957461317240117,
        // the final image error
        25.225409073785521,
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
