/*
 * Estimates homographies, 3x4 projections, camera poses and pinhole intrinsics by direct linear
 * methods, without iterative refinement. The two DLT routines normalise both point sets, take the
 * smallest eigenvector of a normal matrix and undo the normalisation. cfPoseFromZ1Points ties
 * these together: it classifies the points, tries a projection for a general set, and otherwise
 * fits a homography in the best plane and carries its pose back. cfZhangIntrinsics starts from
 * homographies and projections that are already estimated. Where weights are taken, null means
 * equal weights and a point without a positive weight is ignored. Matrices are passed row-major.
 */
#include "platform/kernel/planar_geometry.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <cmath>

namespace {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

// Writes a 3x3 row-major array.
void assign(double* out, const Mat3& M) {
    Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> map(out);
    map = M;
}

// A NaN weight compares false and so excludes its point, just like a zero or negative one.
bool counts(const double* weights, size_t i) {
    return weights == nullptr || weights[i] > 0.0;
}

// Meant for points that pass counts(), so the square root taken of it in dltNormal has a positive
// argument.
double weightOf(const double* weights, size_t i) {
    return weights == nullptr ? 1.0 : weights[i];
}

bool finite(const cmath_vect& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(const cmath_vect3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Hartley's similarity: centroid to the origin, mean distance from it to `meanDistance`.
template <int N>
struct Normaliser {
    Eigen::Matrix<double, N, 1> centre = Eigen::Matrix<double, N, 1>::Zero();
    double scale = 1.0;

    // The normalising transform as a homogeneous (N+1)x(N+1) matrix.
    Eigen::Matrix<double, N + 1, N + 1> matrix() const {
        // Applying this matrix to a homogeneous point gives the same result as apply(): scale p -
        // scale centre. inverseMatrix() undoes it as p / scale + centre, and the three must change
        // together.
        Eigen::Matrix<double, N + 1, N + 1> T = Eigen::Matrix<double, N + 1, N + 1>::Identity();
        T.template topLeftCorner<N, N>() *= scale;
        T.template topRightCorner<N, 1>() = -scale * centre;
        return T;
    }
    Eigen::Matrix<double, N + 1, N + 1> inverseMatrix() const {
        Eigen::Matrix<double, N + 1, N + 1> T = Eigen::Matrix<double, N + 1, N + 1>::Identity();
        T.template topLeftCorner<N, N>() /= scale;
        T.template topRightCorner<N, 1>() = centre;
        return T;
    }
    Eigen::Matrix<double, N, 1> apply(const Eigen::Matrix<double, N, 1>& p) const {
        return scale * (p - centre);
    }
};

template <int N, class Get>
bool makeNormaliser(size_t n, const double* weights, Get get, Normaliser<N>* out) {
    // Weights decide only which points take part; the centroid and mean distance are otherwise
    // unweighted.
    Eigen::Matrix<double, N, 1> sum = Eigen::Matrix<double, N, 1>::Zero();
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            sum += get(i);
            ++m;
        }
    }
    if (m == 0) {
        return false;
    }
    out->centre = sum / static_cast<double>(m);
    double distance = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            distance += (get(i) - out->centre).norm();
        }
    }
    distance /= static_cast<double>(m);
    // Coinciding points have a mean distance of 0 and cannot be scaled. The negated test turns NaN
    // away as well.
    if (!(distance > 0.0) || !std::isfinite(distance)) {
        return false;
    }
    // The target mean distance is sqrt(N), so in 2D a set lying 50 pixels from its centroid on
    // average gets scale 1.414 / 50 = 0.0283. Coordinates near 1 keep the products in the DLT rows
    // comparable in size.
    out->scale = std::sqrt(static_cast<double>(N)) / distance;
    return true;
}

Eigen::Vector2d vec(const cmath_vect& p) {
    return {p.x, p.y};
}
Vec3 vec(const cmath_vect3& p) {
    return {p.x, p.y, p.z};
}

