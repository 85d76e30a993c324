// The joint refinement of the ray-space models against the truth: exact data of a rig of two
// cameras, refined from a start off in every intrinsic and pose.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ccal/multicam/refine.h"
#include "support/multicamera_world.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

// The truth with every camera's scales 1 % off, its principal point moved by about 3 px, its
// coefficients off by 0.01 and its pose turned and moved a little.
Params offStart(const cctest::MulticameraWorld& world) {
    Params start = cctest::truthParams(world);
    std::vector<ccPhysicalAtZEquals1FromImageParams> models =
        start.physicalAtZEquals1FromImageParams();
    std::vector<cc3QuaternionXform> poses = start.cameraPoseInverses();
    for (size_t i = 0; i < models.size(); ++i) {
        ccPhysicalAtZEquals1FromImageParams& m = models[i];
        const ccPair<double>& s = m.cameraScale();
        m.cameraScale(ccPair<double>(1.01 * s.first(), 0.99 * s.second()));
        m.cameraTranslation(m.cameraTranslation() +
                            ccVector<2>(3.0 * s.first(), -2.0 * s.second()));
        std::vector<double> k = m.lensDistParams();
        for (double& c : k) {
            c += 0.01;
        }
        m.lensDistParams(k);
        const cc3Quaternion q = poses[i].quaternion();
        poses[i] = cc3QuaternionXform(cc3Quaternion(q[0] + 0.01, q[1] - 0.01, q[2], q[3]),
                                      poses[i].translation() * 1.01);
    }
    start.physicalAtZEquals1FromImageParams(models);
    start.cameraPoseInverses(poses);
    return start;
}

// Both ray-space models come back to the truth: every camera's mapping to 1e-6 px.
TEST(RaySpaceRefinement, RecoversTheRigFromExactDataAndAnOffStart) {
    for (const auto model : {Defs::eRadial1Param, Defs::eRadialXY2Param}) {
        SCOPED_TRACE(model);
        cctest::RigOptions options;
        options.cameras = 2;
        options.model = model;
        const cctest::MulticameraWorld world = cctest::makeMulticameraWorld(options);
        Params out;
        cfRefineMulticameraWeighted(world.zRotationGroups, world.arbitraryPlates, offStart(world),
                                    false, out);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_LT(cctest::rigCameraErrors(out, world, i).mappingPx, 1e-6) << "camera " << i;
        }
        EXPECT_LT(cctest::platePoseError(out, world), 1e-8);
    }
}

}  // namespace
