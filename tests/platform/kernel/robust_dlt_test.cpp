// The outlier-tolerant direct linear transforms against known plate-to-image maps.

#include "platform/kernel/robust_dlt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/planar_geometry.h"

namespace {

// A 12 x 9 plate (50-unit pitch) seen by a camera of focal length 1000 px, principal point
// (640, 512), tilted by 0.35 and 0.2 rad at 650 units; k1 bends the image radially (a barrel
// lens for k1 < 0), which no homography follows.
struct PlateImage {
    std::vector<cmath_vect> plate;
    std::vector<cmath_vect> image;
};

PlateImage makePlateImage(double k1 = 0.0) {
    const double a = 0.35;
    const double b = 0.2;
    // R = Ry(b) Rx(a), rows.
    const double R[3][3] = {{std::cos(b), std::sin(b) * std::sin(a), std::sin(b) * std::cos(a)},
                            {0.0, std::cos(a), -std::sin(a)},
                            {-std::sin(b), std::cos(b) * std::sin(a), std::cos(b) * std::cos(a)}};
    const double t[3] = {-20.0, 15.0, 650.0};
    PlateImage out;
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 12; ++col) {
            const double X = 50.0 * (col - 5.5);
            const double Y = 50.0 * (row - 4.0);
            double K[3];
            for (int r = 0; r < 3; ++r) {
                K[r] = R[r][0] * X + R[r][1] * Y + t[r];
            }
            const double x = K[0] / K[2];
            const double y = K[1] / K[2];
            const double warp = 1.0 + k1 * (x * x + y * y);
            out.plate.push_back({X, Y});
            out.image.push_back({640.0 + 1000.0 * x * warp, 512.0 + 1000.0 * y * warp});
        }
    }
    return out;
}

// Moves `count` points, spread over the plate, by 5 to 50 px in varied directions; returns
// their indices.
std::vector<size_t> corrupt(std::vector<cmath_vect>& image, size_t count) {
    std::vector<size_t> moved;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (37 * k + 11) % image.size();
        const double size = 5.0 + 45.0 * static_cast<double>(k % 7) / 6.0;
        const double angle = 2.399963 * static_cast<double>(k);  // the golden angle
        image[i].x += size * std::cos(angle);
        image[i].y += size * std::sin(angle);
        moved.push_back(i);
    }
    return moved;
}

bool sameBits(const double a[9], const double b[9]) {
    return std::memcmp(a, b, 9 * sizeof(double)) == 0;
}

// Clean plates, exact or with a lens's smooth bending and noise: the plain fit is kept, bit for
// bit, without a consensus (the planar calibration's results on clean data rest on this).
TEST(RobustHomography, CleanDataKeepThePlainFitBitForBit) {
    for (double k1 : {0.0, -0.05, 0.05}) {
        for (double noise : {0.0, 0.3}) {
            PlateImage view = makePlateImage(k1);
            for (size_t i = 0; i < view.image.size(); ++i) {
                view.image[i].x += noise * std::sin(12.9898 * static_cast<double>(i));
                view.image[i].y += noise * std::cos(78.233 * static_cast<double>(i));
            }
            const std::string what =
                "k1 " + std::to_string(k1) + ", noise " + std::to_string(noise);
            double plain[9];
            ASSERT_TRUE(cfHomographyDlt(view.plate.data(), view.image.data(), nullptr,
                                        view.plate.size(), plain));
            double H[9];
            std::vector<unsigned char> inliers;
            ccRobustDltReport report;
            ASSERT_TRUE(cfRobustHomography(view.plate.data(), view.image.data(), nullptr,
                                           view.plate.size(), {}, H, &inliers, &report))
                << what;
            EXPECT_FALSE(report.consensus) << what;
            EXPECT_TRUE(sameBits(H, plain)) << what;
            EXPECT_EQ(report.inliers, view.plate.size()) << what;
            EXPECT_EQ(inliers, std::vector<unsigned char>(view.plate.size(), 1)) << what;
        }
    }
}

