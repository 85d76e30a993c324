/*
 * Simulates line scan cameras that move past the target plane Z = 0, as exact reference data for
 * tests. A setup given in angles is turned into a camera with a rotation, a centre and a motion
 * per scan line. That camera projects target points to a sensor position and a scan line number,
 * and can map such an image point back to the plane. The grid observation projects a lattice of
 * target points, keeps the visible ones and optionally adds noise to them. Kernel parameters and
 * point lists are derived from the same values, so they agree with the simulated images.
 */
#include "support/line_scan_world.h"

#include <cmath>

#include "support/synthetic_camera.h"

namespace cctest {

namespace {

constexpr double kDegree = M_PI / 180.0;

// Takes a lens position to the position at Z = 1. With k1 = 0.03 and k2 = 0, 0.5 becomes 0.5 *
// 1.0075 = 0.50375.
double lensPolynomial(const SyntheticLineScanCamera& c, double xt) {
    return xt * (1.0 + c.k1 * xt * xt + c.k2 * xt * xt * xt * xt);
}

// The lens position x~ of a position x at Z = 1, by bisection: the setups keep the polynomial
// increasing over |x~| <= 1, far beyond the sensor.
double lensInverse(const SyntheticLineScanCamera& c, double x) {
    double lo = -1.0;
    double hi = 1.0;
    // 200 halvings of an interval of length 2 go far past double precision, so the loop needs no
    // stopping test. An x outside the polynomial's range over [-1, 1] ends at -1 or 1 without any
    // error.
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (lensPolynomial(c, mid) < x ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

// Each setup changes only some fields of the default one, so new defaults in LineScanSetup alter
// these cameras as well.
std::vector<LineScanSetup> lineScanSetups() {
    std::vector<LineScanSetup> setups;
    setups.push_back(LineScanSetup{});
    LineScanSetup above;
    above.name = "above";
    above.cameraAbove = true;
    above.lineAngle = -25.0;
    above.opticalAxisTilt = -30.0;
    above.k2 = 0.02;
    setups.push_back(above);
    LineScanSetup reversed;
    reversed.name = "reversed";
    reversed.sensorReversed = true;
    reversed.viewingPlaneTilt = -15.0;
    reversed.motion = ccVector<3>(-0.01, -0.12, 0.0);
    setups.push_back(reversed);
    LineScanSetup gauge;
    gauge.name = "perpendicularViewingPlane";
    gauge.viewingPlaneTilt = 0.0;
    gauge.k1 = 0.03;
    setups.push_back(gauge);
    LineScanSetup straight;
    straight.name = "straight";
    straight.viewingPlaneTilt = 0.0;
    straight.opticalAxisTilt = 0.0;
    straight.lineAngle = 0.0;
    setups.push_back(straight);
    return setups;
}

ccVector<2> SyntheticLineScanCamera::project(const ccVector<3>& world) const {
    const ccVector<3> normal = rotation.row(1);
    // Solves for the scan line v at which the moving viewing plane contains the point. If the
    // point is 0.5 from the plane along the normal and the motion covers 0.1 per line, v is 5. The
    // motion must not be parallel to the viewing plane, or the divisor is zero.
    const double v = normal.dot(world - centre) / normal.dot(motion);
    // By the choice of v the camera y is zero up to rounding, so x / z alone gives the sensor
    // position.
    const ccVector<3> K = rotation * (world - centre - v * motion);
    const double xt = lensInverse(*this, K.x() / K.z());
    return ccVector<2>(principalPx + focalPx * xt, v);
}

ccVector<2> SyntheticLineScanCamera::backProject(const ccVector<2>& image) const {
    // The polynomial runs from lens to Z = 1, so this direction needs no bisection.
    const double x = lensPolynomial(*this, (image.x() - principalPx) / focalPx);
    // The rows of the rotation are the camera axes in world coordinates, so this is the ray (x, 0,
    // 1) expressed in the world.
    const ccVector<3> direction = x * rotation.row(0) + rotation.row(2);
    const ccVector<3> C = centre + image.y() * motion;
    // Picks the ray's point at Z = 0: with C.z = -500 and a direction z of 1, lambda is 500. A ray
    // parallel to the target has no such point.
    const double lambda = -C.z() / direction.z();
    return ccVector<2>(C.x() + lambda * direction.x(), C.y() + lambda * direction.y());
}

clnsc_lineScanCameraUnconstrainedCalibrationParams SyntheticLineScanCamera::params() const {
    clnsc_lineScanCameraUnconstrainedCalibrationParams p{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&p);
    // The first two coefficients turn a pixel into a lens position. With a focal length of 1000
    // and a principal point of 512 they are -0.512 and 0.001, so pixel 1512 gives 1.0.
    p.distortion = {-principalPx / focalPx, 1.0 / focalPx, k1, k2};
    // The pose takes world to camera: R * (W - centre) = R * W + t with t = -(R * centre).
    const ccVector<3> t = -(rotation * centre);
    cmath_xform3Linear pose{};
    for (int i = 0; i < 9; ++i) {
        // Fills the matrix row by row; index 5, for example, is row 1, column 2.
        pose.m[i] = rotation(i / 3, i % 3);
    }
    pose.t[0] = t.x();
    pose.t[1] = t.y();
    pose.t[2] = t.z();
    cmath_xform3Rigid_setXform3Linear(&p.cameraPoseInverse, &pose);
    p.scannerMotion = {motion.x(), motion.y(), motion.z()};
    return p;
}

double SyntheticLineScanCamera::distanceToImagedLine() const {
    const ccVector<3> normal = rotation.row(1);
    const ccVector<3> line = normal.cross(ccVector<3>(0.0, 0.0, 1.0)).unit();
    const ccVector<3> across = normal.cross(line);  // in the viewing plane, across the line
    // Measures within the viewing plane, not straight down. A vertical plane gives |centre.z|; a
    // plane tilted by 15 degrees divides by cos 15 = 0.966, so a height of 500 becomes about
    // 517.6.
    return std::fabs(centre.z() / across.z());
}

SyntheticLineScanCamera makeLineScanCamera(const LineScanSetup& setup) {
    const double psi = setup.lineAngle * kDegree;
    const double alpha = setup.viewingPlaneTilt * kDegree;
    const double theta = setup.opticalAxisTilt * kDegree;
    const ccVector<3> up(0.0, 0.0, 1.0);
    const ccVector<3> d(std::cos(psi), std::sin(psi), 0.0);  // the imaged line
    const ccVector<3> n0(-std::sin(psi), std::cos(psi), 0.0);
    ccVector<3> n = std::cos(alpha) * n0 + std::sin(alpha) * up;  // the viewing plane's normal
    ccVector<3> w = d.cross(n);  // in the viewing plane, towards +Z
    // Flipping both vectors is a half turn about d: the camera looks towards -Z and the axes stay
    // right-handed. Flipping one alone would make a mirrored frame.
    if (setup.cameraAbove) {
        n = -n;
        w = -w;
    }
    // Turns d and w by theta within the viewing plane, so the tilt of the optical axis leaves the
    // plane's normal unchanged.
    ccVector<3> xAxis = std::cos(theta) * d - std::sin(theta) * w;
    ccVector<3> yAxis = n;
    const ccVector<3> zAxis = std::sin(theta) * d + std::cos(theta) * w;
    // A half turn about the optical axis, which reverses the sensor and again keeps the frame
    // right-handed.
    if (setup.sensorReversed) {
        xAxis = -xAxis;
        yAxis = -yAxis;
    }
    SyntheticLineScanCamera camera;
    camera.focalPx = setup.focalPx;
    camera.principalPx = setup.principalPx;
    camera.k1 = setup.k1;
    camera.k2 = setup.k2;
    camera.rotation = ccMatrix<3>::fromRows(xAxis, yAxis, zAxis);
    // Backs away from the looked-at point along the optical axis until the centre is exactly
    // height from the target. With zAxis.z = 0.866 and a height of 500, that is about 577.4.
    const double along = setup.height / std::fabs(zAxis.z());
    camera.centre = ccVector<3>(setup.lookAt.x(), setup.lookAt.y(), 0.0) - along * zAxis;
    camera.motion = setup.motion;
    return camera;
}

std::vector<ccPair<ccVector<2>>> LineScanData::pairs() const {
    std::vector<ccPair<ccVector<2>>> result;
    // image and client must have equal lengths, since the loop is bounded by image alone.
    for (std::size_t i = 0; i < image.size(); ++i) {
        result.emplace_back(image[i], client[i]);
    }
    return result;
}

ccKernelVector<cstd_vector_cmath_vect> LineScanData::kernelImage() const {
    ccKernelVector<cstd_vector_cmath_vect> v;
    for (const ccVector<2>& p : image) {
        v.pushBack(cmath_vect{p.x(), p.y()});
    }
    return v;
}

ccKernelVector<cstd_vector_cmath_vect> LineScanData::kernelClient() const {
    ccKernelVector<cstd_vector_cmath_vect> v;
    for (const ccVector<2>& p : client) {
        v.pushBack(cmath_vect{p.x(), p.y()});
    }
    return v;
}

LineScanData observeLineScanGrid(const SyntheticLineScanCamera& camera, double pitch,
                                 double scanLines, double noisePx, uint64_t seed, double margin) {
    // Scan a generous square of the target around the point below the camera and keep what the
    // sensor sees in front of it.
    const ccVector<3> below(camera.centre.x(), camera.centre.y(), 0.0);
    const double reach = 2.0 * std::fabs(camera.centre.z()) + scanLines * camera.motion.length();
    const int steps = static_cast<int>(reach / pitch);
    GaussianNoise noise(seed);
    LineScanData data;
    for (int i = -steps; i <= steps; ++i) {
        for (int j = -steps; j <= steps; ++j) {
            // The grid is anchored at multiples of the pitch, not at the camera: with pitch 2 and
            // below.x = 13.4, the middle column lies at round(6.7) * 2 = 14.
            const ccVector<2> client(std::round(below.x() / pitch) * pitch + i * pitch,
                                     std::round(below.y() / pitch) * pitch + j * pitch);
            const ccVector<3> world(client.x(), client.y(), 0.0);
            const ccVector<2> image = camera.project(world);
            // project also returns an image point for a target point behind the camera, so the
            // depth is recomputed here to reject those. The negated condition drops NaN values
            // too.
            const ccVector<3> K =
                camera.rotation * (world - camera.centre - image.y() * camera.motion);
            if (!(K.z() > 0.0 && image.x() >= margin && image.x() <= camera.sensorPixels - margin &&
                  image.y() >= 0.0 && image.y() <= scanLines)) {
                continue;
            }
            data.client.push_back(client);
            // Noise is drawn after the visibility test, so a noisy point may fall slightly outside
            // the margin. Dropped points use no random numbers.
            data.image.push_back(noisePx > 0.0 ? image + noise.next2(noisePx) : image);
        }
    }
    return data;
}

}  // namespace cctest
