// The plate-rig flows (one camera on many plates, a rig of cameras, the poses of a calibrated
// rig) on small fixed problems, against the results this code gave when they were recorded
// (support/recorded_flows.h: how they are compared and recorded again). The reference error of
// each case is the one the central-difference evaluation of the image error reached, before the
// exact derivatives replaced it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/multiplate/multiplate_refine.h"
#include "ccal/rig_pose.h"
#include "support/multicamera_world.h"
#include "support/multiplate_world.h"
#include "support/recorded_flows.h"
#include "support/rig_pose_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using MultiplateParams = ccCameraCalibrationMultiplateZRotationAndArbitraryParams;
using RigParams = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

using cctest::appendModel;
using cctest::appendPose;
using cctest::flattenRig;
using cctest::rigError;

// The order of these appends is the layout of the recorded values, which are compared by position,
// so changing it or adding a field makes each multiplate record stale. For
// MultiplateRadial1ZRotation it gives 8 model values, 7 for the camera pose and 4 for each of 4
// Z-rotation plates: 31 numbers, to which the flow adds the error as the 32nd.
std::vector<double> flatten(const MultiplateParams& p) {
    std::vector<double> v;
    // The length of this section depends on the model: 8 numbers in the one-parameter radial
    // records and 9 in the two-parameter one, so everything after it shifts with the model.
    appendModel(p.physicalAtZEquals1FromImageParams, v);
    appendPose(p.cameraPoseInverse, v);
    // A Z-rotation plate takes four numbers, an angle and then a translation. The first plate is
    // all zeros in the records: it fixes the frame the other poses are measured in. The third
    // translation entry stays at the plate's height to rounding, such as 60 or -70.
    for (const auto& pose : p.calibrationPlatePoses) {
        appendPose(pose, v);
    }
    // An arbitrary plate takes seven numbers, a quaternion scaled so that its largest component is
    // 1 and then a translation. With no arbitrary plates the loop adds nothing and the vector ends
    // after the Z-rotation plates.
    for (const auto& pose : p.arbitraryCalibrationPlatePoses) {
        appendPose(pose, v);
    }
    return v;
}

// Recomputes the image error from the returned parameters and the same observations the solver was
// given, so the last recorded number does not rely on an error the solver reports. The plate
// containers are template parameters, so the function needs only size(), indexing and, for
// Z-rotation plates, a pair whose first member is the observation list.
template <class ZPlates, class APlates>
double multiplateError(const MultiplateParams& p, const ZPlates& zPlates, const APlates& aPlates) {
    double sum = 0.0;
    // Plate k is matched with pose k by position alone and the index is unchecked, so p must hold
    // at least one pose per plate, in the order of the observations.
    for (size_t k = 0; k < zPlates.size(); ++k) {
        // Only the observation list of the pair enters the error; the pair's second member is not
        // read here, since the pose already carries the full translation.
        sum += cctest::listError(p.physicalAtZEquals1FromImageParams, p.cameraPoseInverse,
                                 p.calibrationPlatePoses[k], zPlates[k].first);
    }
    // Arbitrary plates are plain observation lists with no second member, hence no .first. The
    // terms are added without dividing by a point count, so the total grows with the number of
    // plates.
    for (size_t a = 0; a < aPlates.size(); ++a) {
        sum += cctest::listError(p.physicalAtZEquals1FromImageParams, p.cameraPoseInverse,
                                 p.arbitraryCalibrationPlatePoses[a], aPlates[a]);
    }
    return sum;
}

// --- the flows ---

std::vector<double> multiplateFlow(Defs::ccCalib2DistortionModel model, int zPlates,
                                   int arbitraryPlates) {
    // The fixed seed makes the noise, and with it the records, repeatable; a change to any option
    // here calls for recording again. Designated initializers have to follow the declaration order
    // of the options' members, so these lines cannot be reordered freely.
    const cctest::MultiplateRig rig = cctest::makeMultiplateRig({.model = model,
                                                                 .zRotationPlates = zPlates,
                                                                 .arbitraryPlates = arbitraryPlates,
                                                                 .steppedZRotationPlates = true,
                                                                 .noisePx = 0.2,
                                                                 .seed = 5});
    MultiplateParams out;
    const auto zData = rig.zRotationPlatesUnweighted();
    // Empty when arbitraryPlates is 0, as in MultiplateRadial1ZRotation, which runs the solver on
    // Z-rotation plates alone.
    const auto aData = rig.arbitraryPlatesUnweighted();
    // Runs the whole calibration from the observations: no starting parameters are passed, unlike
    // in multiplateUniformRefine, so a change in the coarse stage can show up in these records
    // too.
    cfComputeCalibrationMultiplateZRotationAndArbitrary_internal(model, zData, aData, out);
    std::vector<double> v = flatten(out);
    // The error goes in after the parameters because the tables keep it as their last entry, under
    // "the final image error".
    v.push_back(multiplateError(out, zData, aData));
    return v;
}

