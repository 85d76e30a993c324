/*
 * Tests the weighted least-squares fit of an affine map from world points to image coordinates,
 * both as a whole map over posed views and as a single row over plain point lists. Exact synthetic
 * data must return the map it was made from, and noisy data must give the same answer by both
 * routes. The remaining tests feed degenerate clouds, wrong counts, spoiled values and a stop
 * request, and check the exception as well as, for the whole map, that the output transform keeps
 * its old value.
 */
#include "ccal/telcntrc/telecentric_affine_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ccal/telecentric_errors.h"
#include "platform/base/attention.h"
#include "platform/core/real_eq.h"
#include "support/telecentric_world.h"

namespace {

using Views = std::vector<std::vector<ccCrspPairWeighted>>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A cloud of world points filling a box, and an exact affine target over it.
struct Cloud {
    std::vector<ccVector<3>> points;
    std::vector<double> weights;
    std::vector<double> targets;
};

// Makes 75 points on a 5 x 5 x 3 grid whose y is sheared by 0.1 per step of i, with weights
// cycling through 1.0, 1.1 and 1.2. With size 20 the last point is origin + (20, 20.4, 12). The
// targets carry no noise, so the weights must not influence a correct fit.
Cloud affineCloud(const std::array<double, 4>& c, const ccVector<3>& origin, double size) {
    Cloud cloud;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 3; ++k) {
                const ccVector<3> p =
                    origin + ccVector<3>(size * i / 4.0, size * j / 4.0 + 0.1 * i, 0.3 * size * k);
                cloud.points.push_back(p);
                cloud.weights.push_back(1.0 + 0.1 * ((i + j + k) % 3));
                cloud.targets.push_back(c[0] * p.x() + c[1] * p.y() + c[2] * p.z() + c[3]);
            }
        }
    }
    return cloud;
}

// Entries 0 to 2 are the factors of x, y and z, and entry 3 is the constant term. The tolerance is
// absolute, so it weighs the same on a constant of 612 as on a factor of -3.25.
void expectRow(const std::array<double, 4>& got, const std::array<double, 4>& want, double tol) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], tol) << "coefficient " << i;
    }
}

TEST(TelecentricAffineFit, ExactDataGivesTheCameraMap) {
    for (const int poses : {3, 4, 6}) {
        for (const double skew : {0.0, 0.8}) {
            SCOPED_TRACE(testing::Message() << poses << " poses, skew " << skew);
            const cctest::TelecentricWorld world =
                cctest::makeTelecentricWorld({.poses = poses, .skew = skew});
            ccXform<3> T;
            // The result is compared as a full 3D transform, so its third row must match that of
            // affineMap as well as the two image rows.
            cfTelecentricAffineFit(world.views, world.poses, T);
            EXPECT_TRUE(cfRealEq(T, world.camera.affineMap(), 1e-9));
        }
    }
}

// The conditioning scale must not change an exact answer, also far from the origin where the
// unscaled normal equations are poorly conditioned.
TEST(TelecentricAffineFit, RowFitIsExactOnAffineTargets) {
    const std::array<double, 4> c = {98.5, -3.25, 17.0, 612.0};
    for (const double offset : {0.0, 250.0}) {
        SCOPED_TRACE(offset);
        // With offset 250 the cloud starts at (250, -125, 10) but spans just 20 units in x, so the
        // x column is nearly a multiple of the constant column. The direct solve gets a tolerance
        // ten times wider for that reason.
        const Cloud cloud = affineCloud(c, ccVector<3>(offset, -0.5 * offset, 10.0), 20.0);
        expectRow(cfFitAffineRow(cloud.points, cloud.weights, cloud.targets), c, 1e-7);
        expectRow(cfSolveWeightedAffineRow(cloud.points, cloud.weights, cloud.targets), c, 1e-6);
    }
}

