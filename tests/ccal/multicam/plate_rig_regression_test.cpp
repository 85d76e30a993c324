// The plate-rig flows (one camera on many plates, a rig of cameras, the poses of a calibrated
// rig) on small fixed problems, against the results this code gave when they were recorded: a
// change to the shared problem code that should keep the arithmetic must keep these numbers.
// Every value is compared to 1e-12 relative (1e-15 absolute at 0). To record new values
// after a change that is meant to move them, run with CCAL_RECORD_REGRESSION=1: each case
// prints its table.
//
// The last value of every case is the flow's final weighted squared image error over the data it
// fitted. Beside the table each case keeps the error that the central-difference evaluation of the
// image error reached (before the exact derivatives replaced it): a method that changes the
// arithmetic must reach the same optimum or a lower error, never a higher one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_refine.h"
#include "ccal/rig_pose.h"
#include "support/multicamera_world.h"
#include "support/multiplate_world.h"
#include "support/rig_pose_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using MultiplateParams = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using RigParams = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

void appendModel(const ccPhysicalAtZEquals1FromImageParams& m, std::vector<double>& v) {
    v.insert(v.end(), {m.cameraTranslation().x(), m.cameraTranslation().y(),
                       m.cameraScale().first(), m.cameraScale().second(), m.cameraSkew(),
                       m.centerOfExpansion().x(), m.centerOfExpansion().y()});
    v.insert(v.end(), m.lensDistParams().begin(), m.lensDistParams().end());
}

void appendPose(const cc3QuaternionXform& pose, std::vector<double>& v) {
    for (int c = 0; c < 4; ++c) {
        v.push_back(pose.quaternion()[c]);
    }
    for (int c = 0; c < 3; ++c) {
        v.push_back(pose.translation()[c]);
    }
}

void appendPose(const cc3ZRotationXform& pose, std::vector<double>& v) {
    v.push_back(pose.angle());
    for (int c = 0; c < 3; ++c) {
        v.push_back(pose.translation()[c]);
    }
}

std::vector<double> flatten(const MultiplateParams& p) {
    std::vector<double> v;
    appendModel(p.physicalAtZEquals1FromImageParams, v);
    appendPose(p.cameraPoseInverse, v);
    for (const auto& pose : p.calibrationPlatePoses) {
        appendPose(pose, v);
    }
    for (const auto& pose : p.arbitraryCalibrationPlatePoses) {
        appendPose(pose, v);
    }
    return v;
}

std::vector<double> flatten(const RigParams& p) {
    std::vector<double> v;
    for (const auto& m : p.physicalAtZEquals1FromImageParams()) {
        appendModel(m, v);
    }
    for (const auto& pose : p.cameraPoseInverses()) {
        appendPose(pose, v);
    }
    for (const auto& pose : p.calibrationPlatePoses()) {
        appendPose(pose, v);
    }
    for (const auto& pose : p.arbitraryCalibrationPlatePoses()) {
        appendPose(pose, v);
    }
    return v;
}

// The weighted squared image error sum w |u - invWarpPoint(K)|^2 of one camera's list on one
// plate, K the plate point posed into the world (plate) and into the camera.
ccVector<2> imageOf(const std::pair<ccVector<2>, ccVector<3>>& c) {
    return c.first;
}
ccVector<3> plateOf(const std::pair<ccVector<2>, ccVector<3>>& c) {
    return c.second;
}
double weightOf(const std::pair<ccVector<2>, ccVector<3>>&) {
    return 1.0;
}
ccVector<2> imageOf(const ccCrspPairWeighted& c) {
    return c.image();
}
ccVector<3> plateOf(const ccCrspPairWeighted& c) {
    return c.physical3D();
}
double weightOf(const ccCrspPairWeighted& c) {
    return c.weight();
}

template <class List, class PlatePose>
double listError(const ccPhysicalAtZEquals1FromImageParams& model, const cc3QuaternionXform& camera,
                 const PlatePose& plate, const List& list) {
    double sum = 0.0;
    for (const auto& c : list) {
        const ccVector<3> K = camera * (plate * plateOf(c));
        const ccVector<2> e =
            imageOf(c) - model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
        sum += weightOf(c) * e.squaredLength();
    }
    return sum;
}