// Exact images with 1 point, 5 % and 10 % of the points moved by 5 to 50 px: every moved point
// is found, no other point is lost, and the fit on the rest is the true map (to rounding, as
// the exact data allow).
TEST(RobustHomography, GrossOutliersAreFoundAndLeftOut) {
    const PlateImage truth = makePlateImage();
    double exact[9];
    ASSERT_TRUE(cfHomographyDlt(truth.plate.data(), truth.image.data(), nullptr, truth.plate.size(),
                                exact));
    for (size_t count : {size_t{1}, size_t{5}, size_t{11}}) {
        PlateImage view = truth;
        const std::vector<size_t> moved = corrupt(view.image, count);
        double H[9];
        std::vector<unsigned char> inliers;
        ccRobustDltReport report;
        ASSERT_TRUE(cfRobustHomography(view.plate.data(), view.image.data(), nullptr,
                                       view.plate.size(), {}, H, &inliers, &report));
        EXPECT_TRUE(report.consensus) << count;
        EXPECT_EQ(report.inliers, view.plate.size() - count) << count;
        for (size_t i : moved) {
            EXPECT_EQ(inliers[i], 0) << count << " outliers, point " << i;
        }
        for (size_t i = 0; i < view.plate.size(); ++i) {
            EXPECT_LT(cfHomographyTransferError(H, view.plate[i], truth.image[i]), 1e-8) << count;
        }
        EXPECT_LE(report.iterations, ccRobustDltSettings{}.maxIterations);
    }
}