// Exercises the refinement on its own, from a given start. Its record shows the constraint at
// work: the third and fourth values are the same scale, 0.00098803246141529574, and the fifth, the
// skew, is exactly 0.
std::vector<double> multiplateUniformRefine(Defs::ccCalib2DistortionModel model) {
    // Square pixels make the true cameras fit the uniform-scale model used below, so what remains
    // in the error comes from noise rather than from a scale the model cannot express.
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
    // The start is the truth moved away from itself, so the refinement has real work to do. The
    // true argument asks for one scale and no skew; multicameraRefine passes false at the same
    // place and its record holds two different scales per camera.
    cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams(
        zPlates, aPlates, cctest::perturbedRecord(rig.truth), true, out);
    std::vector<double> v = flatten(out);
    // The recorded error here is 41.80 while the reference beside it in the table is 104.64. The
    // reference is therefore a level reached earlier, not a value the result has to reproduce.
    v.push_back(multiplateError(out, zPlates, aPlates));
    return v;
}

// A two-camera rig of three Z-rotation poses, 0.2 px of noise; a coarse grid keeps the
// finite-difference models fast.
cctest::MulticameraWorld smallRig(Defs::ccCalib2DistortionModel model, int arbitraryPoses,
                                  uint64_t seed, bool coarseGrid) {
    // Options not set below keep the defaults of RigOptions, so the records of the multicamera
    // flows depend on those defaults as well.
    cctest::RigOptions options;
    options.cameras = 2;
    options.model = model;
    options.zRotationPoses = 3;
    options.arbitraryPoses = arbitraryPoses;
    options.noisePx = 0.2;
    // Each flow passes its own seed (3, 4 or 6), so the flows see different noise, while two cases
    // of the same flow share the seed and differ through their model and scale choice.
    options.seed = seed;
    // The two grids cover nearly the same area with different point counts: 6 x 5 points at pitch
    // 60 span 300 x 240, and 8 x 6 points at pitch 45 span 315 x 225. A view thus has 30 points
    // instead of 48 without shrinking the part of the image it constrains.
    options.nx = coarseGrid ? 6 : 8;
    options.ny = coarseGrid ? 5 : 6;
    options.pitch = coarseGrid ? 60.0 : 45.0;
    return cctest::makeMulticameraWorld(options);
}

// Runs the full rig calibration through one of two entry points that take the same arguments. It
// is the one flow that also records the per-camera error statistics, so its vectors are longer
// than those of the other multicamera flows.
std::vector<double> multicameraFlow(Defs::ccCalib2DistortionModel model, bool uniformScale) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 3, true);
    RigParams out;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    // The uniform-scale entry point gives each camera a single scale of its own: the record holds
    // 0.00098325 twice for the first camera and 0.00096027 twice for the second. The world's
    // cameras have two scales, so this fit cannot reach the noise level, and its error of 89.2
    // stands far above the 21.9 of the other case.
    if (uniformScale) {
        cfCalibrateMultiplateMulticameraZRotationAndArbitraryUniformScaleZeroSkew(
            model, world.zRotationGroups, world.arbitraryPlates, out, rmsZ, maxZ, rmsA, maxA);
    } else {
        cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
            model, world.zRotationGroups, world.arbitraryPlates, out, rmsZ, maxZ, rmsA, maxA);
    }
    // For a rig the flat order is both models, both camera poses, the Z-rotation plates and then
    // the arbitrary plates. MulticameraRadial1 has 2 x 8 + 2 x 7 + 3 x 4 + 2 x 7 = 56 numbers
    // before the statistics.
    std::vector<double> v = flattenRig(out);
    // Each vector holds one value per camera, so two cameras add eight numbers between the poses
    // and the final error. The order of this list is part of the record: both root-mean-square
    // values for the Z-rotation plates, both maxima, then the same for the arbitrary plates.
    for (const auto* errors : {&rmsZ, &maxZ, &rmsA, &maxA}) {
        v.insert(v.end(), errors->begin(), errors->end());
    }
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryPlates));
    return v;
}