// The eigenvector of the smallest eigenvalue of the accumulated normal matrix of a DLT, or false
// when the null space is not one-dimensional (the data do not determine the solution).
template <int M>
bool smallestEigenvector(const Eigen::Matrix<double, M, M>& normal,
                         Eigen::Matrix<double, M, 1>* h) {
    if (!normal.allFinite()) {
        return false;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, M, M>> eig(normal);
    if (eig.info() != Eigen::Success) {
        return false;
    }
    // Eigen returns the eigenvalues in ascending order. They are squares of the stacked rows'
    // singular values, so the ratio 1e-12 tested below corresponds to 1e-6 between singular
    // values.
    const auto& values = eig.eigenvalues();
    // A second (near) zero eigenvalue means a family of solutions: collinear or too few points.
    if (!(values(1) > 1e-12 * values(M - 1))) {
        return false;
    }
    *h = eig.eigenvectors().col(0);
    return true;
}

// The normal matrix sum_i w_i (a1_i a1_i^T + a2_i a2_i^T) of a DLT over the points that count,
// rows(i, a1, a2) giving point i's two equations: formed as one product of the stacked rows
// sqrt(w_i) a_i, which costs a fraction of a rank-one update per equation.
template <int M, typename Rows>
Eigen::Matrix<double, M, M> dltNormal(size_t n, const double* weights, Rows rows) {
    // Room is reserved for all n points; r counts the rows actually filled, and only those enter
    // the product.
    Eigen::Matrix<double, Eigen::Dynamic, M> A(static_cast<long>(2 * n), M);
    long r = 0;
    Eigen::Matrix<double, M, 1> a1;
    Eigen::Matrix<double, M, 1> a2;
    for (size_t i = 0; i < n; ++i) {
        if (!counts(weights, i)) {
            continue;
        }
        rows(i, a1, a2);
        // Each row appears twice in the product, so scaling it by the square root gives the
        // equation its full weight w.
        const double root = std::sqrt(weightOf(weights, i));
        A.row(r++) = root * a1.transpose();
        A.row(r++) = root * a2.transpose();
    }
    Eigen::Matrix<double, M, M> normal = Eigen::Matrix<double, M, M>::Zero();
    // rankUpdate fills only the lower triangle. The return expression mirrors it, so that callers
    // receive a full symmetric matrix.
    normal.template selfadjointView<Eigen::Lower>().rankUpdate(A.topRows(r).transpose());
    return normal.template selfadjointView<Eigen::Lower>();
}

void store(const Mat3& R, const Vec3& t, cmath_xform3Linear* pose) {
    for (int r = 0; r < 3; ++r) {
        pose->t[r] = t(r);
        for (int c = 0; c < 3; ++c) {
            pose->m[3 * r + c] = R(r, c);
        }
    }
}

bool nearestRotation(const Mat3& M, Mat3* R) {
    if (!M.allFinite()) {
        return false;
    }
    // With M = U S V', the closest rotation in the least-squares sense is U D V', where D is the
    // identity or flips one axis.
    Eigen::JacobiSVD<Mat3> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Mat3 D = Mat3::Identity();
    // If U V' is a reflection, the axis of the smallest singular value is flipped, which makes the
    // determinant +1 at the least cost in fit.
    D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    *R = svd.matrixU() * D * svd.matrixV().transpose();
    return R->allFinite();
}

// One row v of Zhang's linear system, v . b = h_i' B h_j with b = (B11, B12, B22, B13, B23, B33).
using ZhangRow = Eigen::Matrix<double, 6, 1>;
// B is symmetric, so the products for B12, B13 and B23 each collect two terms. For hi = (1, 0, 0)
// and hj = (0, 1, 0) the row is (0, 1, 0, 0, 0, 0), which picks out B12.
ZhangRow zhangRow(const Vec3& hi, const Vec3& hj) {
    ZhangRow v;
    v << hi(0) * hj(0), hi(0) * hj(1) + hi(1) * hj(0), hi(1) * hj(1), hi(2) * hj(0) + hi(0) * hj(2),
        hi(2) * hj(1) + hi(1) * hj(2), hi(2) * hj(2);
    return v;
}

}  // namespace