// The map solves both rows at once; each must be the row fit of its image coordinate.
TEST(TelecentricAffineFit, MapRowsAreTheRowFits) {
    // Noise is needed here: on exact data any weighting gives the same rows, and a weight lost in
    // one of the two routes would go unnoticed.
    const cctest::TelecentricWorld world =
        cctest::makeTelecentricWorld({.skew = 0.5, .noisePx = 0.3});
    std::vector<ccVector<3>> points;
    std::vector<double> weights;
    std::vector<double> x;
    std::vector<double> y;
    for (size_t i = 0; i < world.poses.size(); ++i) {
        for (const ccCrspPairWeighted& c : world.views[i]) {
            points.push_back(world.poses[i] * c.physical3D());
            // The size is read after the push above, so the weights run 1.5, 2.0, 2.5, 1.0 and
            // repeat.
            weights.push_back(1.0 + 0.5 * (points.size() % 4));
            x.push_back(c.image().x());
            y.push_back(c.image().y());
        }
    }
    Views views = world.views;
    // n runs on across the views in the same order as the gathering loop, which gives each
    // correspondence the weight its flattened copy has.
    size_t n = 0;
    for (auto& view : views) {
        for (ccCrspPairWeighted& c : view) {
            c.weight(weights[n++]);
        }
    }
    ccXform<3> T;
    cfTelecentricAffineFit(views, world.poses, T);
    const std::array<double, 4> a = cfFitAffineRow(points, weights, x);
    const std::array<double, 4> b = cfFitAffineRow(points, weights, y);
    const ccMatrix<3>& M = T.matrix();
    expectRow({M(0, 0), M(0, 1), M(0, 2), T.translation().x()}, a, 1e-10);
    expectRow({M(1, 0), M(1, 1), M(1, 2), T.translation().y()}, b, 1e-10);
    // The fit determines two rows of four numbers. The third is set, not estimated, so it is
    // compared exactly: Z passes through unchanged.
    EXPECT_EQ(M.row(2), ccVector<3>(0, 0, 1));
    EXPECT_EQ(T.translation().z(), 0.0);
}

// The map gives 17.5 at the extra point (5, 5, 1), against a target of 1000. With weight 0 the row
// must come out as if the point were absent; with weight 1 the constant term must move by more
// than 1, which proves that the first half would have noticed the point.
TEST(TelecentricAffineFit, ZeroWeightRemovesAPoint) {
    const std::array<double, 4> c = {2.0, 1.0, -0.5, 3.0};
    Cloud cloud = affineCloud(c, ccVector<3>(), 10.0);
    cloud.points.push_back(ccVector<3>(5, 5, 1));
    cloud.targets.push_back(1000.0);  // far off the map
    cloud.weights.push_back(0.0);
    expectRow(cfFitAffineRow(cloud.points, cloud.weights, cloud.targets), c, 1e-10);
    cloud.weights.back() = 1.0;
    EXPECT_GT(std::fabs(cfFitAffineRow(cloud.points, cloud.weights, cloud.targets)[3] - c[3]), 1.0);
}

TEST(TelecentricAffineFit, PointsThatDoNotFixTheMapAreSingular) {
    const std::array<double, 4> c = {2.0, 1.0, -0.5, 3.0};
    struct Case {
        const char* name;
        Cloud cloud;
    };
    std::vector<Case> cases;
    {
        // Weights and targets stay empty here and are filled with ones in the loop that runs the
        // cases.
        Cloud collinear;
        for (int i = 0; i < 20; ++i) {
            collinear.points.emplace_back(i, 2.0 * i, -1.0 * i);
        }
        cases.push_back({"collinear", collinear});
        Cloud coplanar = affineCloud(c, ccVector<3>(), 10.0);
        for (ccVector<3>& p : coplanar.points) {
            // With z = 4 everywhere the z column is four times the constant column, so the two
            // unknowns cannot be separated.
            p.z(4.0);  // one plate at one height, untilted: the viewing direction is not fixed
        }
        cases.push_back({"coplanar", coplanar});
        Cloud unweighted = affineCloud(c, ccVector<3>(), 10.0);
        for (double& w : unweighted.weights) {
            w = 0.0;
        }
        cases.push_back({"all weights zero", unweighted});
        Cloud three;
        // A row has four unknowns, so three points leave it open however they are placed.
        three.points = {ccVector<3>(0, 0, 0), ccVector<3>(1, 0, 0), ccVector<3>(0, 1, 1)};
        cases.push_back({"three points", three});
        cases.push_back({"no points", Cloud()});
    }
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        // resize appends ones just where entries are missing, so the zero weights of the
        // unweighted case survive.
        k.cloud.weights.resize(k.cloud.points.size(), 1.0);
        k.cloud.targets.resize(k.cloud.points.size(), 1.0);
        EXPECT_THROW(cfFitAffineRow(k.cloud.points, k.cloud.weights, k.cloud.targets),
                     ccMathError::Singular);
    }
}

