/*
 * Checks the planar and pose geometry functions against data built from a known truth. Eigen
 * supplies the poses, homographies and camera matrices, noise-free observations are derived from
 * them, and the fitted result must return to the truth within a tight tolerance. Inputs that
 * cannot determine an answer, such as collinear points or untilted plates, are checked as well.
 * The functions under test exchange matrices as flat row-major arrays while Eigen stores columns
 * first by default, so results are read through RowMat3 maps. The tests share only the small
 * helpers and no state, so they can run in any order.
 */
#include "platform/kernel/planar_geometry.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <vector>

namespace {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;
using RowMat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// A pose plate -> camera: rotation about `axis` by `angle`, then translation t.
struct Pose {
    Mat3 R;
    Vec3 t;
};

// The axis may have any non-zero length: it is normalized here because AngleAxisd expects a unit
// vector. The angle is in radians.
Pose makePose(const Vec3& axis, double angle, const Vec3& t) {
    return {Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix(), t};
}

// Builds a flat grid centred on the origin, with x running fastest, so the point in column i and
// row j has index j * nx + i. For grid(4, 3, 10.0), x takes -15, -5, 5, 15 and y takes -10, 0, 10.
// Tests that edit single points rely on this order.
std::vector<cmath_vect3> grid(int nx, int ny, double pitch) {
    std::vector<cmath_vect3> points;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            points.push_back({(i - 0.5 * (nx - 1)) * pitch, (j - 0.5 * (ny - 1)) * pitch, 0.0});
        }
    }
    return points;
}

Vec3 vec(const cmath_vect3& p) {
    return {p.x, p.y, p.z};
}

// Projects onto the plane at depth 1 in camera coordinates, so no intrinsics are involved. K is
// the point in the camera frame here, not a camera matrix, and its depth K(2) must not be zero.
std::vector<cmath_vect> projectZ1(const Pose& pose, const std::vector<cmath_vect3>& points) {
    std::vector<cmath_vect> z;
    for (const auto& p : points) {
        const Vec3 K = pose.R * vec(p) + pose.t;
        z.push_back({K(0) / K(2), K(1) / K(2)});
    }
    return z;
}

// Returns the larger of two errors: the worst rotation entry, and the worst translation component
// relative to the length of the true translation. The division makes one tolerance fit both, and
// it needs a truth whose translation is not zero.
double poseError(const Pose& truth, const cmath_xform3Linear& fitted) {
    // Reading fitted.m through a column-major map would give the transpose, which is the inverse
    // rotation.
    const Mat3 R = Eigen::Map<const RowMat3>(fitted.m);
    const Vec3 t(fitted.t[0], fitted.t[1], fitted.t[2]);
    return std::max((R - truth.R).cwiseAbs().maxCoeff(),
                    (t - truth.t).cwiseAbs().maxCoeff() / truth.t.norm());
}