// The error of a rig's result over Z-rotation groups and arbitrary plates (plate -> camera ->
// list).
template <class ZGroups, class APlates>
double rigError(const RigParams& p, const ZGroups& zGroups, const APlates& aPlates) {
    double sum = 0.0;
    const auto& models = p.physicalAtZEquals1FromImageParams();
    for (size_t k = 0; k < zGroups.size(); ++k) {
        for (size_t i = 0; i < models.size(); ++i) {
            sum += listError(models[i], p.cameraPoseInverses()[i], p.calibrationPlatePoses()[k],
                             zGroups[k].first[i]);
        }
    }
    for (size_t a = 0; a < aPlates.size(); ++a) {
        for (size_t i = 0; i < models.size(); ++i) {
            sum += listError(models[i], p.cameraPoseInverses()[i],
                             p.arbitraryCalibrationPlatePoses()[a], aPlates[a][i]);
        }
    }
    return sum;
}

template <class ZPlates, class APlates>
double multiplateError(const MultiplateParams& p, const ZPlates& zPlates, const APlates& aPlates) {
    double sum = 0.0;
    for (size_t k = 0; k < zPlates.size(); ++k) {
        sum += listError(p.physicalAtZEquals1FromImageParams, p.cameraPoseInverse,
                         p.calibrationPlatePoses[k], zPlates[k].first);
    }
    for (size_t a = 0; a < aPlates.size(); ++a) {
        sum += listError(p.physicalAtZEquals1FromImageParams, p.cameraPoseInverse,
                         p.arbitraryCalibrationPlatePoses[a], aPlates[a]);
    }
    return sum;
}

struct FlowCase {
    std::string name;
    // The result's values, the final image error last.
    std::function<std::vector<double>()> run;
    std::vector<double> recorded;
    // The final image error of the central-difference evaluation.
    double errorBefore = 0.0;
};

std::string caseName(const ::testing::TestParamInfo<FlowCase>& info) {
    return info.param.name;
}

void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

// --- the flows ---

std::vector<double> multiplateFlow(Defs::ccCalib2DistortionModel model, int zPlates,
                                   int arbitraryPlates) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = model,
                                                                 .zRotationPlates = zPlates,
                                                                 .arbitraryPlates = arbitraryPlates,
                                                                 .steppedZRotationPlates = true,
                                                                 .noisePx = 0.2,
                                                                 .seed = 5});
    MultiplateParams out;
    const auto zData = rig.zRotationPlatesUnweighted();
    const auto aData = rig.arbitraryPlatesUnweighted();
    cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(model, zData, aData, out);
    std::vector<double> v = flatten(out);
    v.push_back(multiplateError(out, zData, aData));
    return v;
}

std::vector<double> multiplateUniformRefine(Defs::ccCalib2DistortionModel model) {
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = model,
                                                                 .zRotationPlates = 3,
                                                                 .arbitraryPlates = 2,
                                                                 .steppedZRotationPlates = true,
                                                                 .squarePixels = true,
                                                                 .noisePx = 0.2,
                                                                 .seed = 7});
    MultiplateParams out;
    const auto zPlates = rig.zRotationPlatesUnweighted();
    const auto aPlates = rig.arbitraryPlatesUnweighted();
    cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
        zPlates, aPlates, cctest::perturbedRecord(rig.truth), true, out);
    std::vector<double> v = flatten(out);
    v.push_back(multiplateError(out, zPlates, aPlates));
    return v;
}

// A two-camera rig of three Z-rotation poses, 0.2 px of noise; a coarse grid keeps the
// finite-difference models fast.
cctest::MulticameraWorld smallRig(Defs::ccCalib2DistortionModel model, int arbitraryPoses,
                                  uint64_t seed, bool coarseGrid) {
    cctest::RigOptions options;
    options.cameras = 2;
    options.model = model;
    options.zRotationPoses = 3;
    options.arbitraryPoses = arbitraryPoses;
    options.noisePx = 0.2;
    options.seed = seed;
    options.nx = coarseGrid ? 6 : 8;
    options.ny = coarseGrid ? 5 : 6;
    options.pitch = coarseGrid ? 60.0 : 45.0;
    return cctest::makeMulticameraWorld(options);
}