ccPointSetFrame cfPointSetFrame(const cmath_vect3* points, const double* weights, size_t n) {
    ccPointSetFrame frame;
    Vec3 sum = Vec3::Zero();
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            // A counted point that is not finite ends the work here, before the axes or the shape
            // have been worked out.
            if (!finite(points[i])) {
                return frame;
            }
            sum += vec(points[i]);
            ++frame.count;
        }
    }
    if (frame.count == 0) {
        return frame;
    }
    const Vec3 centroid = sum / static_cast<double>(frame.count);
    Mat3 scatter = Mat3::Zero();
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            const Vec3 d = vec(points[i]) - centroid;
            scatter += d * d.transpose();
        }
    }
    Eigen::SelfAdjointEigenSolver<Mat3> eig(scatter);
    // The eigenvectors follow the eigenvalues' order, so column 2 is the direction of greatest
    // spread and column 0 the normal of the best plane. Taking z as x cross y instead of column 0
    // guarantees a right-handed frame.
    const Vec3 l = eig.eigenvalues();  // ascending
    const Vec3 x = eig.eigenvectors().col(2);
    const Vec3 y = eig.eigenvectors().col(1);
    const Vec3 z = x.cross(y);
    Mat3 axes;
    axes << x, y, z;
    // The stored pose takes frame coordinates to the points' own: p = axes local + centroid.
    store(axes, centroid, &frame.frameToPoints);
    // The eigenvalues are squared spreads, so the 1e-10 ratios below stand for 1e-5 in length: a
    // set 100 long and 1e-4 wide has ratio 1e-12 and counts as collinear. Zero spread, from one
    // point or coinciding points, is degenerate.
    if (!(l(2) > 0.0) || !std::isfinite(l(2))) {
        frame.shape = ccPointSetShape::eDegenerate;
    } else if (l(1) <= 1e-10 * l(2)) {
        frame.shape = ccPointSetShape::eCollinear;
    } else if (l(0) <= 1e-10 * l(2)) {
        frame.shape = ccPointSetShape::ePlanar;
    } else {
        frame.shape = ccPointSetShape::eGeneral;
    }
    return frame;
}

bool cfHomographyDlt(const cmath_vect* from, const cmath_vect* to, const double* weights, size_t n,
                     double H[9]) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i)) {
            if (!finite(from[i]) || !finite(to[i]) || !std::isfinite(weightOf(weights, i))) {
                return false;
            }
            ++m;
        }
    }
    // A homography has eight degrees of freedom and each pair gives two equations, so four pairs
    // are the minimum. Four pairs in a poor arrangement, such as collinear ones, are caught later
    // by the eigenvalue test.
    if (m < 4) {
        return false;
    }
    Normaliser<2> nFrom;
    Normaliser<2> nTo;
    if (!makeNormaliser<2>(
            n, weights, [&](size_t i) { return vec(from[i]); }, &nFrom) ||
        !makeNormaliser<2>(
            n, weights, [&](size_t i) { return vec(to[i]); }, &nTo)) {
        return false;
    }
    const Eigen::Matrix<double, 9, 9> normal = dltNormal<9>(
        n, weights,
        [&](size_t i, Eigen::Matrix<double, 9, 1>& a1, Eigen::Matrix<double, 9, 1>& a2) {
            const Eigen::Vector2d p = nFrom.apply(vec(from[i]));
            const Eigen::Vector2d q = nTo.apply(vec(to[i]));
            // Each row is the projection equation multiplied out by its denominator: h1 . p - q(0)
            // (h3 . p) = 0, and likewise for q(1) with h2. This makes it linear in the nine
            // entries, listed row by row.
            a1 << p(0), p(1), 1.0, 0.0, 0.0, 0.0, -q(0) * p(0), -q(0) * p(1), -q(0);
            a2 << 0.0, 0.0, 0.0, p(0), p(1), 1.0, -q(1) * p(0), -q(1) * p(1), -q(1);
        });
    Eigen::Matrix<double, 9, 1> h;
    if (!smallestEigenvector<9>(normal, &h)) {
        return false;
    }
    const Mat3 Hn = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(h.data());
    // Hn relates normalised points, so it is wrapped as from-normalise, Hn, to-denormalise to act
    // on the original coordinates.
    Mat3 Hd = nTo.inverseMatrix() * Hn * nFrom.matrix();
    // The scale of a homography is arbitrary, so it is fixed at unit norm. The sign remains
    // arbitrary and users of H have to allow for both.
    Hd /= Hd.norm();
    if (!Hd.allFinite()) {
        return false;
    }
    assign(H, Hd);
    return true;
}

