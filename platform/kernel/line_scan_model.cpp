// The line-scan camera model: the lens polynomial, the two mappings with their derivatives, the
// records' lifecycle and accessors, and the alignment of the client frame with the motion.
#include <cmath>
#include <limits>

#include "platform/base/status.h"
#include "platform/kernel/line_scan.h"
#include "platform/kernel/line_scan_geometry.h"

namespace {

// The mappings hand NaN back as a coordinate rather than as an error, so a point the lens cannot
// represent reaches C callers as NaN with status OK.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A depth derivative below this (Kz per client unit, a dimensionless ratio of rotation and
// motion terms) counts as zero: the camera's depth is then the same over the whole target.
constexpr double kAffineTolerance = 1e-12;

bool isFinite(double v) {
    return std::isfinite(v);
}

bool isFinite(const cmath_vect3& v) {
    return isFinite(v.x) && isFinite(v.y) && isFinite(v.z);
}

bool isFinite(const clnsc_physicalAtZEquals1FromLineScanImageParams& d) {
    return isFinite(d.offset) && isFinite(d.scale) && isFinite(d.firstCoefficient) &&
           isFinite(d.secondCoefficient);
}

// With these values a pixel coordinate u equals its position at Z = 1, so the default lens leaves
// coordinates unchanged in both directions.
clnsc_physicalAtZEquals1FromLineScanImageParams defaultLens() {
    return clnsc_physicalAtZEquals1FromLineScanImageParams{0.0, 1.0, 0.0, 0.0};
}

// The smallest positive root of 1 + 3 k1 z + 5 k2 z^2 (z = x~^2: where g' first vanishes), or
// infinity when there is none.
double branchLimitSquared(double k1, double k2) {
    // The quadratic degenerates to 1 + 3 k1 z, whose root is positive only for negative k1. For k1
    // = -0.12 the root is z = 1 / 0.36 = 2.78, so the branch ends at |x~| = 1.667, where g reaches
    // 1.111.
    if (k2 == 0.0) {
        return k1 < 0.0 ? -1.0 / (3.0 * k1) : kInf;
    }
    // A negative discriminant means g' has no real zero; since g'(0) = 1, it is then positive
    // everywhere and the branch is unbounded.
    const double disc = 9.0 * k1 * k1 - 20.0 * k2;
    if (disc < 0.0) {
        return kInf;
    }
    // The stable pair of roots: q / (5 k2) and 1 / q.
    const double q = -0.5 * (3.0 * k1 + std::copysign(std::sqrt(disc), k1));
    // Dividing by k2 and by q needs both to be non-zero: k2 == 0 has already returned, and q adds
    // two terms of the same sign, so nothing cancels. For k1 = 0, k2 = -0.2 the discriminant is 4,
    // q is -1, and the candidates are 1 and -1.
    double best = kInf;
    // A negative root is dropped because z is a square and no real x~ corresponds to it. The
    // smaller positive root wins, since g stops increasing at the first zero met going outward
    // from 0.
    for (const double z : {q / (5.0 * k2), 1.0 / q}) {
        if (z > 0.0 && z < best) {
            best = z;
        }
    }
    return best;
}

// Rotations are equal when their unit quaternions agree to rounding, either sign: an archive
// holds the rotation as a matrix, and the quaternion read back from it differs from the stored
// one in the last bits.
constexpr double kRotationTolerance = 1e-14;

bool sameRotation(const cmath_quaternion& a, const cmath_quaternion& b) {
    const double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // A quaternion and its negative describe the same rotation, so b is flipped into a's
    // hemisphere before the components are compared. A NaN component fails every comparison and
    // gives "not equal".
    const double s = dot < 0.0 ? -1.0 : 1.0;
    return std::fabs(a.w - s * b.w) <= kRotationTolerance &&
           std::fabs(a.x - s * b.x) <= kRotationTolerance &&
           std::fabs(a.y - s * b.y) <= kRotationTolerance &&
           std::fabs(a.z - s * b.z) <= kRotationTolerance;
}

ccVector<3> toVector(const cmath_vect3& v) {
    return ccVector<3>(v.x, v.y, v.z);
}

// Builds the first-order map that agrees with the camera mapping at one point: the translation
// value - J at makes the result reproduce value exactly there, up to rounding, while J supplies
// the slope. J is stored row by row.
cmath_xformLinear linearAt(const ccMatrix<2>& J, const ccVector<2>& at, const ccVector<2>& value) {
    const ccVector<2> t = value - J * at;
    return cmath_xformLinear{{t.x(), t.y()}, {J(0, 0), J(0, 1), J(1, 0), J(1, 1)}};
}

}  // namespace

