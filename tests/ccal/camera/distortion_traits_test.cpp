#include "ccal/camera/distortion_traits.h"

#include <gtest/gtest.h>

#include "support/synthetic_camera.h"

namespace {

using Defs = cc2XformCalib2Defs;

// The library's table agrees with the platform's own description of each model's array D
// (coefficients, then a centre for the models that have one).
TEST(DistortionTraits, AgreeWithThePlatformsParameterArrays) {
    for (const Defs::ccCalib2DistortionModel m : cctest::libraryModels()) {
        const ccDistortionTraits& t = cfDistortionTraits(m);
        EXPECT_TRUE(t.libraryModel) << m;
        EXPECT_EQ(t.coefficients, Defs::coefficientCount(m)) << m;
        EXPECT_EQ(t.hasCentre, Defs::hasCentreOfExpansion(m)) << m;
        EXPECT_EQ(t.distorts, m != Defs::eNoDistortion) << m;
    }
}

// The plate-rig solvers differentiate three models analytically and the other four by finite
// differences; the models outside the seven have no traits.
TEST(DistortionTraits, EvaluationPathAndUnknownModels) {
    for (const Defs::ccCalib2DistortionModel m : cctest::libraryModels()) {
        const bool analytic =
            m == Defs::eNoDistortion || m == Defs::eRadial1Param || m == Defs::eRadialXY2Param;
        EXPECT_EQ(cfDistortionTraits(m).analyticImageError, analytic) << m;
    }
    for (const auto m :
         {Defs::eSin1Param, Defs::eTelecentric, static_cast<Defs::ccCalib2DistortionModel>(3),
          static_cast<Defs::ccCalib2DistortionModel>(-1)}) {
        const ccDistortionTraits& t = cfDistortionTraits(m);
        EXPECT_FALSE(t.libraryModel || t.hasCentre || t.analyticImageError || t.distorts) << m;
        EXPECT_EQ(t.coefficients, 0) << m;
    }
}

}  // namespace