bool cfProjectionDlt(const cmath_vect3* from, const cmath_vect* to, const double* weights, size_t n,
                     double P[12]) {
    for (size_t i = 0; i < n; ++i) {
        if (counts(weights, i) &&
            (!finite(to[i]) || !finite(from[i]) || !std::isfinite(weightOf(weights, i)))) {
            return false;
        }
    }
    const ccPointSetFrame frame = cfPointSetFrame(from, weights, n);
    // A 3x4 projection has eleven degrees of freedom, hence six points at two equations each.
    // Coplanar points leave a family of solutions however many there are, so only a general set
    // continues.
    if (frame.count < 6 || frame.shape != ccPointSetShape::eGeneral) {
        return false;
    }
    Normaliser<3> nFrom;
    Normaliser<2> nTo;
    if (!makeNormaliser<3>(
            n, weights, [&](size_t i) { return vec(from[i]); }, &nFrom) ||
        !makeNormaliser<2>(
            n, weights, [&](size_t i) { return vec(to[i]); }, &nTo)) {
        return false;
    }
    const Eigen::Matrix<double, 12, 12> normal = dltNormal<12>(
        n, weights,
        [&](size_t i, Eigen::Matrix<double, 12, 1>& a1, Eigen::Matrix<double, 12, 1>& a2) {
            const Vec3 X = nFrom.apply(vec(from[i]));
            const Eigen::Vector2d q = nTo.apply(vec(to[i]));
            a1 << X(0), X(1), X(2), 1.0, 0.0, 0.0, 0.0, 0.0, -q(0) * X(0), -q(0) * X(1),
                -q(0) * X(2), -q(0);
            a2 << 0.0, 0.0, 0.0, 0.0, X(0), X(1), X(2), 1.0, -q(1) * X(0), -q(1) * X(1),
                -q(1) * X(2), -q(1);
        });
    Eigen::Matrix<double, 12, 1> p;
    if (!smallestEigenvector<12>(normal, &p)) {
        return false;
    }
    const Eigen::Matrix<double, 3, 4> Pn =
        Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(p.data());
    // The normalisers differ in size: the image side is undone with a 3x3 matrix on the left and
    // the 3D side is applied as a 4x4 on the right.
    Eigen::Matrix<double, 3, 4> Pd = nTo.inverseMatrix() * Pn * nFrom.matrix();
    Pd /= Pd.norm();
    if (!Pd.allFinite()) {
        return false;
    }
    Eigen::Map<Eigen::Matrix<double, 3, 4, Eigen::RowMajor>> out(P);
    out = Pd;
    return true;
}

bool cfNearestRotation(const double M[9], double R[9]) {
    // The result goes to a local first, so R is left alone on failure and may be the same array as
    // M.
    Mat3 rotation;
    if (!nearestRotation(Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(M),
                         &rotation)) {
        return false;
    }
    assign(R, rotation);
    return true;
}

bool cfPoseFromPlaneHomography(const double H[9], cmath_xform3Linear* pose) {
    // H must map plane coordinates to positions at Z = 1, with the intrinsics already removed. It
    // is then proportional to [r1 r2 t], the first two rotation columns and the translation.
    Mat3 h = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(H);
    if (!h.allFinite()) {
        return false;
    }
    // The plane origin lies at depth t.z = h(2, 2) / scale: choose the sign that makes it positive.
    if (h(2, 2) < 0.0) {
        h = -h;
    }
    // Both columns would have length 1 in a true pose, so their mean length estimates the unknown
    // factor. For H = diag(-0.5, -0.5, -2) the sign is flipped, scale is 0.5 and the translation
    // becomes (0, 0, 4).
    const double scale = 0.5 * (h.col(0).norm() + h.col(1).norm());
    if (!(scale > 0.0) || !(h(2, 2) > 0.0)) {
        return false;
    }
    const Vec3 r1 = h.col(0) / scale;
    const Vec3 r2 = h.col(1) / scale;
    Mat3 M;
    // The two measured columns are rarely exactly perpendicular or of unit length, so the
    // completed matrix is passed to nearestRotation to become a proper rotation.
    M << r1, r2, r1.cross(r2);
    Mat3 R;
    if (!nearestRotation(M, &R)) {
        return false;
    }
    store(R, h.col(2) / scale, pose);
    return true;
}