// Uses the overload that also takes a calibration for each camera, here the true ones, so the
// intrinsics do not have to be estimated from the plates first. The full grid is used, 48 points a
// view.
std::vector<double> multicameraGivenFlow(Defs::ccCalib2DistortionModel model) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 4, false);
    RigParams out;
    std::vector<double> rmsZ, maxZ, rmsA, maxA;
    cfCalibrateMultiplateMulticameraZRotationAndArbitrary(
        model, world.zRotationGroups, world.arbitraryPlates, world.trueCalibrations(), out, rmsZ,
        maxZ, rmsA, maxA);
    // The statistics the call requires are left out of this record, which holds the 54 rig
    // parameters and the error: 2 x 7 + 2 x 7 + 3 x 4 + 2 x 7 with the seven-number model without
    // distortion.
    std::vector<double> v = flattenRig(out);
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryPlates));
    return v;
}

// Starts the refinement at the exact truth. With noisy observations the least-squares minimum lies
// a little away from it, so the recorded parameters differ slightly from the true ones even though
// the start is ideal.
std::vector<double> multicameraRefine(Defs::ccCalib2DistortionModel model) {
    const cctest::MulticameraWorld world = smallRig(model, 2, 6, false);
    RigParams out;
    // The refinement gets the unweighted form of the observations, and the error below has to be
    // taken over those same lists to measure what was minimised.
    const auto zGroups = world.zRotationGroupsUnweighted();
    const auto aPlates = world.arbitraryPlatesUnweighted();
    cfRefineCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams(
        zGroups, aPlates, cctest::truthParams(world), false, out);
    std::vector<double> v = flattenRig(out);
    v.push_back(rigError(out, zGroups, aPlates));
    return v;
}

// Finds only poses, with the intrinsics as fixed input: the records return them unchanged, for
// example 0.004, -0.003 and 0.08 in the first camera of RigPoseRadial1SinTan. The list has one
// model per camera, and mixing models makes the cameras' sections differ in length, 8 and 11
// numbers in that case.
std::vector<double> rigPoseFlow(std::vector<Defs::ccCalib2DistortionModel> models) {
    // The by-value parameter is moved into the options, so models must not be read after this
    // statement.
    const cctest::RigPoseWorld world = cctest::makeRigPoseWorld(
        {.models = std::move(models), .zRotationPoses = 3, .arbitraryPoses = 2, .noisePx = 0.2});
    RigParams out;
    cfCameraPoseMultiplateMulticameraZRotationAndArbitrary(world.intrinsics, world.zRotationGroups,
                                                           world.arbitraryGroups, out);
    // The cameras here sit near a half turn about X, so the largest quaternion component is the
    // second. Their recorded poses therefore begin with a small number followed by 1, unlike the
    // other flows, where the 1 comes first.
    std::vector<double> v = flattenRig(out);
    v.push_back(rigError(out, world.zRotationGroups, world.arbitraryGroups));
    return v;
}

// --- the recorded values ---

