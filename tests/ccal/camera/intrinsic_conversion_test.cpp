/*
 * Checks the conversion between the intrinsic model, which maps pixels to the Z = 1 plane, and the
 * intrinsic record of a calibration transform, whose linear part runs the opposite way. Going out,
 * the linear part is inverted and the coefficients are packed into one array, followed by the
 * centre for the models that store one. Coming back, the array is split again and the linear part
 * inverted once more. The two directions treat bad input differently: reading a transform raises
 * and leaves the destination unchanged, while writing a record from a singular model passes the
 * non-finite values on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ccal/camera_model.h"
#include "platform/base/exception.h"
#include "platform/base/matrix.h"
#include "platform/core/real_eq.h"
#include "support/synthetic_camera.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Model = ccPhysicalAtZEquals1FromImageParams::Model;

// Reading back takes a whole transform, so the intrinsic record is given a pose. The pose can be
// arbitrary because the intrinsic model has nowhere to store it.
cc2XformCalib2 transformOf(const ccCalib2ParamsIntrinsic& intrinsic) {
    const ccCalib2ParamsExtrinsic extrinsic(cc3AngleVect(ccVector<3>(0.1, -0.2, 0.3)),
                                            ccVector<3>(1, 2, 500));
    return cc2XformCalib2(intrinsic, extrinsic);
}

TEST(IntrinsicConversion, LinearPartIsInvertedIntoTheRecord) {
    // sx = 2, sy = 4, translation (1, 1): pixels from Z = 1 are scale (0.5, 0.25) and
    // translation (-0.5, -0.25).
    const ccPhysicalAtZEquals1FromImageParams model(
        cc2XformLinear(ccMatrix<2>(2, 0, 0, 4), ccVector<2>(1, 1)), 0.0, ccVector<2>(),
        Defs::eNoDistortion);
    // Inverting z = 2x + 1 gives x = 0.5z - 0.5, and z = 4y + 1 gives y = 0.25z - 0.25. All these
    // values are exact in binary, so plain equality is enough.
    const ccCalib2ParamsIntrinsic in = model.computeParamsIntrinsic();
    EXPECT_EQ(in.scale(), ccVector<2>(0.5, 0.25));
    EXPECT_EQ(in.skew(), 0.0);
    EXPECT_EQ(in.translation(), ccVector<2>(-0.5, -0.25));
    EXPECT_EQ(in.distortionModel(), Defs::eNoDistortion);
    EXPECT_TRUE(in.distortionParams().empty());

    // With skew: scale (1/sx, 1/sy), skew -skew/(sx sy).
    const ccPhysicalAtZEquals1FromImageParams skewed(
        cc2XformLinear(ccMatrix<2>(2, 0.5, 0, 4), ccVector<2>(1, 1)), 0.0, ccVector<2>(),
        Defs::eNoDistortion);
    // The inverse of the matrix (2, 0.5; 0, 4) has -0.5 / (2 * 4) = -0.0625 as its upper-right
    // element.
    EXPECT_DOUBLE_EQ(skewed.computeParamsIntrinsic().skew(), -0.5 / 8.0);
}

TEST(IntrinsicConversion, ArrayHoldsTheParametersThenTheCentre) {
    struct Case {
        Model model;
        std::vector<double> params;
        std::vector<double> D;
    };
    // Every row is built with the centre (0.3, 0.4), so its absence from D is a property of the
    // model: eNoDistortion, eRadial2ParamProjection and the unknown value 3 leave it out. The
    // array length is therefore the coefficient count, plus two where a centre is stored.
    const std::vector<Case> cases = {
        {Defs::eNoDistortion, {}, {}},
        {Defs::eRadial1Param, {0.1}, {0.1, 0.3, 0.4}},
        {Defs::eRadialXY2Param, {0.1, 0.2}, {0.1, 0.2, 0.3, 0.4}},
        {Defs::eRadial2Param, {0.1, 0.2}, {0.1, 0.2, 0.3, 0.4}},
        {Defs::eRadial2ParamProjection, {0.1, 0.2}, {0.1, 0.2}},
        {Defs::eSinTan, {0.5, 1, 0.5, 1.1}, {0.5, 1, 0.5, 1.1, 0.3, 0.4}},
        {Defs::eLensDistData, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 0.3, 0.4}},
        {static_cast<Model>(3), {}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.model);
        // The identity linear part keeps the inversion out of this test, which looks at the array
        // alone.
        const ccPhysicalAtZEquals1FromImageParams model(cc2XformLinear(), ccVector<2>(0.3, 0.4),
                                                        tc.model, tc.params);
        EXPECT_EQ(model.computeParamsIntrinsic().distortionParams(), tc.D);
    }
}

TEST(IntrinsicConversion, RoundTripReproducesEveryModel) {
    for (const Model m : cctest::libraryModels()) {
        SCOPED_TRACE(m);
        const ccPhysicalAtZEquals1FromImageParams model = cctest::makeCamera(m).libraryModel();
        ccPhysicalAtZEquals1FromImageParams back;
        cfConvert(transformOf(model.computeParamsIntrinsic()), back);
        // The linear part has been inverted twice and may differ by rounding. The distortion
        // values below are only copied, so they must be identical.
        EXPECT_NEAR(back.cameraScale().first(), model.cameraScale().first(), 1e-18);
        EXPECT_NEAR(back.cameraScale().second(), model.cameraScale().second(), 1e-18);
        EXPECT_NEAR(back.cameraSkew(), model.cameraSkew(), 1e-20);
        EXPECT_TRUE(cfRealEq(back.cameraTranslation(), model.cameraTranslation(), 1e-15));
        EXPECT_EQ(back.distModel(), model.distModel());
        EXPECT_EQ(back.lensDistParams(), model.lensDistParams());
        EXPECT_EQ(back.centerOfExpansion(), model.centerOfExpansion());
    }
    // The projection model carries no centre: it comes back as (0, 0).
    const ccPhysicalAtZEquals1FromImageParams projection(cc2XformLinear(), ccVector<2>(0.3, 0.4),
                                                         Defs::eRadial2ParamProjection, {0.1, 0.2});
    ccPhysicalAtZEquals1FromImageParams back;
    // A centre other than zero is set first, so that (0, 0) afterwards proves the conversion wrote
    // it. The original (0.3, 0.4) is lost on the way out because the array has no place for it.
    back.centerOfExpansion(ccVector<2>(5, 6));
    cfConvert(transformOf(projection.computeParamsIntrinsic()), back);
    EXPECT_EQ(back.centerOfExpansion(), ccVector<2>(0, 0));
}

TEST(IntrinsicConversion, ConversionReadsTheArrayNotTheDefaults) {
    // Six values: the four coefficients of eSinTan and then the centre. None of the sets matches
    // the defaults of ones, so a conversion that only selected the model would be noticed.
    const ccCalib2ParamsIntrinsic sinTan(ccVector<2>(1000, 1000), 0, ccVector<2>(640, 480),
                                         Defs::eSinTan, {0.6, 1.0, 0.4, 1.1, 0.01, 0.02});
    ccPhysicalAtZEquals1FromImageParams model;
    cfConvert(transformOf(sinTan), model);
    EXPECT_EQ(model.lensDistParams(), (std::vector<double>{0.6, 1.0, 0.4, 1.1}));
    EXPECT_EQ(model.centerOfExpansion(), ccVector<2>(0.01, 0.02));

    // Without a centre in the array, the destination's centre stays.
    const ccCalib2ParamsIntrinsic none(ccVector<2>(1000, 1000), 0, ccVector<2>(640, 480),
                                       Defs::eNoDistortion, {});
    // eNoDistortion leaves the existing centre alone, unlike the projection model above, which
    // resets it to (0, 0). Callers who need a clean centre must start from a fresh model. The
    // coefficients of the earlier eSinTan conversion are dropped all the same.
    model.centerOfExpansion(ccVector<2>(3, 4));
    cfConvert(transformOf(none), model);
    EXPECT_EQ(model.centerOfExpansion(), ccVector<2>(3, 4));
    EXPECT_TRUE(model.lensDistParams().empty());
    EXPECT_EQ(model.distModel(), Defs::eNoDistortion);
}

TEST(IntrinsicConversion, BadTransformsRaiseAndLeaveTheDestinationAlone) {
    const ccPhysicalAtZEquals1FromImageParams original =
        cctest::makeCamera(Defs::eRadial2Param).libraryModel();
    // Arrays one value short of what each model reads (parameters plus centre).
    for (const auto& [m, n] : std::vector<std::pair<Model, int>>{{Defs::eRadial1Param, 3},
                                                                 {Defs::eRadialXY2Param, 4},
                                                                 {Defs::eRadial2Param, 4},
                                                                 {Defs::eRadial2ParamProjection, 2},
                                                                 {Defs::eSinTan, 6},
                                                                 {Defs::eLensDistData, 7}}) {
        SCOPED_TRACE(m);
        // n is the full length the model reads, so n - 1 values must be refused instead of being
        // read past the end. The record itself accepts the short array; the error belongs to the
        // conversion step. eNoDistortion is not listed because it reads no values and cannot be
        // short.
        const ccCalib2ParamsIntrinsic shortD(
            ccVector<2>(1000, 1000), 0, ccVector<2>(), m,
            std::vector<double>(static_cast<std::size_t>(n - 1), 0.5));
        // Each case starts from a complete, valid model, so the equality check after the exception
        // would reveal any field written before the failure.
        ccPhysicalAtZEquals1FromImageParams model = original;
        EXPECT_THROW(cfConvert(transformOf(shortD), model), ccInvariantFailure);
        EXPECT_EQ(model, original);
    }
    // A singular linear map has no inverse to give the model.
    const ccCalib2ParamsIntrinsic singular(ccVector<2>(1000, 0), 0, ccVector<2>(),
                                           Defs::eNoDistortion, {});
    // The y scale of 0 makes the determinant zero. This raises the math library's singular error,
    // not the invariant failure of a short array, but the destination must survive it just the
    // same.
    ccPhysicalAtZEquals1FromImageParams model = original;
    EXPECT_THROW(cfConvert(transformOf(singular), model), ccMathError::Singular);
    EXPECT_EQ(model, original);
}

TEST(IntrinsicConversion, SingularModelPassesTheNonFiniteInverseOn) {
    ccPhysicalAtZEquals1FromImageParams model;
    // An x scale of 0 makes the linear part singular. In this direction nothing is raised: the
    // division by zero ends up in the record, so callers must check the result themselves if the
    // model may be degenerate.
    model.cameraScale(ccPair<double>(0.0, 1.0));
    const ccCalib2ParamsIntrinsic in = model.computeParamsIntrinsic();
    // Infinity and NaN are both accepted; only a finite scale would fail.
    EXPECT_FALSE(std::isfinite(in.scale().x()));
}

}  // namespace