bool cfPoseFromProjection(const double P[12], cmath_xform3Linear* pose) {
    const Eigen::Matrix<double, 3, 4> p =
        Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(P);
    if (!p.allFinite()) {
        return false;
    }
    const Mat3 M = p.leftCols<3>();
    // The left 3x3 block is a factor times a rotation, so its determinant is the cube of that
    // factor. The cube root keeps the sign: for P = -2 [R | t] the determinant is -8, scale is -2
    // and the pose comes out the same as for +2.
    const double scale = std::cbrt(M.determinant());
    if (!(std::abs(scale) > 0.0) || !std::isfinite(scale)) {
        return false;
    }
    Mat3 R;
    if (!nearestRotation(M / scale, &R)) {
        return false;
    }
    store(R, p.col(3) / scale, pose);
    return true;
}

bool cfPoseFromZ1Points(const cmath_vect3* points, const cmath_vect* z1, const double* weights,
                        size_t n, cmath_xform3Linear* pose) {
    const ccPointSetFrame frame = cfPointSetFrame(points, weights, n);
    if (frame.count < 4 || frame.shape == ccPointSetShape::eDegenerate ||
        frame.shape == ccPointSetShape::eCollinear) {
        return false;
    }
    if (frame.shape == ccPointSetShape::eGeneral && frame.count >= 6) {
        double P[12];
        // A failure in either step is not final, because the plane route below is tried next.
        if (cfProjectionDlt(points, z1, weights, n, P) && cfPoseFromProjection(P, pose)) {
            return true;
        }
    }
    // Planar (or too few for the 3x4 transform): a homography in the frame of the best plane,
    // whose pose is then carried back to the points' own frame.
    const Mat3 F =
        Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(frame.frameToPoints.m);
    const Vec3 origin(frame.frameToPoints.t[0], frame.frameToPoints.t[1], frame.frameToPoints.t[2]);
    // Entries are kept for all n points, ignored ones too, so that the indices still match z1 and
    // weights.
    std::vector<cmath_vect> planar(n);
    for (size_t i = 0; i < n; ++i) {
        // The inverse of the frame's pose; the third coordinate, the distance from the best plane,
        // is dropped.
        const Vec3 local = F.transpose() * (vec(points[i]) - origin);
        planar[i] = {local(0), local(1)};
    }
    double H[9];
    cmath_xform3Linear planePose;
    if (!cfHomographyDlt(planar.data(), z1, weights, n, H) ||
        !cfPoseFromPlaneHomography(H, &planePose)) {
        return false;
    }
    const Mat3 Rp = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(planePose.m);
    const Vec3 tp(planePose.t[0], planePose.t[1], planePose.t[2]);
    // Substituting local = F' (p - origin) into Rp local + tp gives R p + (tp - R origin), which
    // is the pose stored next.
    const Mat3 R = Rp * F.transpose();
    store(R, tp - R * origin, pose);
    return true;
}

void cfApplyPoseIncrement(const double delta[6], const double pivot[3], cmath_xform3Linear* pose) {
    // delta holds a rotation vector in its first three entries, with its angle in radians as
    // length, and a translation in the last three.
    const Vec3 w(delta[0], delta[1], delta[2]);
    const double theta = w.norm();
    Mat3 W;
    W << 0.0, -w(2), w(1), w(2), 0.0, -w(0), -w(1), w(0), 0.0;
    // Rodrigues: exp([w]x) = I + a [w]x + b [w]x^2, with the series near theta = 0.
    const double a = theta < 1e-4 ? 1.0 - theta * theta / 6.0 : std::sin(theta) / theta;
    // Close to 0 the closed form divides a difference that has lost its digits by a tiny square,
    // and at exactly 0 it is 0 / 0; the series tends to 0.5.
    const double b =
        theta < 1e-4 ? 0.5 - theta * theta / 24.0 : (1.0 - std::cos(theta)) / (theta * theta);
    const Mat3 E = Mat3::Identity() + a * W + b * W * W;
    Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> R(pose->m);
    Eigen::Map<Vec3> t(pose->t);
    const Eigen::Map<const Vec3> m(pivot);
    // R is a view of pose->m, so the product is completed in separate storage before the view is
    // overwritten.
    const Mat3 rotated = E * R;
    R = rotated;
    // The rotation is taken about the pivot, given in the pose's output frame: a point that the
    // pose sends to the pivot is moved only by the translation part.
    t = E * (t - m) + m + Vec3(delta[3], delta[4], delta[5]);
}