TEST(PointSetFrame, ClassifiesByScatter) {
    struct Case {
        const char* name;
        std::vector<cmath_vect3> points;
        ccPointSetShape shape;
    };
    std::vector<cmath_vect3> tilted;
    const Pose tilt = makePose({1, 2, 3}, 0.7, {5, -2, 40});
    for (const auto& p : grid(4, 3, 10.0)) {
        const Vec3 q = tilt.R * vec(p) + tilt.t;
        tilted.push_back({q(0), q(1), q(2)});
    }
    // Index 5 is row 1, column 1, the point (-5, 0). Lifting this one point by 2 is enough to make
    // the set non-planar.
    std::vector<cmath_vect3> stepped = grid(4, 3, 10.0);
    stepped[5].z = 2.0;
    const std::vector<Case> cases = {
        {"plate at z = 0", grid(4, 3, 10.0), ccPointSetShape::ePlanar},
        {"tilted plane", tilted, ccPointSetShape::ePlanar},
        {"stepped", stepped, ccPointSetShape::eGeneral},
        {"line", {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {-1, -2, -3}}, ccPointSetShape::eCollinear},
        {"one point repeated", {{1, 1, 1}, {1, 1, 1}}, ccPointSetShape::eDegenerate},
        {"empty", {}, ccPointSetShape::eDegenerate},
    };
    // The null weights pointer is passed for every set, and the empty set also has a count of 0.
    // The case name is streamed so a failure shows which set was misjudged.
    for (const Case& c : cases) {
        const ccPointSetFrame frame = cfPointSetFrame(c.points.data(), nullptr, c.points.size());
        EXPECT_EQ(frame.shape, c.shape) << c.name;
    }
    // A planar set lies in the frame's z = 0 plane.
    const ccPointSetFrame frame = cfPointSetFrame(tilted.data(), nullptr, tilted.size());
    // F and o map frame coordinates to point coordinates. F is a rotation, so its transpose undoes
    // it, and the third component of F^T (p - o) is the height of p above the frame's plane.
    const Mat3 F = Eigen::Map<const RowMat3>(frame.frameToPoints.m);
    const Vec3 o(frame.frameToPoints.t[0], frame.frameToPoints.t[1], frame.frameToPoints.t[2]);
    for (const auto& p : tilted) {
        EXPECT_NEAR((F.transpose() * (vec(p) - o))(2), 0.0, 1e-12);
    }
}

TEST(HomographyDlt, RecoversExactHomographyAndIgnoresZeroWeights) {
    Mat3 truth;
    truth << 900.0, 12.0, 640.0, -8.0, 950.0, 470.0, 0.05, -0.03, 1.0;
    std::vector<cmath_vect> from;
    std::vector<cmath_vect> to;
    std::vector<double> weights;
    for (const auto& p : grid(6, 5, 0.1)) {
        // The grid reaches x = 0.25 and y = 0.2, so q(2) stays within 1 ± 0.0185 and the division
        // below never comes near zero.
        const Vec3 q = truth * Vec3(p.x, p.y, 1.0);
        from.push_back({p.x, p.y});
        to.push_back({q(0) / q(2), q(1) / q(2)});
        weights.push_back(1.0);
    }
    // A gross outlier with weight 0 takes no part.
    from.push_back({0.3, 0.3});
    to.push_back({1e5, -1e5});
    weights.push_back(0.0);
    double H[9];
    ASSERT_TRUE(cfHomographyDlt(from.data(), to.data(), weights.data(), from.size(), H));
    const Mat3 fitted = Eigen::Map<const RowMat3>(H);
    // A homography is defined only up to scale. The truth is therefore brought to unit Frobenius
    // norm and given the sign of the fit; truth(2, 2) is positive, so the sign of fitted(2, 2)
    // decides. The comparison thus also requires the fit to have unit norm.
    const Mat3 expected = truth / truth.norm() * (fitted(2, 2) > 0 ? 1.0 : -1.0);
    EXPECT_LT((fitted - expected).cwiseAbs().maxCoeff(), 1e-12);

    // Too few points, or points on one line, do not determine a homography.
    EXPECT_FALSE(cfHomographyDlt(from.data(), to.data(), nullptr, 3, H));
    std::vector<cmath_vect> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    // `to` holds more entries than `line`; only the first five are paired, because the count comes
    // from `line`.
    EXPECT_FALSE(cfHomographyDlt(line.data(), to.data(), nullptr, line.size(), H));
}