// The same input gives the same bits, flags and report on every call.
TEST(RobustHomography, IsDeterministic) {
    PlateImage view = makePlateImage(-0.05);
    corrupt(view.image, 11);
    double first[9];
    double second[9];
    std::vector<unsigned char> a;
    std::vector<unsigned char> b;
    ccRobustDltReport ra;
    ccRobustDltReport rb;
    ASSERT_TRUE(cfRobustHomography(view.plate.data(), view.image.data(), nullptr, view.plate.size(),
                                   {}, first, &a, &ra));
    ASSERT_TRUE(cfRobustHomography(view.plate.data(), view.image.data(), nullptr, view.plate.size(),
                                   {}, second, &b, &rb));
    EXPECT_TRUE(sameBits(first, second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ra.iterations, rb.iterations);
    EXPECT_EQ(std::memcmp(&ra.scale, &rb.scale, sizeof(double)), 0);
}

// Where the plain fit fails the robust one fails too (nothing written); zero weights take no
// part; too few points for a consensus keep the plain fit.
TEST(RobustHomography, DegenerateInputKeepsThePlainBehaviour) {
    const std::vector<cmath_vect> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    double H[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(
        cfRobustHomography(line.data(), line.data(), nullptr, line.size(), {}, H, nullptr));
    EXPECT_EQ(H[0], 7.0);
    const std::vector<cmath_vect> three = {{0, 0}, {1, 0}, {0, 1}};
    EXPECT_FALSE(
        cfRobustHomography(three.data(), three.data(), nullptr, three.size(), {}, H, nullptr));

    // Six points with one moved by 40 px: below the consensus minimum, the plain fit stands.
    const PlateImage full = makePlateImage();
    std::vector<cmath_vect> fewPlate;
    std::vector<cmath_vect> fewImage;
    for (size_t i : {0, 11, 50, 60, 97, 107}) {
        fewPlate.push_back(full.plate[i]);
        fewImage.push_back(full.image[i]);
    }
    fewImage[2].x += 40.0;
    double plain[9];
    ASSERT_TRUE(cfHomographyDlt(fewPlate.data(), fewImage.data(), nullptr, 6, plain));
    ccRobustDltReport report;
    ASSERT_TRUE(
        cfRobustHomography(fewPlate.data(), fewImage.data(), nullptr, 6, {}, H, nullptr, &report));
    EXPECT_FALSE(report.consensus);
    EXPECT_TRUE(sameBits(H, plain));

    // A zero-weight outlier does not count: the plain fit of the others is exact.
    PlateImage weighted = makePlateImage();
    corrupt(weighted.image, 1);
    std::vector<double> weights(weighted.plate.size(), 1.0);
    weights[11] = 0.0;  // the point corrupt() moved first
    ASSERT_TRUE(cfRobustHomography(weighted.plate.data(), weighted.image.data(), weights.data(),
                                   weights.size(), {}, H, nullptr, &report));
    EXPECT_FALSE(report.consensus);
    EXPECT_EQ(report.counted, weights.size() - 1);
}

// A stepped plate (two levels 20 units apart) seen by the same camera: the 3x4 projection keeps
// the plain fit on clean data bit for bit, and finds 1 point, 5 % and 10 % of 5 to 50 px
// outliers on exact data, the fit on the rest reproducing the true images.
TEST(RobustProjection, CleanDataKeepThePlainFitAndOutliersAreFound) {
    const PlateImage flat = makePlateImage();
    std::vector<cmath_vect3> points;
    for (const cmath_vect& p : flat.plate) {
        points.push_back({p.x, p.y, p.x > 0.0 ? 20.0 : 0.0});  // the right half raised by 20
    }
    // A known projection: focal length 1000 px, principal point (640, 512), a perspective tilt.
    const double truthP[12] = {1000.0, 0.0,   640.0, 10.0, 0.0, 1000.0,
                               512.0,  -20.0, 0.1,   0.2,  1.0, 650.0};
    std::vector<cmath_vect> truth;
    for (const cmath_vect3& X : points) {
        const double w = truthP[8] * X.x + truthP[9] * X.y + truthP[10] * X.z + truthP[11];
        truth.push_back({(truthP[0] * X.x + truthP[1] * X.y + truthP[2] * X.z + truthP[3]) / w,
                         (truthP[4] * X.x + truthP[5] * X.y + truthP[6] * X.z + truthP[7]) / w});
    }
    double exact[12];
    ASSERT_TRUE(cfProjectionDlt(points.data(), truth.data(), nullptr, points.size(), exact));
    double P[12];
    ccRobustDltReport report;
    ASSERT_TRUE(cfRobustProjection(points.data(), truth.data(), nullptr, points.size(), {}, P,
                                   nullptr, &report));
    EXPECT_FALSE(report.consensus);
    EXPECT_EQ(std::memcmp(P, exact, sizeof P), 0);

    for (size_t count : {size_t{1}, size_t{5}, size_t{11}}) {
        std::vector<cmath_vect> image = truth;
        const std::vector<size_t> moved = corrupt(image, count);
        std::vector<unsigned char> inliers;
        ASSERT_TRUE(cfRobustProjection(points.data(), image.data(), nullptr, points.size(), {}, P,
                                       &inliers, &report));
        EXPECT_TRUE(report.consensus) << count;
        EXPECT_EQ(report.inliers, points.size() - count) << count;
        for (size_t i : moved) {
            EXPECT_EQ(inliers[i], 0) << count << " outliers, point " << i;
        }
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_LT(cfProjectionTransferError(P, points[i], truth[i]), 1e-8) << count;
        }
    }
}

TEST(RobustHomography, RobustScaleFollowsRousseeuw) {
    // Median of squares 4 (upper middle of 9, 1, 4, 16, 0.25), n = 5, p = 4.
    EXPECT_DOUBLE_EQ(cfRobustScale({3.0, 1.0, 2.0, 4.0, 0.5}, 4), 1.4826 * 6.0 * 2.0);
    EXPECT_EQ(cfRobustScale({1.0, 2.0}, 4), 0.0);
}

}  // namespace