std::vector<double> multicameraFlow(Defs::ccCalib2DistortionModel model, bool uniformScale) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 3, true);
    RigParams out;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    if (uniformScale) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            model, world.zRotationGroups, world.arbitraryPlates, out, rmsZ, maxZ, rmsA, maxA);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            model, world.zRotationGroups, world.arbitraryPlates, out, rmsZ, maxZ, rmsA, maxA);
    }
    std::vector<double> v = flatten(out);
    for (const auto* errors : {&rmsZ, &maxZ, &rmsA, &maxA}) {
        v.insert(v.end(), errors->begin(), errors->end());
    }
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryPlates));
    return v;
}

std::vector<double> multicameraGivenFlow(Defs::ccCalib2DistortionModel model) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 4, false);
    RigParams out;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        model, world.zRotationGroups, world.arbitraryPlates, world.trueCalibrations(), out, rmsZ,
        maxZ, rmsA, maxA);
    std::vector<double> v = flatten(out);
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryPlates));
    return v;
}

std::vector<double> multicameraRefine(Defs::ccCalib2DistortionModel model) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 6, false);
    RigParams out;
    const auto zGroups = world.zRotationGroupsUnweighted();
    const auto aPlates = world.arbitraryPlatesUnweighted();
    cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
        zGroups, aPlates, cctest::truthParams(world), false, out);
    std::vector<double> v = flatten(out);
    v.push_back(rigError(out, zGroups, aPlates));
    return v;
}

std::vector<double> rigPoseFlow(std::vector<Defs::ccCalib2DistortionModel> models) {
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = std::move(models), .zRotationPoses = 3, .arbitraryPoses = 2, .noisePx = 0.2});
    RigParams out;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, out);
    std::vector<double> v = flatten(out);
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryGroups));
    return v;
}

// --- the recorded values ---