TEST(PoseFromZ1Points, ExactForPlanarTiltedAndGeneralSets) {
    struct Case {
        const char* name;
        std::vector<cmath_vect3> points;
    };
    std::vector<cmath_vect3> raised = grid(12, 9, 10.0);
    for (auto& p : raised) {
        p.z = 25.0;  // a plate at a constant height
    }
    std::vector<cmath_vect3> oblique;  // a plane through the plate frame at an angle
    for (const auto& p : grid(12, 9, 10.0)) {
        oblique.push_back({p.x, p.y, 0.3 * p.x - 0.2 * p.y + 5.0});
    }
    std::vector<cmath_vect3> stepped = grid(12, 9, 10.0);
    for (size_t j = 0; j < stepped.size(); ++j) {
        // With 12 points per row, j % 12 is the column: columns 0 to 5 stay at height 0 and
        // columns 6 to 11 rise to 15, which gives two parallel planes.
        stepped[j].z = (j % 12) < 6 ? 0.0 : 15.0;
    }
    const std::vector<Case> cases = {
        {"plate at z = 0", grid(12, 9, 10.0)},
        {"plate at z = 25", raised},
        {"oblique plane", oblique},
        {"stepped plate", stepped},
        {"four points", {{0, 0, 0}, {50, 0, 0}, {0, 40, 0}, {60, 50, 0}}},
    };
    // The second pose turns by 2.8 rad, about 160 degrees, so the fit is also tried far from the
    // identity rotation. Both translations keep all the points at positive depth.
    const std::vector<Pose> poses = {makePose({0.2, 1.0, 0.1}, 0.5, {-20, 10, 600}),
                                     makePose({1.0, -0.3, 0.4}, 2.8, {5, -30, 400})};
    for (const Case& c : cases) {
        for (const Pose& truth : poses) {
            const std::vector<cmath_vect> z = projectZ1(truth, c.points);
            cmath_xform3Linear fitted;
            ASSERT_TRUE(cfPoseFromZ1Points(c.points.data(), z.data(), nullptr, z.size(), &fitted))
                << c.name;
            EXPECT_LT(poseError(truth, fitted), 1e-9) << c.name;
        }
    }
    // Collinear points give no pose.
    const std::vector<cmath_vect3> line = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
    const std::vector<cmath_vect> z = projectZ1(poses[0], line);
    cmath_xform3Linear fitted;
    EXPECT_FALSE(cfPoseFromZ1Points(line.data(), z.data(), nullptr, z.size(), &fitted));
}

TEST(NearestRotation, ProjectsAPerturbedRotation) {
    const Pose p = makePose({1, 1, 0}, 1.0, {0, 0, 1});
    Mat3 M = p.R;
    M(0, 1) += 1e-3;
    M(2, 0) -= 2e-3;
    // The assignment changes the storage order, so in.data() yields the rows that the function
    // reads; M.data() would yield columns.
    RowMat3 in = M;
    double R[9];
    ASSERT_TRUE(cfNearestRotation(in.data(), R));
    const Mat3 fitted = Eigen::Map<const RowMat3>(R);
    // The orthogonality check below would also accept a reflection; the determinant of +1 rules
    // that out.
    EXPECT_NEAR(fitted.determinant(), 1.0, 1e-14);
    EXPECT_LT((fitted.transpose() * fitted - Mat3::Identity()).cwiseAbs().maxCoeff(), 1e-14);
    // The largest change made to an entry was 2e-3, so the result must stay about as close to the
    // original rotation as the perturbed input was.
    EXPECT_LT((fitted - p.R).cwiseAbs().maxCoeff(), 3e-3);
}

// A camera K seeing a plate: the homography of each view is K [r1 r2 t].
struct ZhangCase {
    const char* name;
    ccPinholeIntrinsics K;
    std::vector<Pose> planarViews;
    std::vector<Pose> cubeViews;  // non-planar views: the 3x4 transform K [R | t]
    // Serves twice: as the value expected from the view counts, and as the freedom handed to the
    // solver.
    ccIntrinsicFreedom freedom;
    bool solvable;
};