// clang-format off
const cctest::RecordedFlow kCases[] = {
    {"MultiplateRadial1ZRotation", [] { return multiplateFlow(Defs::eRadial1Param, 4, 0); }, {
        -0.6457337149948249, -0.49335080010313825, 0.0009870766212184811, 0.00099194918080138016,
        1.2664843266637971e-07, 0.0056285912754302824, -0.010886083237132171, 0.07928740810554824,
        1, 0.17750806079053266, -0.134405712020605, 0.10419894143093716,
        -13.472559911882547, 8.8461304206105744, 900.8315289569025, 0,
        0, 0, 0, 0.44995499913477172,
        29.953480211543642, -20.028706380080234, 60.000000000000007, -0.59999782642251942,
        -34.896235917887523, 24.967610300374599, -70, 0.900128864606075,
        9.8379183863925483, 30.00533964865058, 120.00000000000001,
        // the final image error
        33.918359676793642,
    }, 33.946934520073583},
    {"MultiplateRadial2Arbitrary", [] { return multiplateFlow(Defs::eRadial2Param, 3, 3); }, {
        -0.64459149431280616, -0.4938173138643383, 0.00098690613291112206, 0.00099214627618611061,
        -4.9319615820550187e-07, 0.01254801154585722, -0.010566087360134561, 0.062565278862896978,
        -0.015672299314288086, 1, 0.17776582388516637, -0.13469110361365844,
        0.1042541737604615, -12.818825529046258, 8.5129422596926503, 900.55611365620564,
        0, 0, 0, 0,
        0.44993468534229059, 30.038816862104181, -20.035632577012763, 60.000000000000007,
        -0.59993494820898452, -34.992975313423607, 24.967774505930148, -70,
        1, 0.23048656389656041, 4.0601746952822071e-05, 0.1538442048864867,
        9.9988675526221158, -15.026762802479084, 20.016519660329248, 1,
        -0.15693979550206327, 0.20883464486011311, -0.26091617899871078, -19.989115002709148,
        10.014131584702163, -29.90333889370471, 1, -9.8171122875576283e-05,
        -0.28567521772605253, 0.6284532823960558, 14.983967837102709, 19.902999096889012,
        49.869412550116046,
        // the final image error
        51.405597248954251,
    }, 51.417946290199886},
    {"MultiplateUniformRefine", [] { return multiplateUniformRefine(Defs::eRadial1Param); }, {
        -0.64322091282092853, -0.49127313815844298, 0.00098803246141529574, 0.00098803246141529574,
        0, -0.001077537876444118, -0.0065848501433437784, 0.077943834799636166,
        1, 0.17759389227046879, -0.13339293518342835, 0.10404998399223227,
        -10.651723701350047, 8.9352754000165788, 899.66693059790487, 0,
        0, 0, 0, 0.45007948122507435,
        29.986305137536061, -20.008253213522757, 60.000000000000007, -0.59996555601072887,
        -34.986154918043574, 24.995728324695577, -70, 1,
        0.23032890549756793, -9.8923662974478228e-05, 0.15385403838253672, 10.036097603520647,
        -14.941872259230076, 20.196019079996926, 1, -0.15629407133250961,
        0.20847390874365862, -0.26101037680946765, -19.97699894945853, 10.08286265118633,
        -29.900052763300177,
        // the final image error
        41.799044317940961,
    }, 104.64087507134479},
    {"MulticameraRadial1", [] { return multicameraFlow(Defs::eRadial1Param, false); }, {
        -0.64597195833206622, -0.49650487607872951, 0.00098598763613645928, 0.00099116881868115863,
        -4.7485131980786859e-07, 0.012992292720482457, 0.0030944537970325169, 0.079141018292373383,
        -0.62443889511104567, -0.48686515864603691, 0.00095948119543092609, 0.00096603309042649771,
        -5.0802381101774668e-08, 0.018715334744318145, -0.00080760884813216283, 0.073245880018647749,
        1, -0.046494909739183202, 0.15662411117945216, -0.0072190305632198774,
        -1.9584560914657876, -1.8348829783788008, 687.20605308081736, 1,
        0.047655093212062564, -0.15934337084860312, -0.0076603559879369169, -2.8784733223164638,
        -0.79141648869002257, 686.1697980309325, 0, 0,
        0, 0, 0.45008535501921509, -7.9667125177299907,
        2.0450820025187144, -59.999999999999993, -0.69990895708326228, 3.9683853508901268,
        -5.0570994992169309, 44.999999999999993, 1, 0.18419075181994715,
        0.15776691051080396, -0.31498276916927426, 0.045642593758159856, -11.978179250743214,
        -40.09068401431503, 1, -0.19756018153343405, 0.040392947363886572,
        -0.050669164072810025, 11.757450224704659, -9.1898003352395108, -15.001605016016711,
        0.25706767580114576, 0.26530438191999217, 0.56451862550254706, 0.57060191981389607,
        0.27853562618783301, 0.28687708558534475, 0.59780275022666263, 0.72852740818454231,
        // the final image error
        21.875151888085121,
    }, 21.88956042531596},
    {"MulticameraRadial2ProjectionUniform", [] { return multicameraFlow(Defs::eRadial2ParamProjection, true); }, {
        -0.63578626162331653, -0.48965301654496302, 0.00098324968804948333, 0.00098324968804948333,
        0, 0, 0, -0.072485248345946648,
        0.095698641790277927, -0.62571945974842336, -0.48120725313390067, 0.00096026527746851417,
        0.00096026527746851417, 0, 0, 0,
        -0.061963396670473292, 0.075879965783186898, 1, -0.04741827546769601,
        0.15931775698038578, -0.0073863830076767141, 4.0013194893640334, 0.20121575911191647,
        691.11496373979367, 1, 0.046984425360445406, -0.15781928379650728,
        -0.0074048629902052666, -3.3805035733600364, 1.0884377552241729, 687.99396260173694,
        0, 0, 0, 0,
        0.44976718520036069, -7.9560346272832296, 1.9565785768737689, -59.999999999999993,
        -0.6994424475846357, 3.9590811430861339, -4.9787286865422624, 44.999999999999993,
        1, 0.18736954045983129, 0.15812367323212609, -0.31502127841159816,
        0.066463281345417763, -11.949028053241989, -40.602069597916085, 1,
        -0.20118201282526663, 0.040092507004817229, -0.050589218060265596, 11.790037977764751,
        -9.2311439817477066, -15.184938174298436, 0.56248304886524136, 0.66376515528843949,
        1.1460442314128125, 1.2990204626166442, 0.32327963778456065, 0.49677322685719388,
        0.71970693794409524, 0.93637763523987638,
        // the final image error
        89.205024334919287,
    }, 97.573940120875235},
    {"MulticameraGivenNoDistortion", [] { return multicameraGivenFlow(Defs::eNoDistortion); }, {
        -0.64487882866103441, -0.49483210435751185, 0.00098741633819701799, 0.00099269533714377235,
        -1.7083195916077573e-07, 0, 0, -0.62139412499780611,
        -0.48676862601741228, 0.00096053617804931607, 0.00096710688235984699, -2.187781103778853e-07,
        0, 0, 1, -0.047350253953375485,
        0.15775657618635511, -0.0075694114523061759, -0.44250222730830252, -0.14646882837842873,
        686.26574703956737, 1, 0.047865676928984045, -0.15751757224250465,
        -0.007569404511677931, -0.33169264905389312, -0.36059569806297276, 685.24616938599308,
        0, 0, 0, 0,
        0.45005796599064363, -7.9605193638108469, 1.9912717245553782, -60.000000000000007,
        -0.7002444739271001, 3.9367523812551979, -4.9922677444838373, 45,
        1, 0.18380616962780993, 0.15735296193962181, -0.315057087914074,
        0.0039363155842840883, -12.0239776128888, -40.005924923678371, 1,
        -0.19788057811245635, 0.040224114626226382, -0.05078887570003094, 11.755203964264215,
        -9.1779976237483751, -14.948321686502904,
        // the final image error
        39.603184567443755,
    }, 39.616428459868985},
    {"MulticameraRefineRadial2", [] { return multicameraRefine(Defs::eRadial2Param); }, {
        -0.64186608210122054, -0.49666090735648083, 0.00098512767128001283, 0.00099029467629702518,
        -3.6006648750406505e-07, -0.0029515676308486888, 0.0067204020067743097, 0.053171556791127707,
        0.033262349465496582, -0.62089413021503026, -0.48384912090021048, 0.00095990118168062279,
        0.00096659837434382616, -2.4126829953244588e-07, 0.0055329005748159044, -0.017065145889338024,
        0.058030634010504872, 0.017926978480505524, 1, -0.045778828897997122,
        0.15845521629236325, -0.0071835700406179042, 0.52772648878506934, -2.2047022048945282,
        688.03530144505885, 1, 0.046552574265667029, -0.15751235982676021,
        -0.0072094226677879292, -0.31909501008672242, 1.4871954823866644, 685.73197553949331,
        0, 0, 0, 0,
        0.45000226662747062, -7.9421682851508271, 1.9680962703028722, -60,
        -0.70002527927152491, 3.9609256145735152, -5.0049678245943303, 45.000000000000007,
        1, 0.1838998483224038, 0.15720889479377836, -0.31513402056139211,
        0.069087963201927949, -11.996940803580603, -40.089241758325819, 1,
        -0.19816350677468714, 0.04051325292671637, -0.050937262257465185, 11.746459056677908,
        -9.2122019405703544, -15.049457272434736,
        // the final image error
        39.249228785559787,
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

class PlateRigRegression : public ::testing::TestWithParam<cctest::RecordedFlow> {};

// The table stores each flow as a function, not its result, so a calibration runs inside the test
// of its own case and not while the table is being built.
TEST_P(PlateRigRegression, ResultsAreTheRecordedOnes) {
    cctest::expectTheRecordedResults(GetParam());
}

// Each table row becomes a test of its own. GoogleTest needs the generated names to be unique and
// made of letters, digits and underscores, which a new row's name has to respect.
INSTANTIATE_TEST_SUITE_P(Flows, PlateRigRegression, ::testing::ValuesIn(kCases),
                         cctest::recordedFlowName);

}  // namespace
