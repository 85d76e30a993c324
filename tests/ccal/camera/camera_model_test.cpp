/*
 * Pins down the intrinsic model as a value type: its defaults, constructors, parameter vector,
 * copy and move, and composition with linear maps. The model joins an upper-triangular linear part
 * (two scales, a skew and a translation) with a distortion model, its coefficients and a centre.
 * Choosing a distortion model resizes the coefficient vector, whereas setting the vector directly
 * is unchecked, so the order of those two calls decides the result. Mapping a point relies on the
 * vector being long enough for the chosen model.
 */
#include "ccal/camera_model.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/base/matrix.h"
#include "platform/core/real_eq.h"

namespace {

using Defs = cc2XformCalib2Defs;
using Model = ccPhysicalAtZEquals1FromImageParams::Model;

// Matrix elements come row by row, then the translation. In the model m00 and m11 become the
// scales and m01 the skew.
cc2XformLinear linear(double m00, double m01, double m10, double m11, double tx, double ty) {
    return cc2XformLinear(ccMatrix<2>(m00, m01, m10, m11), ccVector<2>(tx, ty));
}

TEST(CameraModel, DefaultIsTheIdentityWithOneZeroRadialCoefficient) {
    const ccPhysicalAtZEquals1FromImageParams m;
    EXPECT_EQ(m.cameraScale(), ccPair<double>(1.0, 1.0));
    EXPECT_EQ(m.cameraSkew(), 0.0);
    EXPECT_EQ(m.cameraTranslation(), ccVector<2>());
    EXPECT_EQ(m.centerOfExpansion(), ccVector<2>());
    EXPECT_EQ(m.distModel(), Defs::eRadial1Param);
    EXPECT_EQ(m.lensDistParams(), std::vector<double>{0.0});
    // Equality is exact in both directions, even for coordinates near 1e-7: with a zero
    // coefficient neither mapping may leave a rounding residue.
    for (const ccVector<2> p :
         {ccVector<2>(0, 0), ccVector<2>(12.5, -3), ccVector<2>(1e-7, 2e-7)}) {
        EXPECT_EQ(m.warpPoint(p), p);
        EXPECT_EQ(m.invWarpPoint(p), p);
    }
}

TEST(CameraModel, ConstructorsTakeTheLinearPartAndTheParameters) {
    // The lower-left element (5) has no place in the model and is dropped.
    const cc2XformLinear x = linear(2, 3, 5, 4, 0.5, -0.25);
    // The single coefficient goes into the first slot and the rest are filled with zero, so 0.3
    // becomes {0.3, 0}.
    const ccPhysicalAtZEquals1FromImageParams m(x, 0.3, ccVector<2>(0.1, 0.2),
                                                Defs::eRadialXY2Param);
    EXPECT_EQ(m.cameraScale(), ccPair<double>(2.0, 4.0));
    EXPECT_EQ(m.cameraSkew(), 3.0);
    EXPECT_EQ(m.cameraTranslation(), ccVector<2>(0.5, -0.25));
    EXPECT_EQ(m.centerOfExpansion(), ccVector<2>(0.1, 0.2));
    EXPECT_EQ(m.lensDistParams(), (std::vector<double>{0.3, 0.0}));

    struct Case {
        Model model;
        double k;
        std::vector<double> params;
    };
    // The coefficient is used only by the radial models that k() concerns. The others ignore it
    // and take their defaults: 5.0 is dropped for eSinTan, which starts from ones, and 0.7 is
    // dropped for eRadial2Param, which starts from zeros.
    for (const Case& tc :
         {Case{Defs::eSinTan, 5.0, {1, 1, 1, 1}}, Case{Defs::eRadial1Param, 0.7, {0.7}},
          Case{Defs::eRadial2Param, 0.7, {0, 0}}, Case{Defs::eLensDistData, 0.7, {0, 0, 0, 0, 0}},
          Case{Defs::eNoDistortion, 0.7, {}}}) {
        SCOPED_TRACE(tc.model);
        EXPECT_EQ(
            ccPhysicalAtZEquals1FromImageParams(x, tc.k, ccVector<2>(), tc.model).lensDistParams(),
            tc.params);
    }
    // The four-argument constructor keeps the vector whatever its length.
    const ccPhysicalAtZEquals1FromImageParams three(x, ccVector<2>(), Defs::eRadial1Param,
                                                    {1.0, 2.0, 3.0});
    EXPECT_EQ(three.lensDistParams(), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(CameraModel, DistModelResizesAndDefaultsTheParameters) {
    struct Case {
        std::vector<double> before;
        Model model;
        std::vector<double> after;
    };
    // Radial models keep the leading values, cutting {7, 8, 9} to {7, 8} or padding {7} to {7, 0}.
    // eSinTan and eLensDistData discard the old values and take ones or zeros, since radial
    // coefficients mean nothing to them. A value outside the known models is stored as given and
    // empties the vector.
    const std::vector<Case> cases = {
        {{7, 8}, Defs::eLensDistData, {0, 0, 0, 0, 0}},
        {{7, 8, 9}, Defs::eRadial2Param, {7, 8}},
        {{7, 8, 9}, Defs::eNoDistortion, {}},
        {{7}, Defs::eRadialXY2Param, {7, 0}},
        {{7, 8}, Defs::eSinTan, {1, 1, 1, 1}},
        {{7, 8}, Defs::eRadial2ParamProjection, {7, 8}},
        {{}, Defs::eRadial1Param, {0}},
        {{7, 8}, static_cast<Model>(3), {}},
        {{7, 8}, static_cast<Model>(-100), {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.model);
        ccPhysicalAtZEquals1FromImageParams m;
        // The vector must be set before the model: the setter accepts a length that does not fit,
        // and it is the model change that then resizes it.
        m.lensDistParams(tc.before);
        m.distModel(tc.model);
        EXPECT_EQ(m.distModel(), tc.model);
        EXPECT_EQ(m.lensDistParams(), tc.after);
    }
    // A size of 0 covers unknown values as well as named enumerators for which this class holds no
    // coefficients.
    EXPECT_EQ(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(static_cast<Model>(42)), 0);
    EXPECT_EQ(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(Defs::eSin1Param), 0);
    EXPECT_EQ(ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(Defs::eTelecentric), 0);
}

TEST(CameraModel, KOnlyConcernsTheOneAndTwoCoefficientRadialModels) {
    ccPhysicalAtZEquals1FromImageParams m;
    m.distModel(Defs::eRadial2Param);
    m.lensDistParams({5.0, 6.0});
    // Under eRadial2Param the write is silently ignored and the read gives 0, although the first
    // coefficient is 5.
    m.k(2.0);
    EXPECT_EQ(m.lensDistParams(), (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(m.k(), 0.0);

    // Both models have two coefficients, so the switch keeps {5, 6} and k() now reads the 5.
    // Writing it replaces the first value and leaves the 6 alone.
    m.distModel(Defs::eRadialXY2Param);
    EXPECT_EQ(m.k(), 5.0);
    m.k(2.0);
    EXPECT_EQ(m.lensDistParams(), (std::vector<double>{2.0, 6.0}));

    // An empty vector (the unchecked setter, or a move) reads as 0 and is resized by the setter.
    m.lensDistParams({});
    EXPECT_EQ(m.k(), 0.0);
    m.k(0.25);
    EXPECT_EQ(m.lensDistParams(), (std::vector<double>{0.25, 0.0}));
}

TEST(CameraModel, CopyAndMove) {
    ccPhysicalAtZEquals1FromImageParams source(linear(2, 0, 0, 3, 1, 1), ccVector<2>(0.1, 0.1),
                                               Defs::eRadial2Param, {0.1, 0.2});
    // The copy serves as the reference below, because the source loses its coefficients when it is
    // moved from.
    const ccPhysicalAtZEquals1FromImageParams copy = source;
    EXPECT_EQ(copy, source);

    // Moving hands over the coefficient vector, and the checks rely on the source being left with
    // an empty one. The same is required of move assignment further down.
    ccPhysicalAtZEquals1FromImageParams moved(std::move(source));
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(source.lensDistParams().empty());

    ccPhysicalAtZEquals1FromImageParams assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, copy);
    EXPECT_TRUE(moved.lensDistParams().empty());
    // A moved-from model with too few parameters refuses to map rather than read past them.
    EXPECT_THROW(moved.warpPoint(ccVector<2>(1, 1)), ccInvariantFailure);
}

TEST(CameraModel, XformAndItsCompositions) {
    const ccPhysicalAtZEquals1FromImageParams m(linear(2, 0.5, 0, 3, 0.25, -1), 0.1,
                                                ccVector<2>(0.3, 0.4), Defs::eRadial1Param);
    // xform() maps (1, 0) to (sx + tx, ty) and (0, 1) to (skew + tx, sy + ty).
    EXPECT_EQ(m.xform().mapPoint(ccVector<2>(1, 0)), ccVector<2>(2.25, -1));
    // By hand: x = 0.5 + 0.25 = 0.75 and y = 3 - 1 = 2.
    EXPECT_EQ(m.xform().mapPoint(ccVector<2>(0, 1)), ccVector<2>(0.75, 2));

    EXPECT_EQ(m.mapLeft(cc2XformLinear()), m);
    EXPECT_EQ(m.mapRight(cc2XformLinear()), m);

    // Upper-triangular maps compose without shear into the lower-left element.
    const cc2XformLinear A = linear(1.5, 0.2, 0, 0.5, 3, 4);
    const cc2XformLinear B = linear(0.8, -0.1, 0, 1.25, -2, 1);
    // mapLeft applies its argument after the model's own linear part, so A followed by B equals
    // the single product B * A, in that order. The two groupings round differently, hence the
    // tolerance.
    const ccPhysicalAtZEquals1FromImageParams leftTwice = m.mapLeft(A).mapLeft(B);
    const ccPhysicalAtZEquals1FromImageParams leftOnce = m.mapLeft(B * A);
    EXPECT_TRUE(cfRealEq(leftTwice.xform(), leftOnce.xform(), 1e-15));
    // Composing on the left touches only the linear part; coefficients and centre stay as they
    // were.
    EXPECT_EQ(leftTwice.lensDistParams(), m.lensDistParams());
    EXPECT_EQ(leftTwice.centerOfExpansion(), m.centerOfExpansion());

    // mapRight(R) accepts coordinates of an image re-mapped by R: it warps R(p) as m warps p's
    // re-mapped position.
    const ccPhysicalAtZEquals1FromImageParams right = m.mapRight(A);
    const ccVector<2> p(10, 20);
    // A takes (10, 20) to (1.5 * 10 + 0.2 * 20 + 3, 0.5 * 20 + 4) = (22, 14), so the composed
    // model must warp (10, 20) as m warps (22, 14), distortion included.
    EXPECT_TRUE(cfRealEq(right.warpPoint(p), m.warpPoint(A.mapPoint(p)), 1e-12));
    const ccPhysicalAtZEquals1FromImageParams left = m.mapLeft(A);
    // Only the linear parts are compared here, not the full warp: m sends (10, 20) to (30.25, 59),
    // and A sends that on to (60.175, 33.5).
    EXPECT_TRUE(cfRealEq(left.xform().mapPoint(p), A.mapPoint(m.xform().mapPoint(p)), 1e-12));
}

}  // namespace