// ccLineScanLens

ccLineScanLens::ccLineScanLens(double offset, double scale, double k1, double k2)
    : offset_(offset), scale_(scale), k1_(k1), k2_(k2) {
    // An infinite z gives an infinite limit, which the other methods read as "no end to the
    // branch".
    const double z = branchLimitSquared(k1, k2);
    limit_ = std::sqrt(z);
    // g must not be evaluated at infinity: for a linear lens 0 times infinity gives NaN, and a NaN
    // range_ would make gInverse reject every position.
    range_ = std::isinf(limit_) ? kInf : g(limit_);
}

double ccLineScanLens::physicalFromImage(double u) const {
    const double xt = scale_ * u + offset_;
    // Written as a negated <= so that a NaN x~ also lands here. The end of the branch itself is
    // still accepted.
    if (!(std::fabs(xt) <= limit_)) {
        return kNaN;
    }
    return g(xt);
}

double ccLineScanLens::imageFromPhysical(double x) const {
    // g is odd, so only the magnitude is inverted and the sign of x is put back afterwards. A NaN
    // from gInverse passes through copysign unchanged.
    const double xt = std::copysign(gInverse(std::fabs(x)), x);
    // A scale of 0 would make this quotient infinite or NaN; setDistortion refuses such a lens.
    return (xt - offset_) / scale_;
}

double ccLineScanLens::derivative(double u) const {
    const double xt = scale_ * u + offset_;
    if (!(std::fabs(xt) <= limit_)) {
        return kNaN;
    }
    // Chain rule: x~ changes by scale per pixel, and g turns that into scale g'(x~). The value
    // falls to 0 at the end of a bounded branch.
    return scale_ * gPrime(xt);
}

// Expects x >= 0; imageFromPhysical passes the magnitude. The search therefore only has to cover
// the positive half of the branch.
double ccLineScanLens::gInverse(double x) const {
    if (!(x <= range_)) {
        return kNaN;  // beyond the branch's range, or NaN
    }
    if (isLinear() || x == 0.0) {
        return x;
    }
    // At the end of a bounded branch the slope is 0 and Newton would divide by it, so the known
    // answer is returned directly. With an unbounded branch this also settles an infinite x before
    // the doubling below.
    if (x == range_) {
        return limit_;
    }
    // Safeguarded Newton on [lo, hi], where g(lo) <= x <= g(hi): g increases on the branch, so
    // the bracket always holds the root and a bisection replaces any step that leaves it.
    double lo = 0.0;
    double hi = limit_;
    // An unbounded branch has no ready upper end, so one is found by doubling from x until g(hi)
    // reaches x. With k1 = -0.5, k2 = 0.12 and x = 1, g(1) = 0.62 is too small and g(2) = 1.84 is
    // enough, so hi = 2. The count of 2100 spans the full exponent range of a double.
    if (std::isinf(hi)) {
        hi = x;
        for (int i = 0; i < 2100 && g(hi) < x; ++i) {
            hi *= 2.0;
        }
    }
    // Near 0 g(x~) is close to x~, which makes x itself a good first guess; when x is not inside
    // the bracket the midpoint is used.
    double xt = x < hi ? x : 0.5 * hi;
    for (int i = 0; i < 200; ++i) {
        const double f = g(xt) - x;
        if (f == 0.0) {
            return xt;
        }
        // Since g increases, a positive f puts the root below xt and a negative f puts it above.
        // Updating the bracket before the step is what lets the next test recognise a bad Newton
        // step.
        if (f > 0.0) {
            hi = xt;
        } else {
            lo = xt;
        }
        const double slope = gPrime(xt);
        double next = xt - f / slope;
        // The negated form also catches a NaN or infinite step, as a zero slope would produce, and
        // replaces it with a bisection.
        if (!(next > lo && next < hi)) {
            next = 0.5 * (lo + hi);
        }
        // When the midpoint rounds to lo or hi, no double is left between them and the root is as
        // exact as it can be. The fixed iteration count bounds the work otherwise, and the last
        // estimate is then returned.
        if (std::fabs(next - xt) <= 1e-16 * std::fabs(next) || next == lo || next == hi) {
            return next;
        }
        xt = next;
    }
    return xt;
}