// clang-format off
const FlowCase kCases[] = {
    {"MultiplateRadial1ZRotation", [] { return multiplateFlow(Defs::eRadial1Param, 4, 0); }, {
        -0.646410905611155, -0.49450784227432248, 0.00098824022290251484, 0.00099348321523950425,
        4.6625227992939498e-07, 0.0055632168499795487, -0.01227765716405105, 0.07950568128190251,
        1, 0.17719208263011255, -0.13420039090449543, 0.10403943043283541,
        -13.242560089762017, 8.4874879515301007, 899.7690218006976, 0,
        0, 0, 0, 0.44996553331388212,
        29.927298138897051, -20.097091360819466, 60.000000000000007, -0.59999080052842479,
        -34.865094787998075, 25.041534828643076, -70, 0.9001624430579509,
        9.7794297391767753, 29.86790487667222, 120.00000000000001,
        // the final image error
        33.946934520073583,
    }, 33.946934520073583},
    {"MultiplateRadial2Arbitrary", [] { return multiplateFlow(Defs::eRadial2Param, 3, 3); }, {
        -0.644591494316748, -0.49381731386834371, 0.00098690613291206857, 0.0009921462761873878,
        -4.931961582044379e-07, 0.012548011562901333, -0.010566087337527237, 0.062565278822128478,
        -0.015672299012042496, 1, 0.17776582388658563, -0.13469110361563857,
        0.10425417376059834, -12.818825532030349, 8.5129422565998283, 900.55611365608718,
        0, 0, 0, 0,
        0.44993468534219072, 30.038816862104454, -20.035632577026014, 60.000000000000007,
        -0.59993494820883442, -34.992975313466424, 24.967774505946853, -70,
        1, 0.23048656389652086, 4.0601747086113398e-05, 0.15384420488643274,
        9.9988675526674626, -15.026762802417784, 20.01651966048378, 1,
        -0.1569397955018389, 0.20883464486048084, -0.26091617899873093, -19.989115002710516,
        10.01413158474486, -29.90333889360862, 1, -9.8171122700579222e-05,
        -0.28567521772593757, 0.62845328239593246, 14.983967837122274, 19.902999096906495,
        49.869412550169848,
        // the final image error
        51.405597248955317,
    }, 51.417946290199886},
    {"MultiplateUniformRefine", [] { return multiplateUniformRefine(Defs::eRadial1Param); }, {
        -0.63578953017476625, -0.49398182427948517, 0.00098461786156092777, 0.00098461786156092777,
        0, 1.3093706520978539, -0.76690793290632386, 7.5962169846934831e-05,
        1, 0.17992942468855164, -0.13069709676543939, 0.103324631797872,
        -6.2464922381905863, 5.0681412589376196, 906.14639086183047, 0,
        0, 0, 0, 0.45024616242269638,
        29.965344362836202, -19.985167644126825, 60.000000000000007, -0.60011649105252396,
        -34.861486680658118, 24.963876005509874, -70, 1,
        0.22956807011169672, -0.00061438929496808014, 0.15413267755691443, 9.9809011944088617,
        -15.0480880880075, 19.990821950921269, 1, -0.15596076528325242,
        0.20791788516354653, -0.26099739189486837, -19.95764801798785, 10.017254313165955,
        -30.08644593552502,
        // the final image error
        104.64087507134479,
    }, 104.64087507134479},
    {"MulticameraRadial1", [] { return multicameraFlow(Defs::eRadial1Param, false); }, {
        -0.64701915803041332, -0.49702904097971562, 0.00098642568118123271, 0.00099163594416595445,
        -4.5503627593006623e-07, 0.01508703399194109, 0.0045089072636362616, 0.079466390513862006,
        -0.62357844026410947, -0.48710255317235907, 0.00096001322137122724, 0.00096653657853776895,
        -8.7407138702710942e-08, 0.01425831938823084, -0.00010062457651011939, 0.073589010409177369,
        1, -0.04626855289809427, 0.15624920064978526, -0.0072165022195847146,
        -2.4779260784881232, -2.0366712788369896, 686.87455790162301, 1,
        0.04771448853878734, -0.15874631092889707, -0.0076664440959284246, -2.0563263001068286,
        -0.78070735516210066, 685.81192091976664, 0, 0,
        0, 0, 0.45007915799383807, -7.9662554976968591,
        2.0361497131283781, -59.999999999999993, -0.69991543774826182, 3.9687056196466073,
        -5.0500720751751285, 45.000000000000007, 1, 0.18414854184580071,
        0.15773841354565302, -0.31500156302082233, 0.044433445688203108, -11.981796503327725,
        -40.086757136866304, 1, -0.19761178718141181, 0.040432626499396149,
        -0.050685720974658191, 11.756257154323661, -9.1950265040526986, -14.995242466888222,
        0.25716527518932486, 0.26465713394620155, 0.57543797045683265, 0.56067599770268972,
        0.27851668389492851, 0.288077069398193, 0.60002936135843998, 0.73754423445456263,
        // the final image error
        21.88956042531596,
    }, 21.88956042531596},
    {"MulticameraRadial2ProjectionUniform", [] { return multicameraFlow(Defs::eRadial2ParamProjection, true); }, {
        -0.63578626165941077, -0.48965301654717486, 0.00098324968807041104, 0.00098324968807041104,
        0, 0, 0, -0.072485248138982356,
        0.095698639796719262, -0.62571945975212273, -0.48120725310220275, 0.00096026527749357626,
        0.00096026527749357626, 0, 0, 0,
        -0.061963396537428168, 0.075879964567304142, 1, -0.047418275469751768,
        0.15931775697054051, -0.007386383008929737, 4.001319473915137, 0.20121576476566821,
        691.11496372800548, 1, 0.046984425341552241, -0.15781928378989027,
        -0.0074048629869918709, -3.3805035647180062, 1.0884377853956801, 687.99396258597733,
        0, 0, 0, 0,
        0.44976718520034997, -7.9560346272068978, 1.9565785765351971, -59.999999999999993,
        -0.69944244758475316, 3.9590811430247808, -4.978728686345895, 44.999999999999993,
        1, 0.18736954045787382, 0.15812367323080578, -0.31502127841157895,
        0.066463281395207671, -11.949028053389924, -40.602069597908439, 1,
        -0.20118201282510115, 0.040092507004011901, -0.05058921806043052, 11.790037977797724,
        -9.2311439819221253, -15.184938174113398, 0.56248304889303324, 0.66376515519160417,
        1.1460442311914409, 1.2990204605612994, 0.32327963781977415, 0.49677322698117554,
        0.71970693656342011, 0.93637763686753861,
        // the final image error
        89.205024334919585,
    }, 97.573940120875235},
    {"MulticameraGivenNoDistortion", [] { return multicameraGivenFlow(Defs::eNoDistortion); }, {
        -0.64550356645548845, -0.49507169059240375, 0.00098801532918728276, 0.00099331171875655577,
        -1.2799421727959901e-07, 0, 0, -0.62163248240340718,
        -0.48692142887335854, 0.00096115601442518751, 0.00096769720187731402, -2.376259494534668e-07,
        0, 0, 1, -0.047307770035208072,
        0.15768200526612328, -0.0075874296415470764, -0.58792996023756827, -0.099758736085565139,
        685.85262641677298, 1, 0.047864548960791876, -0.15740916991511075,
        -0.0075472210203452661, -0.2270271747340567, -0.26129518125364037, 684.82750736576838,
        0, 0, 0, 0,
        0.45002434711943884, -7.9571795591400489, 1.9821281861868529, -60.000000000000007,
        -0.70026059677065844, 3.9338953626783981, -4.9858257257254746, 45,
        1, 0.18378047759413665, 0.15732132157272891, -0.31505511757872762,
        0.0045286474924755883, -12.026932421976277, -40.005174631102669, 1,
        -0.19796477650783922, 0.040206744498474667, -0.050801352716243614, 11.755354717463023,
        -9.1834006948727875, -14.945728442430408,
        // the final image error
        39.616428459868985,
    }, 39.616428459868985},
    {"MulticameraRefineRadial2", [] { return multicameraRefine(Defs::eRadial2Param); }, {
        -0.6418660799338165, -0.49666090652553857, 0.00098512767077614635, 0.00099029467583124564,
        -3.600664467762896e-07, -0.0029515785377751502, 0.0067203993939432011, 0.053171570623794136,
        0.033262218899166203, -0.62089413019139617, -0.48384912085346876, 0.00095990118167715551,
        0.00096659837433452403, -2.412683147427811e-07, 0.0055329005563719185, -0.017065145863205945,
        0.058030634063539671, 0.017926977535405893, 1, -0.045778829176574741,
        0.1584552172430013, -0.0071835700539809345, 0.52772777953127248, -2.2047017924313779,
        688.03530158058084, 1, 0.04655257427909304, -0.1575123598154356,
        -0.0072094226604267281, -0.31909500104422084, 1.4871955113414381, 685.73197554241949,
        0, 0, 0, 0,
        0.45000226662536574, -7.9421682841918795, 1.9680962660362846, -60,
        -0.70002527926714508, 3.9609256150787195, -5.0049678211475506, 45.000000000000007,
        1, 0.18389984829858694, 0.15720889476353939, -0.31513402055717754,
        0.069087964050398798, -11.996940807247375, -40.089241758488818, 1,
        -0.19816350680789671, 0.040513252917483665, -0.050937262257789759, 11.746459056550862,
        -9.2122019411991314, -15.049457272630574,
        // the final image error
        39.249228785560007,
    }, 39.263340210338612},
    {"RigPoseRadial1SinTan", [] { return rigPoseFlow({Defs::eRadial1Param, Defs::eSinTan}); }, {
        -0.64427344958924349, -0.4946636882601142, 0.00098765432098765434, 0.00099280218416480524,
        -3.4319087847672274e-07, 0.0040000000000000001, -0.0030000000000000001, 0.080000000000000002,
        -0.65118874579054942, -0.48969967733929021, 0.00098765432098765434, 0.00099280218416480524,
        -3.4319087847672274e-07, 0.0040000000000000001, -0.0030000000000000001, 0.59999999999999998,
        1, 0.40000000000000002, 1.1000000000000001, -0.00015789345981543078,
        1, -3.1712153118644931e-05, -0.00025285724706320908, -0.013880809063657087,
        -0.015895164981120501, 649.95041307910969, -0.023545415866291601, 1,
        0.0041264660836436854, -0.17773387094598711, -0.016897052079509832, -0.01888616354891785,
        639.78180016615067, 0, 0, 0,
        0, 0.49977660964370724, 25.021272170646938, -15.021018376796221,
        40, -0.80008910018200297, -30.000324961295409, 9.9524551583068881,
        -35, 1, 0.17958472376532453, -0.10253060984940783,
        0.20548887364157933, 15.01620212414136, -10.019319175659582, 29.994420845854723,
        1, -0.1708287549599079, 0.16997045604040459, -0.6239397157411356,
        -20.037653719702046, 24.979468856381651, -20.149999257203813,
        // the final image error
        50.881205424240896,
    }, 50.881205424240498},
    {"RigPoseLensDistNone", [] { return rigPoseFlow({Defs::eLensDistData, Defs::eNoDistortion}); }, {
        -0.64427344958924349, -0.4946636882601142, 0.00098765432098765434, 0.00099280218416480524,
        -3.4319087847672274e-07, 0.0040000000000000001, -0.0030000000000000001, 0.00040000000000000002,
        -0.00029999999999999997, -0.059999999999999998, 0.0080000000000000002, -0.001,
        -0.65118874579054942, -0.48969967733929021, 0.00098765432098765434, 0.00099280218416480524,
        -3.4319087847672274e-07, 0, 0, -0.00014550852907212753,
        1, -3.2748273787116797e-05, -0.0002472203234272935, -0.01363578268071898,
        -0.015530596951006935, 649.95061675621332, -0.023537727778597275, 1,
        0.0041259160720121708, -0.17772927199367333, -0.016420365264593544, -0.018730608452587789,
        639.77880496424621, 0, 0, 0,
        0, 0.49977679799874636, 25.02092044697833, -15.021359875809068,
        40, -0.80009167218285138, -30.000145328741677, 9.9545698281716017,
        -35, 1, 0.1796028629653188, -0.10253566584606855,
        0.20548817075502737, 15.015378316831013, -10.019579193822414, 29.993317536121037,
        1, -0.17080405905265467, 0.16997102425754668, -0.62394187680609936,
        -20.037586169750444, 24.979809374690159, -20.147642764370897,
        // the final image error
        50.881544593814681,
    }, 50.881544593815057},
};
// clang-format on

class PlateRigRegression : public ::testing::TestWithParam<FlowCase> {};

TEST_P(PlateRigRegression, ResultsAreTheRecordedOnes) {
    const FlowCase& c = GetParam();
    const std::vector<double> got = c.run();
    if (std::getenv("CCAL_RECORD_REGRESSION") != nullptr) {
        std::printf("%s (%zu values):\n", c.name.c_str(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            std::printf("%.17g,%s", got[i], i % 4 == 3 ? "\n" : " ");
        }
        std::printf("\nimage error %.17g (central differences: %.17g)\n", got.back(),
                    c.errorBefore);
    }
    // The same optimum (to the tolerances of the runs) or a lower error.
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.back(), c.errorBefore * (1.0 + 1e-9)) << "the image error went up";
    ASSERT_EQ(got.size(), c.recorded.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const double expected = c.recorded[i];
        EXPECT_NEAR(got[i], expected, 1e-12 * std::fabs(expected) + 1e-15) << "value " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, PlateRigRegression, ::testing::ValuesIn(kCases), caseName);

}  // namespace