ccIntrinsicFreedom cfIntrinsicFreedomForViews(size_t planarViews, size_t nonPlanarViews) {
    // A plane view supplies two equations on the intrinsics and a non-planar view five, against
    // five unknowns. One plane gives 2 and the most restricted model, two planes give 4 and drop
    // the skew, and three planes or one non-planar view allow all five.
    const size_t constraints = 2 * planarViews + 5 * nonPlanarViews;
    if (constraints >= 5) {
        return ccIntrinsicFreedom::eFull;
    }
    if (constraints == 4) {
        return ccIntrinsicFreedom::eZeroSkew;
    }
    return ccIntrinsicFreedom::eSquarePixelsFixedCentre;
}

bool cfPlanesParallel(const std::vector<std::array<double, 3>>& normals, double tolerance) {
    if (normals.empty()) {
        return false;
    }
    const Vec3 first = Vec3(normals[0][0], normals[0][1], normals[0][2]).normalized();
    const double cosine = std::cos(tolerance);
    for (const auto& n : normals) {
        const Vec3 unit = Vec3(n[0], n[1], n[2]).normalized();
        // The absolute value makes opposite normals count as parallel. Each normal is compared
        // with the first alone, so two later ones may differ by up to twice the tolerance, which
        // is in radians.
        if (!unit.allFinite() || !(std::abs(unit.dot(first)) >= cosine)) {
            return false;
        }
    }
    return true;
}

std::array<double, 3> cfVanishingLine(const double H[9], const double centre[2], double scale) {
    // This is the inverse of the matrix N in cfZhangIntrinsics for the same centre and scale, so
    // the returned line is in the coordinates used there. Its overall factor carries no meaning.
    Mat3 Ninv = Mat3::Identity();  // conditioned -> pixel coordinates
    Ninv(0, 0) = Ninv(1, 1) = scale;
    Ninv(0, 2) = centre[0];
    Ninv(1, 2) = centre[1];
    const Mat3 h = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(H);
    // In pixels the line is H^-T e3; a line transforms by the inverse transpose of the point
    // map, so in conditioned coordinates it is Ninv' applied to it.
    const Vec3 line = Ninv.transpose() * h.inverse().transpose().col(2);
    return {line(0), line(1), line(2)};
}