// ccLineScanCamera

ccLineScanCamera::ccLineScanCamera()
    : ccLineScanCamera(ccMatrix<3>::identity(), ccVector<3>(0.0, 0.0, 1.0),
                       ccVector<3>(0.0, 1.0, 0.0), ccLineScanLens()) {}

ccLineScanCamera::ccLineScanCamera(const ccMatrix<3>& R, const ccVector<3>& t, const ccVector<3>& m,
                                   const ccLineScanLens& lens)
    : R_(R), t_(t), m_(m), lens_(lens), centre_(-(R.transpose() * t)) {}

int32_t ccLineScanCamera::fromParams(const clnsc_lineScanCameraUnconstrainedCalibrationParams& p,
                                     ccLineScanCamera* camera) {
    cmath_xform3Linear pose{};
    // This call turns the stored quaternion into a matrix. Its failure status goes straight back
    // to the caller before *camera is assigned.
    const int32_t status = cmath_xform3Rigid_getXform3Linear(&p.cameraPoseInverse, &pose);
    if (status < 0) {
        return status;
    }
    const double* e = pose.m;
    const ccMatrix<3> R(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
    *camera = ccLineScanCamera(R, ccVector<3>(pose.t[0], pose.t[1], pose.t[2]),
                               toVector(p.scannerMotion), ccLineScanLens(p.distortion));
    return CSYS_STATUS_OK;
}

// The sensor line sees only points whose camera Y is 0, so this solves r2 . (W - v m) + t.y = 0
// for v. A motion with no component along r2 makes the divisor 0 and the result infinite or NaN.
double ccLineScanCamera::scanLine(const ccVector<3>& world) const {
    const ccVector<3> r2 = R_.row(1);
    return (r2.dot(world) + t_.y()) / r2.dot(m_);
}

// Finds the scan line first, then moves the point by that much motion, after which K.y is 0 up to
// rounding and only X / Z remains to be imaged. With the default camera, world (3, 5, 0) gives v =
// 5, K = (3, 0, 1) and image (3, 5).
ccVector<2> ccLineScanCamera::worldToImage(const ccVector<3>& world) const {
    const double v = scanLine(world);
    const ccVector<3> K = R_ * (world - v * m_) + t_;
    const double x = K.x() / K.z();
    return ccVector<2>(lens_.imageFromPhysical(x), v);
}

// Casts the viewing ray from the camera centre of scan line image.y and meets it with the target
// plane Z = 0. With the default camera, image (3, 5) gives C = (0, 5, -1), direction (3, 0, 1),
// lambda = 1 and client (3, 5). A ray parallel to the plane divides by 0.
ccVector<2> ccLineScanCamera::imageToClient(const ccVector<2>& image) const {
    const double x = lens_.physicalFromImage(image.x());
    const ccVector<3> C = centre_ + image.y() * m_;
    const ccVector<3> direction = x * R_.row(0) + R_.row(2);  // R^T (x, 0, 1)
    const double lambda = -C.z() / direction.z();
    const ccVector<3> P = C + lambda * direction;
    return ccVector<2>(P.x(), P.y());
}

ccMatrix<2> ccLineScanCamera::clientToImageJacobian(const ccVector<2>& client) const {
    const ccVector<3> W(client.x(), client.y(), 0.0);
    const ccVector<3> r2 = R_.row(1);
    const double across = r2.dot(m_);
    const ccVector<2> dv(r2.x() / across, r2.y() / across);  // gradient of the scan line
    const double v = scanLine(W);
    const ccVector<3> K = R_ * (W - v * m_) + t_;
    const ccVector<3> Rm = R_ * m_;
    const double x = K.x() / K.z();
    // du/dx is the reciprocal of the lens slope at the pixel where the point is imaged. It becomes
    // infinite at the end of a bounded branch, where that slope is 0.
    const double dudx = 1.0 / lens_.derivative(lens_.imageFromPhysical(x));
    double du[2];
    for (int j = 0; j < 2; ++j) {
        // Moving the client point along axis j also changes the scan line that sees it, so the
        // camera motion during dv[j] lines is subtracted from the direct effect of the rotation
        // column.
        const ccVector<3> dK = R_.column(j) - dv[j] * Rm;
        const double dx = (dK.x() * K.z() - K.x() * dK.z()) / (K.z() * K.z());
        du[j] = dudx * dx;
    }
    return ccMatrix<2>(du[0], du[1], dv[0], dv[1]);
}

ccMatrix<2> ccLineScanCamera::imageToClientJacobian(const ccVector<2>& image) const {
    const double x = lens_.physicalFromImage(image.x());
    const double dxdu = lens_.derivative(image.x());
    const ccVector<3> C = centre_ + image.y() * m_;
    const ccVector<3> r1 = R_.row(0);
    const ccVector<3> direction = x * r1 + R_.row(2);
    const double lambda = -C.z() / direction.z();
    // P = C(v) + lambda direction with lambda = -Cz(v) / direction_z: differentiate along the
    // sensor position x (direction changes) and along the scan line v (the centre moves).
    const ccVector<3> dPdx = lambda * (r1 - (r1.z() / direction.z()) * direction);
    // Removing the multiple of direction keeps the derivative's Z component at 0, so the moving
    // intersection stays on the target plane.
    const ccVector<3> dPdv = m_ - (m_.z() / direction.z()) * direction;
    // The lens slope multiplies only the first column: it converts the derivative by sensor
    // position into one by pixel, while the scan line enters the geometry directly.
    return ccMatrix<2>(dPdx.x() * dxdu, dPdv.x(), dPdx.y() * dxdu, dPdv.y());
}

// With a linear lens the only non-linear step is the division by Kz, so the mapping is affine when
// Kz does not vary over the target. For motion (0, 1, 0), a camera tilted about its X axis still
// qualifies, while one tilted about Y does not.
bool ccLineScanCamera::isAffine() const {
    if (!lens_.isLinear()) {
        return false;
    }
    const ccVector<3> r2 = R_.row(1);
    const ccVector<3> r3 = R_.row(2);
    const double across = r2.dot(m_);
    // Without usable motion across the sensor line the depth rate below cannot be formed, so such
    // a camera is reported as not affine.
    if (across == 0.0 || !std::isfinite(across)) {
        return false;
    }
    // Kz along the target: d Kz / d W_j = r3_j - (r3 . m) r2_j / (r2 . m).
    const double depthRate = r3.dot(m_) / across;
    return std::fabs(r3.x() - depthRate * r2.x()) <= kAffineTolerance &&
           std::fabs(r3.y() - depthRate * r2.y()) <= kAffineTolerance;
}

extern "C" {

// The lens record

int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_construct(
    clnsc_physicalAtZEquals1FromLineScanImageParams* d) {
    if (d == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *d = defaultLens();
    return CSYS_STATUS_OK;
}

int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_constructCopy(
    clnsc_physicalAtZEquals1FromLineScanImageParams* d,
    const clnsc_physicalAtZEquals1FromLineScanImageParams* source) {
    if (d == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *d = *source;
    return CSYS_STATUS_OK;
}

// The lens, including its branch limit, is rebuilt from the record on each call. A pixel beyond
// the branch stores NaN in *x and still returns OK.
int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_physicalFromImage(
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d, double u, double* x) {
    if (d == nullptr || x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *x = ccLineScanLens(*d).physicalFromImage(u);
    return CSYS_STATUS_OK;
}

int32_t clnsc_physicalAtZEquals1FromLineScanImageParams_imageFromPhysical(
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d, double x, double* u) {
    if (d == nullptr || u == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *u = ccLineScanLens(*d).imageFromPhysical(x);
    return CSYS_STATUS_OK;
}

// The camera record

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p) {
    if (p == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The record is completed in a local and stored in one assignment. Its values must stay the
    // same as those of the default ccLineScanCamera constructor, which describes the same camera:
    // centre at (0, 0, -1), moving one unit along Y per scan line.
    clnsc_lineScanCameraUnconstrainedCalibrationParams result{};
    result.distortion = defaultLens();
    cmath_xform3Rigid_construct(&result.cameraPoseInverse);
    result.cameraPoseInverse.translation = cmath_vect3{0.0, 0.0, 1.0};
    result.scannerMotion = cmath_vect3{0.0, 1.0, 0.0};
    *p = result;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_destruct(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p) {
    if (p == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    return cmath_xform3Rigid_destruct(&p->cameraPoseInverse);
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getDistortion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p,
    clnsc_physicalAtZEquals1FromLineScanImageParams* d) {
    if (p == nullptr || d == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *d = p->distortion;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p,
    const clnsc_physicalAtZEquals1FromLineScanImageParams* d) {
    if (p == nullptr || d == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Finiteness is tested before the scale so that a NaN is reported as non-finite. The record is
    // left as it was on either failure.
    if (!isFinite(*d)) {
        return CSYS_STATUS_NON_FINITE;
    }
    // A zero scale would send every pixel to the same position and leave the lens without an
    // inverse. Negative scales are accepted.
    if (d->scale == 0.0) {
        return CSYS_STATUS_SINGULAR;
    }
    p->distortion = *d;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getCameraPoseInverse(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, cmath_xform3Rigid* pose) {
    if (p == nullptr || pose == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *pose = p->cameraPoseInverse;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setCameraPoseInverse(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_xform3Rigid* pose) {
    if (p == nullptr || pose == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!isFinite(pose->translation)) {
        return CSYS_STATUS_NON_FINITE;
    }
    // The new pose is assembled aside and assigned only once the quaternion has been accepted, so
    // a refused pose leaves the record unchanged.
    cmath_xform3Rigid stored{};
    const int32_t status = cmath_quaternionUnit_initQuaternion(&stored.rotation, &pose->rotation.q);
    if (status < 0) {
        return status;
    }
    stored.translation = pose->translation;
    p->cameraPoseInverse = stored;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getScannerMotion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, cmath_vect3* motion) {
    if (p == nullptr || motion == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *motion = p->scannerMotion;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_setScannerMotion(
    clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect3* motion) {
    if (p == nullptr || motion == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!isFinite(*motion)) {
        return CSYS_STATUS_NON_FINITE;
    }
    p->scannerMotion = *motion;
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect3* world,
    cmath_vect* image) {
    if (p == nullptr || world == nullptr || image == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Each call unpacks the record again, quaternion conversion included; code that maps many
    // points with one camera can hold a ccLineScanCamera instead.
    ccLineScanCamera camera;
    const int32_t status = ccLineScanCamera::fromParams(*p, &camera);
    if (status < 0) {
        return status;
    }
    const ccVector<2> result = camera.worldToImage(toVector(*world));
    *image = cmath_vect{result.x(), result.y()};
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImage(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* client,
    cmath_vect* image) {
    // Only client is tested here, because it is read before the call; worldToImage tests p and
    // image. Copying client into world first also lets client and image be the same object.
    if (client == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const cmath_vect3 world{client->x, client->y, 0.0};
    return clnsc_lineScanCameraUnconstrainedCalibrationParams_worldToImage(p, &world, image);
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClient(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* image,
    cmath_vect* client) {
    if (p == nullptr || image == nullptr || client == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    ccLineScanCamera camera;
    const int32_t status = ccLineScanCamera::fromParams(*p, &camera);
    if (status < 0) {
        return status;
    }
    // The result is held in a local before *client is written, so image and client may point to
    // the same object.
    const ccVector<2> result = camera.imageToClient(ccVector<2>(image->x, image->y));
    *client = cmath_vect{result.x(), result.y()};
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImageLinear(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* client,
    cmath_xformLinear* linear) {
    if (p == nullptr || client == nullptr || linear == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    ccLineScanCamera camera;
    const int32_t status = ccLineScanCamera::fromParams(*p, &camera);
    if (status < 0) {
        return status;
    }
    const ccVector<2> at(client->x, client->y);
    *linear = linearAt(camera.clientToImageJacobian(at), at, camera.clientToImage(at));
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClientLinear(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, const cmath_vect* image,
    cmath_xformLinear* linear) {
    if (p == nullptr || image == nullptr || linear == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    ccLineScanCamera camera;
    const int32_t status = ccLineScanCamera::fromParams(*p, &camera);
    if (status < 0) {
        return status;
    }
    const ccVector<2> at(image->x, image->y);
    *linear = linearAt(camera.imageToClientJacobian(at), at, camera.imageToClient(at));
    return CSYS_STATUS_OK;
}

int32_t clnsc_lineScanCameraUnconstrainedCalibrationParams_getIsAffine(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* p, int32_t* isAffine) {
    if (p == nullptr || isAffine == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    ccLineScanCamera camera;
    const int32_t status = ccLineScanCamera::fromParams(*p, &camera);
    if (status < 0) {
        return status;
    }
    *isAffine = camera.isAffine() ? 1 : 0;
    return CSYS_STATUS_OK;
}

// Turns the client frame about Z by phi so that the motion loses its X component, and turns the
// pose to match. R' m' equals R m and the origin stays put, so the translation is kept and a point
// expressed in the turned frame has the same image as before.
int32_t clnsc_lineScanCameraSyntheticallyAlignToScannerMotion(
    const clnsc_lineScanCameraUnconstrainedCalibrationParams* in,
    clnsc_lineScanCameraUnconstrainedCalibrationParams* out) {
    if (in == nullptr || out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const cmath_vect3 m = in->scannerMotion;
    const cmath_quaternion q = in->cameraPoseInverse.rotation.q;
    if (!isFinite(m) || !isFinite(q.w) || !isFinite(q.x) || !isFinite(q.y) || !isFinite(q.z)) {
        return CSYS_STATUS_NON_FINITE;
    }
    // The arguments are X then Y, which measures phi from the Y axis. A motion without X and Y
    // components, both +0, gives phi = 0 and no turn.
    const double phi = std::atan2(m.x, m.y);
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    // R' = R Q^T: the quaternion product q conj(qQ) with qQ = (cos phi/2, 0, 0, sin phi/2).
    const double cw = std::cos(0.5 * phi);
    // The minus sign supplies the conjugate of qQ, so the product below applies the turn's inverse
    // on the right of q.
    const double sz = -std::sin(0.5 * phi);
    const cmath_quaternion turned{q.w * cw - q.z * sz, q.x * cw + q.y * sz, q.y * cw - q.x * sz,
                                  q.w * sz + q.z * cw};
    clnsc_lineScanCameraUnconstrainedCalibrationParams result = *in;
    const int32_t status =
        cmath_quaternionUnit_initQuaternion(&result.cameraPoseInverse.rotation, &turned);
    if (status < 0) {
        return status;
    }
    // For motion (3, 4, 0), c = 0.8 and s = 0.6, giving (2.4 - 2.4, 1.8 + 3.2, 0) = (0, 5, 0). The
    // length of the motion is preserved.
    result.scannerMotion = cmath_vect3{c * m.x - s * m.y, s * m.x + c * m.y, m.z};
    *out = result;
    return CSYS_STATUS_OK;
}

// The 2D transform record

int32_t clnsc_xformLineScan_construct(clnsc_xformLineScan* x) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    clnsc_xformLineScan result{};
    clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&result.cameraParams);
    // A value of 1 selects the client to image direction in mapPoint and getLinearXform.
    result.w2i = 1;
    *x = result;
    return CSYS_STATUS_OK;
}

int32_t clnsc_xformLineScan_destruct(clnsc_xformLineScan* x) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    return clnsc_lineScanCameraUnconstrainedCalibrationParams_destruct(&x->cameraParams);
}

int32_t clnsc_xformLineScan_constructCopy(clnsc_xformLineScan* x,
                                          const clnsc_xformLineScan* source) {
    if (x == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *x = *source;
    return CSYS_STATUS_OK;
}

int32_t clnsc_xformLineScan_assign(clnsc_xformLineScan* x, const clnsc_xformLineScan* source) {
    if (x == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (x != source) {
        *x = *source;
    }
    return CSYS_STATUS_OK;
}

// Everything except the rotation is compared exactly, so two transforms that map points almost
// alike can still be unequal. A NaN in any compared field makes a transform unequal even to
// itself.
int32_t clnsc_xformLineScan_compareEqual(const clnsc_xformLineScan* a, const clnsc_xformLineScan* b,
                                         int32_t* equal) {
    if (a == nullptr || b == nullptr || equal == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const clnsc_lineScanCameraUnconstrainedCalibrationParams& p = a->cameraParams;
    const clnsc_lineScanCameraUnconstrainedCalibrationParams& r = b->cameraParams;
    const cmath_vect3& tp = p.cameraPoseInverse.translation;
    const cmath_vect3& tr = r.cameraPoseInverse.translation;
    const bool same =
        p.distortion.offset == r.distortion.offset && p.distortion.scale == r.distortion.scale &&
        p.distortion.firstCoefficient == r.distortion.firstCoefficient &&
        p.distortion.secondCoefficient == r.distortion.secondCoefficient &&
        sameRotation(p.cameraPoseInverse.rotation.q, r.cameraPoseInverse.rotation.q) &&
        tp.x == tr.x && tp.y == tr.y && tp.z == tr.z && p.scannerMotion.x == r.scannerMotion.x &&
        p.scannerMotion.y == r.scannerMotion.y && p.scannerMotion.z == r.scannerMotion.z &&
        a->w2i == b->w2i;
    *equal = same ? 1 : 0;
    return CSYS_STATUS_OK;
}

int32_t clnsc_xformLineScan_mapPoint(const clnsc_xformLineScan* x, const cmath_vect* in,
                                     cmath_vect* out) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Any w2i other than 1 selects image to client. The chosen function checks in and out, which
    // is why only x is tested above.
    return x->w2i == 1 ? clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImage(
                             &x->cameraParams, in, out)
                       : clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClient(
                             &x->cameraParams, in, out);
}

// Inverting only flips the direction flag; the camera is copied untouched, so no numerical
// inversion takes place and a second call restores a flag of 0 or 1.
int32_t clnsc_xformLineScan_getInverse(const clnsc_xformLineScan* x, clnsc_xformLineScan* out) {
    if (x == nullptr || out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    clnsc_xformLineScan result = *x;
    result.w2i = x->w2i == 1 ? 0 : 1;
    *out = result;
    return CSYS_STATUS_OK;
}

int32_t clnsc_xformLineScan_getIsLinear(const clnsc_xformLineScan* x, int32_t* isLinear) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The direction flag does not matter here, since the inverse of an affine mapping is affine
    // too.
    return clnsc_lineScanCameraUnconstrainedCalibrationParams_getIsAffine(&x->cameraParams,
                                                                          isLinear);
}

int32_t clnsc_xformLineScan_getLinearXform(const clnsc_xformLineScan* x, const cmath_vect* p,
                                           cmath_xformLinear* linear) {
    if (x == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The point p belongs to the input side of the active direction: client coordinates when w2i
    // is 1, image coordinates otherwise.
    return x->w2i == 1 ? clnsc_lineScanCameraUnconstrainedCalibrationParams_clientToImageLinear(
                             &x->cameraParams, p, linear)
                       : clnsc_lineScanCameraUnconstrainedCalibrationParams_imageToClientLinear(
                             &x->cameraParams, p, linear);
}
}