TEST(ZhangIntrinsics, RecoversTheCameraWithTheFreedomTheViewsAllow) {
    // The truth has to satisfy the restriction its case is solved under: zero skew for two views,
    // and equal focal lengths with zero skew for one view.
    const ccPinholeIntrinsics full{1000.0, 1010.0, 2.5, 660.0, 470.0};
    const ccPinholeIntrinsics zeroSkew{1000.0, 1010.0, 0.0, 660.0, 470.0};
    const ccPinholeIntrinsics square{1000.0, 1000.0, 0.0, 640.0, 480.0};
    const Pose a = makePose({1, 0.2, 0}, 0.4, {-50, 20, 700});
    const Pose b = makePose({0.1, 1, 0}, -0.5, {30, -10, 650});
    const Pose c = makePose({1, 1, 0.3}, 0.35, {10, 40, 800});
    // A turn about the optical axis leaves the plate parallel to the image. Halving both focal
    // length and depth then changes the homography only by a scale, so 1000 at depth 700 looks the
    // same as 500 at depth 350.
    const Pose frontal = makePose({0, 0, 1}, 0.3, {0, 0, 700});
    const Pose frontal2 = makePose({0, 0, 1}, -0.6, {40, 0, 600});
    const Pose frontal3 = makePose({0, 0, 1}, 1.1, {0, 30, 900});
    // Each planar view gives two equations. Three views give 6 for the five intrinsics, two give 4
    // for the four left without skew, and one gives 2 for a single focal length. One non-planar
    // view fixes all five.
    const std::vector<ZhangCase> cases = {
        {"three tilted views", full, {a, b, c}, {}, ccIntrinsicFreedom::eFull, true},
        {"two views, zero skew", zeroSkew, {a, b}, {}, ccIntrinsicFreedom::eZeroSkew, true},
        {"one view, square pixels",
         square,
         {a},
         {},
         ccIntrinsicFreedom::eSquarePixelsFixedCentre,
         true},
        {"one non-planar view", full, {}, {a}, ccIntrinsicFreedom::eFull, true},
        {"fronto-parallel views",
         full,
         {frontal, frontal2, frontal3},
         {},
         ccIntrinsicFreedom::eFull,
         false},
        {"one fronto-parallel view",
         square,
         {frontal},
         {},
         ccIntrinsicFreedom::eSquarePixelsFixedCentre,
         false},
    };
    for (const ZhangCase& z : cases) {
        Mat3 K;
        K << z.K.fx, z.K.skew, z.K.ox, 0.0, z.K.fy, z.K.oy, 0.0, 0.0, 1.0;
        std::vector<std::array<double, 9>> homographies;
        std::vector<std::array<double, 12>> projections;
        for (const Pose& p : z.planarViews) {
            Mat3 H;
            // Plate points have z = 0, so the third rotation column drops out of the projection.
            H << p.R.col(0), p.R.col(1), p.t;
            RowMat3 h = 3.7 * K * H;  // any scale
            std::array<double, 9> out;
            std::copy(h.data(), h.data() + 9, out.begin());
            homographies.push_back(out);
        }
        for (const Pose& p : z.cubeViews) {
            Eigen::Matrix<double, 3, 4> Rt;
            Rt << p.R, p.t;
            // The negative factor also flips the sign, so the solver may not depend on the sign of
            // a projection matrix.
            Eigen::Matrix<double, 3, 4, Eigen::RowMajor> P = -0.2 * K * Rt;
            std::array<double, 12> out;
            std::copy(P.data(), P.data() + 12, out.begin());
            projections.push_back(out);
        }
        EXPECT_EQ(cfIntrinsicFreedomForViews(homographies.size(), projections.size()), z.freedom)
            << z.name;
        // The true centre is handed in, so a solver that holds the centre at this value can still
        // reach the exact camera.
        const double centre[2] = {z.K.ox, z.K.oy};
        ccPinholeIntrinsics fitted;
        const bool ok =
            cfZhangIntrinsics(homographies, projections, z.freedom, centre, 800.0, &fitted);
        if (!z.solvable) {
            // Without tilt the focal length is not observable: either no solution, or not the
            // camera; never a silent success that looks right.
            if (ok) {
                EXPECT_GT(std::abs(fitted.fx - z.K.fx), 1.0) << z.name;
            }
            continue;
        }
        ASSERT_TRUE(ok) << z.name;
        EXPECT_NEAR(fitted.fx, z.K.fx, 1e-7) << z.name;
        EXPECT_NEAR(fitted.fy, z.K.fy, 1e-7) << z.name;
        EXPECT_NEAR(fitted.skew, z.K.skew, 1e-7) << z.name;
        EXPECT_NEAR(fitted.ox, z.K.ox, 1e-7) << z.name;
        EXPECT_NEAR(fitted.oy, z.K.oy, 1e-7) << z.name;
    }
}