bool cfZhangIntrinsics(const std::vector<std::array<double, 9>>& homographies,
                       const std::vector<std::array<double, 12>>& projections,
                       ccIntrinsicFreedom freedom, const double centre[2], double scale,
                       ccPinholeIntrinsics* K) {
    if (!(scale > 0.0) || !std::isfinite(scale) || !std::isfinite(centre[0]) ||
        !std::isfinite(centre[1])) {
        return false;
    }
    // N maps pixels to the conditioned image coordinates in which B is solved.
    Mat3 N = Mat3::Identity();
    // With centre (640, 480) and scale 1000, pixel (1640, 480) becomes (1, 0). Entries of similar
    // size keep the system for B well conditioned.
    N(0, 0) = N(1, 1) = 1.0 / scale;
    N(0, 2) = -centre[0] / scale;
    N(1, 2) = -centre[1] / scale;

    std::vector<ZhangRow> rows;
    rows.reserve(2 * homographies.size() + 5 * projections.size());
    for (const auto& H : homographies) {
        Mat3 h = N * Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(H.data());
        // The factor of a homography is arbitrary; unit norm stops a view from gaining influence
        // merely through its scale.
        h /= h.norm();
        // The first two columns are images of perpendicular axes of equal length. The first row
        // states that they are perpendicular under B, the second that their lengths match.
        rows.push_back(zhangRow(h.col(0), h.col(1)));
        rows.push_back(zhangRow(h.col(0), h.col(0)) - zhangRow(h.col(1), h.col(1)));
    }
    for (const auto& P : projections) {
        Mat3 m =
            N *
            Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(P.data()).leftCols<3>();
        m /= m.norm();
        // All three axes are known here, which gives three perpendicularity rows and two
        // equal-length rows.
        rows.push_back(zhangRow(m.col(0), m.col(1)));
        rows.push_back(zhangRow(m.col(0), m.col(2)));
        rows.push_back(zhangRow(m.col(1), m.col(2)));
        rows.push_back(zhangRow(m.col(0), m.col(0)) - zhangRow(m.col(1), m.col(1)));
        rows.push_back(zhangRow(m.col(0), m.col(0)) - zhangRow(m.col(2), m.col(2)));
    }
    for (const auto& v : rows) {
        if (!v.allFinite()) {
            return false;
        }
    }

    Mat3 Kn;  // K in the conditioned coordinates
    if (freedom == ccIntrinsicFreedom::eSquarePixelsFixedCentre) {
        // Principal point at the origin, fx = fy = f, no skew: b ~ (1, 0, 1, 0, 0, f^2), so every
        // row reads (v0 + v2) + v5 f^2 = 0; least squares for f^2.
        double num = 0.0;
        double den = 0.0;
        for (const auto& v : rows) {
            num += (v(0) + v(2)) * v(5);
            den += v(5) * v(5);
        }
        // The minimiser of the summed squares of (v0 + v2) + v5 f^2. A plane parallel to the image
        // has v5 = 0 in its rows and says nothing about the focal length; if no other view helps,
        // den is 0 and the test below refuses the result.
        const double f2 = -num / den;
        if (!(den > 0.0) || !(f2 > 0.0) || !std::isfinite(f2)) {
            return false;
        }
        Kn = Mat3::Identity();
        Kn(0, 0) = Kn(1, 1) = std::sqrt(f2);
    } else {
        Eigen::Matrix<double, 6, 6> normal = Eigen::Matrix<double, 6, 6>::Zero();
        for (const auto& v : rows) {
            normal += v * v.transpose();
        }
        ZhangRow b;
        if (freedom == ccIntrinsicFreedom::eFull) {
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eig(normal);
            if (eig.info() != Eigen::Success) {
                return false;
            }
            b = eig.eigenvectors().col(0);
        } else {
            // Zero skew: B12 = 0; solve on the other five unknowns.
            const int keep[5] = {0, 2, 3, 4, 5};
            Eigen::Matrix<double, 5, 5> reduced;
            for (int r = 0; r < 5; ++r) {
                // Rows and columns of index 1, the B12 entry, are left out of the system. Putting
                // the solution back into a zeroed b then leaves B12 at exactly 0, and the skew
                // with it.
                for (int c = 0; c < 5; ++c) {
                    reduced(r, c) = normal(keep[r], keep[c]);
                }
            }
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 5, 5>> eig(reduced);
            if (eig.info() != Eigen::Success) {
                return false;
            }
            b.setZero();
            for (int r = 0; r < 5; ++r) {
                b(keep[r]) = eig.eigenvectors()(r, 0);
            }
        }
        Mat3 B;
        B << b(0), b(1), b(3), b(1), b(2), b(4), b(3), b(4), b(5);
        // An eigenvector's sign is arbitrary, but B must be positive definite, so its first
        // diagonal entry decides the sign.
        if (B(0, 0) < 0.0) {
            B = -B;
        }
        // B = U' U with U upper triangular; U is K^-1 up to scale.
        Eigen::LLT<Mat3> llt(B);
        // The factorisation fails when B is not positive definite, in which case no real camera
        // matrix corresponds to it.
        if (llt.info() != Eigen::Success) {
            return false;
        }
        const Mat3 U = llt.matrixU();
        Kn = U.inverse();
        // B is known only up to a factor, which carries into U; dividing by the last entry
        // restores the usual form with a 1 in the corner.
        Kn /= Kn(2, 2);
        if (!Kn.allFinite()) {
            return false;
        }
    }
    // Undoes the conditioning: f = 1.2 at scale 1000 becomes 1200 pixels, and a principal point at
    // the conditioned origin becomes centre. K is written only after the checks that follow.
    const Mat3 Kpix = N.inverse() * Kn;
    if (!Kpix.allFinite() || !(Kpix(0, 0) > 0.0) || !(Kpix(1, 1) > 0.0)) {
        return false;
    }
    K->fx = Kpix(0, 0);
    K->fy = Kpix(1, 1);
    K->skew = Kpix(0, 1);
    K->ox = Kpix(0, 2);
    K->oy = Kpix(1, 2);
    return true;
}