TEST(TelecentricAffineFit, CountsAreCheckedPosesFirst) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    const std::vector<ccXform<3>> one(world.poses.begin(), world.poses.begin() + 1);
    const std::vector<ccXform<3>> two(world.poses.begin(), world.poses.begin() + 2);
    const Views oneView(world.views.begin(), world.views.begin() + 1);
    struct Case {
        const Views& views;
        const std::vector<ccXform<3>>& poses;
        const wchar_t* message;
    } cases[] = {
        {oneView, one, L"poses.size() < 2"},
        {world.views, one, L"poses.size() < 2"},  // both wrong: the pose count comes first
        {world.views, two, L"poses.size() != correspondences.size()"},
        {oneView, two, L"poses.size() != correspondences.size()"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.views.size() << " lists, " << k.poses.size());
        // A start value that is neither the identity nor a plausible result makes an early write
        // to T visible.
        const ccXform<3> before(ccMatrix<3>(2, 0, 0, 0, 2, 0, 0, 0, 2), ccVector<3>(1, 2, 3));
        ccXform<3> T = before;
        try {
            cfTelecentricAffineFit(k.views, k.poses, T);
            ADD_FAILURE() << "no exception";
        } catch (const cc_TelecentricCalibrationDefs::BadParams& e) {
            EXPECT_EQ(e.message(), k.message);
        }
        EXPECT_EQ(T, before);
    }
}

TEST(TelecentricAffineFit, BadValuesAreNamed) {
    // Each spoil function changes a fresh world. The lambdas capture nothing, which lets them
    // convert to plain function pointers; nan and inf are reachable because they are namespace
    // constants.
    struct Case {
        const char* name;
        void (*spoil)(cctest::TelecentricWorld&);
        const wchar_t* message;
    } cases[] = {
        {"image NaN", [](cctest::TelecentricWorld& w) { w.views[1][4].image(ccVector<2>(1, nan)); },
         L"correspondences[1][4] is not finite"},
        {"plate inf",
         [](cctest::TelecentricWorld& w) { w.views[2][0].physical3D(ccVector<3>(inf, 0, 0)); },
         L"correspondences[2][0] is not finite"},
        {"negative weight", [](cctest::TelecentricWorld& w) { w.views[0][7].weight(-0.5); },
         L"correspondences[0][7].weight() < 0 or not finite"},
        {"weight NaN", [](cctest::TelecentricWorld& w) { w.views[0][3].weight(nan); },
         L"correspondences[0][3].weight() < 0 or not finite"},
        {"pose NaN",
         [](cctest::TelecentricWorld& w) {
             // Two faults at once fix the order of the checks: pose 1 must be reported before the
             // points of view 2 are.
             w.poses[1].translation(ccVector<3>(0, nan, 0));
             w.views[2][0].image(ccVector<2>(nan, 0));  // later, so not reported
         },
         L"poses[1] is not finite"},
        {"pose singular",
         [](cctest::TelecentricWorld& w) {
             const ccMatrix<3> m = w.poses[2].matrix();
             // The third row is the sum of the first two, so the determinant vanishes while the
             // entries stay finite. This gets past the finiteness check and reaches the
             // singularity check.
             w.poses[2].matrix(ccMatrix<3>::fromRows(m.row(0), m.row(1), m.row(0) + m.row(1)));
         },
         L"poses[2].matrix() is singular"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
        k.spoil(world);
        ccXform<3> T;
        try {
            cfTelecentricAffineFit(world.views, world.poses, T);
            ADD_FAILURE() << "no exception";
        } catch (const cc_TelecentricCalibrationDefs::BadParams& e) {
            EXPECT_EQ(e.message(), k.message);
        }
        EXPECT_EQ(T, ccXform<3>());
    }
}

TEST(TelecentricAffineFit, StopRequestEndsTheFit) {
    const cctest::TelecentricWorld world = cctest::makeTelecentricWorld({.poses = 3});
    ccXform<3> T;
    // The request is raised before the call, so the fit must find it by itself. EXPECT_THROW lets
    // the test go on after a failure, so the clear below is still reached and later tests do not
    // inherit the request.
    csys_attention_request();
    EXPECT_THROW(cfTelecentricAffineFit(world.views, world.poses, T), ccOperationCancelled);
    csys_attention_clear();
    EXPECT_EQ(T, ccXform<3>());
}

}  // namespace