// Planes that only turn about their normal and move share their vanishing line; tilted planes
// do not.
TEST(PlanesParallel, FromNormalsAndFromVanishingLines) {
    // Neither length nor sign of a normal matters. The third one leans by about 1e-4 rad, inside
    // the tolerance of 1e-3, while the 0.01 rad in the next check is outside it. An empty list
    // does not count as parallel.
    EXPECT_TRUE(cfPlanesParallel({{0.0, 0.0, 1.0}, {0.0, 0.0, -2.0}, {1e-4, 0.0, 1.0}}, 1e-3));
    EXPECT_FALSE(cfPlanesParallel({{0.0, 0.0, 1.0}, {0.01, 0.0, 1.0}}, 1e-3));
    EXPECT_FALSE(cfPlanesParallel({}, 1e-3));

    Mat3 K;
    K << 1000.0, 0.0, 640.0, 0.0, 1000.0, 480.0, 0.0, 0.0, 1.0;
    const Pose tilt = makePose({1.0, 0.3, 0.0}, 0.4, {0.0, 0.0, 0.0});
    // The vanishing line depends only on the first two columns of the homography, which span the
    // plane's directions; t moves the plane without changing it.
    auto line = [&](const Mat3& R, const Vec3& t) {
        Mat3 H;
        H << R.col(0), R.col(1), t;
        RowMat3 h = K * H;
        const double centre[2] = {640.0, 480.0};
        return cfVanishingLine(h.data(), centre, 800.0);
    };
    std::vector<std::array<double, 3>> parallel;
    std::vector<std::array<double, 3>> tilted;
    for (int k = 0; k < 4; ++k) {
        const Mat3 spin = Eigen::AngleAxisd(0.7 * k, Vec3::UnitZ()).toRotationMatrix();
        const Vec3 t(20.0 * k, -15.0 * k, 600.0 + 40.0 * k);
        // The spin is applied on the right, about the plate's own normal, so the normal stays put.
        // Below, `other` is applied on the left and leans the normal by a different amount for
        // each k, from 0 up to a 0.9 rad turn.
        parallel.push_back(line(tilt.R * spin, t));
        const Mat3 other =
            Eigen::AngleAxisd(0.3 * k, Vec3(0.2, 1.0, 0.0).normalized()).toRotationMatrix();
        tilted.push_back(line(other * tilt.R * spin, t));
    }
    EXPECT_TRUE(cfPlanesParallel(parallel, 1e-9));
    EXPECT_FALSE(cfPlanesParallel(tilted, 0.1));
}

TEST(ApplyPoseIncrement, TurnsAboutThePivot) {
    cmath_xform3Linear pose{{1.0, 2.0, 3.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const double pivot[3] = {1.0, 2.0, 3.0};  // the image of the plate origin
    // The first three entries are a rotation vector, the last three a translation. Because the
    // pivot equals pose.t, the quarter turn alone leaves t in place and x becomes 1.0 + 0.5 = 1.5.
    // A turn about the origin would instead carry (1, 2, 3) to (-2, 1, 3).
    const double delta[6] = {0.0, 0.0, M_PI / 2, 0.5, 0.0, 0.0};
    cfApplyPoseIncrement(delta, pivot, &pose);
    // The pivot stays (then moves by the translation step); the x axis turns into y.
    EXPECT_NEAR(pose.t[0], 1.5, 1e-15);
    EXPECT_NEAR(pose.t[1], 2.0, 1e-15);
    EXPECT_NEAR(pose.m[3], 1.0, 1e-15);   // R(1, 0)
    EXPECT_NEAR(pose.m[1], -1.0, 1e-15);  // R(0, 1)
}

}  // namespace
