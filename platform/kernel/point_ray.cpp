#include "platform/kernel/point_ray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <Eigen/Dense>

#include "platform/base/status.h"

namespace {

// Bitwise & rather than && so that the checks of the hot loop compile without branches (on
// unsigned operands: & on bools reads as a mistaken &&).
inline bool allFinite(double a, double b, double c) {
    return (unsigned{std::isfinite(a)} & unsigned{std::isfinite(b)} & unsigned{std::isfinite(c)}) !=
           0;
}

inline bool allFinite(const cmath_vect3& v) {
    return allFinite(v.x, v.y, v.z);
}

inline bool allFinite(const cmath_vect3& a, const cmath_vect3& b, double c, double w) {
    return (unsigned{allFinite(a)} & unsigned{allFinite(b)} & unsigned{std::isfinite(c)} &
            unsigned{std::isfinite(w)}) != 0;
}

// Position of the product of components (i, j), i, j in 0..2, among the unique pairs 00 01 02 11
// 12 22; and of (a, b), a, b in 0..3, among 00 01 02 03 11 12 13 22 23 33.
constexpr int pair3[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
constexpr int pair4[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};

// Index in z = (M00 .. M22, t0, t1, t2, 1) of the pose entry at row i, column a of [M | t].
constexpr int poseIndex(int i, int a) {
    return a < 3 ? 3 * i + a : 9 + i;
}
constexpr int constantIndex = 12;

// The full symmetric 13 x 13 form from the factored sums.
void expand(const c3d_ptRayGenericPoly& acc, double Q[13][13]) {
    for (int i = 0; i < 3; ++i) {
        for (int a = 0; a < 4; ++a) {
            const int row = poseIndex(i, a);
            for (int j = 0; j < 3; ++j) {
                for (int b = 0; b < 4; ++b) {
                    Q[row][poseIndex(j, b)] = acc.nnww[pair3[i][j]][pair4[a][b]];
                }
            }
            Q[row][constantIndex] = acc.cnw[i][a];
            Q[constantIndex][row] = acc.cnw[i][a];
        }
    }
    Q[constantIndex][constantIndex] = acc.cc;
}

// Adds the folded terms of one point W: nn the weighted normal products in the order of nnww's
// rows, cwN the weighted c N, cc the weighted c^2.
void addFolded(c3d_ptRayGenericPoly& acc, const cmath_vect3& W, const double nn[6],
               const double cwN[3], double cc) {
    const double Wh[4] = {W.x, W.y, W.z, 1.0};
    if (W.z == 0.0) {
        // A point of a planar plate in its own frame: the products with W.z are zero and adding
        // them would change no sum, so only the six others are added.
        const double ww[6] = {Wh[0] * Wh[0], Wh[0] * Wh[1], Wh[0], Wh[1] * Wh[1], Wh[1], 1.0};
        constexpr int planarPairs[6] = {0, 1, 3, 4, 6, 9};
        for (int p = 0; p < 6; ++p) {
            for (int q = 0; q < 6; ++q) {
                acc.nnww[p][planarPairs[q]] += nn[p] * ww[q];
            }
        }
        for (int i = 0; i < 3; ++i) {
            acc.cnw[i][0] += cwN[i] * Wh[0];
            acc.cnw[i][1] += cwN[i] * Wh[1];
            acc.cnw[i][3] += cwN[i];
        }
    } else {
        const double ww[10] = {Wh[0] * Wh[0], Wh[0] * Wh[1], Wh[0] * Wh[2], Wh[0], Wh[1] * Wh[1],
                               Wh[1] * Wh[2], Wh[1],         Wh[2] * Wh[2], Wh[2], 1.0};
        // Zero products change no sum either: a camera's planes through a ray have no xy normal
        // product and pass through its centre (c = 0).
        for (int p = 0; p < 6; ++p) {
            if (nn[p] == 0.0) {
                continue;
            }
            for (int q = 0; q < 10; ++q) {
                acc.nnww[p][q] += nn[p] * ww[q];
            }
        }
        if (cwN[0] != 0.0 || cwN[1] != 0.0 || cwN[2] != 0.0) {
            for (int i = 0; i < 3; ++i) {
                for (int a = 0; a < 4; ++a) {
                    acc.cnw[i][a] += cwN[i] * Wh[a];
                }
            }
        }
    }
    acc.cc += cc;
}

// The pose-dependent vector of the Z-rotation form, scaled by (1 + T^2) so that it is a
// polynomial in T: (1 - T^2, 2 T, (1 + T^2) t, 1 + T^2) = (1 + T^2) (cos, sin, t, 1).
void zRotHalfAngleVector(double T, double tx, double ty, double tz, double z[6]) {
    const double T2 = T * T;
    const double scale = 1.0 + T2;
    z[0] = 1.0 - T2;
    z[1] = 2.0 * T;
    z[2] = scale * tx;
    z[3] = scale * ty;
    z[4] = scale * tz;
    z[5] = scale;
}

// Q z for the Z-rotation form (Q from its packed upper triangle).
void zRotProduct(const c3d_ptRayZRotGenericPoly& acc, const double z[6], double Qz[6]) {
    double Q[6][6];
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = i; j < 6; ++j) {
            Q[i][j] = acc.q[k];
            Q[j][i] = acc.q[k];
            ++k;
        }
    }
    for (int i = 0; i < 6; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 6; ++j) {
            sum += Q[i][j] * z[j];
        }
        Qz[i] = sum;
    }
}

// Twice Q z at the half-angle vector: the gradient of the cost with respect to z, times
// (1 + T^2).
int32_t zRotScaledGradient(const c3d_ptRayZRotGenericPoly* acc, double T, double tx, double ty,
                           double tz, double g[6]) {
    if (acc == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite(T, tx, ty) || !std::isfinite(tz)) {
        return CSYS_STATUS_NON_FINITE;
    }
    double z[6];
    zRotHalfAngleVector(T, tx, ty, tz, z);
    double Qz[6];
    zRotProduct(*acc, z, Qz);
    for (int i = 0; i < 6; ++i) {
        g[i] = 2.0 * Qz[i];
    }
    return CSYS_STATUS_OK;
}

// Shared body of _DTX, _DTY, _DTZ: component 2 + axis of the scaled gradient.
int32_t zRotTranslationDerivative(const c3d_ptRayZRotGenericPoly* acc, double T, double tx,
                                  double ty, double tz, int axis, double* out) {
    if (out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double g[6];
    const int32_t status = zRotScaledGradient(acc, T, tx, ty, tz, g);
    if (status < 0) {
        return status;
    }
    *out = g[2 + axis];
    return CSYS_STATUS_OK;
}

}  // namespace

int32_t c3d_computeBothCoordAxesPlanePerpsAndDots(const cmath_vect3* p1, const cmath_vect3* p2,
                                                  cmath_vect3* n1, double* d1, cmath_vect3* n2,
                                                  double* d2) {
    if (p1 == nullptr || p2 == nullptr || n1 == nullptr || d1 == nullptr || n2 == nullptr ||
        d2 == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite(*p1) || !allFinite(*p2)) {
        return CSYS_STATUS_NON_FINITE;
    }
    const double vx = p2->x - p1->x;
    const double vy = p2->y - p1->y;
    const double vz = p2->z - p1->z;
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) {
        return CSYS_STATUS_NON_FINITE;  // the difference of huge opposite points overflows
    }
    // The differences are finite here, so the plain maximum serves (fmax would be a call).
    const double largest = std::max(std::fabs(vx), std::max(std::fabs(vy), std::fabs(vz)));
    if (!(std::fabs(vz) > 1e-12 * largest)) {
        return CSYS_STATUS_SINGULAR;  // no plane z = const is crossed (or p1 == p2)
    }
    // The slopes of the line in x and y per unit of z.
    const double a = vx / vz;
    const double b = vy / vz;
    *n1 = cmath_vect3{1.0, 0.0, -a};
    *n2 = cmath_vect3{0.0, 1.0, -b};
    *d1 = p1->x - a * p1->z;
    *d2 = p1->y - b * p1->z;
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayGenericPoly_init(c3d_ptRayGenericPoly* acc) {
    if (acc == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    std::memset(acc, 0, sizeof(*acc));
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayGenericPoly_addToValsWeighted(c3d_ptRayGenericPoly* acc, const cmath_vect3* W,
                                               const cmath_vect3* N, double c, double w) {
    if (acc == nullptr || W == nullptr || N == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite(*W, *N, c, w)) {
        return CSYS_STATUS_NON_FINITE;
    }
    const double wN[3] = {w * N->x, w * N->y, w * N->z};
    const double nn[6] = {wN[0] * N->x, wN[0] * N->y, wN[0] * N->z,
                          wN[1] * N->y, wN[1] * N->z, wN[2] * N->z};
    const double cwN[3] = {c * wN[0], c * wN[1], c * wN[2]};
    addFolded(*acc, *W, nn, cwN, w * c * c);
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayGenericPoly_addPlanePairWeighted(c3d_ptRayGenericPoly* acc, const cmath_vect3* W,
                                                  const cmath_vect3* N1, double c1,
                                                  const cmath_vect3* N2, double c2, double w) {
    if (acc == nullptr || W == nullptr || N1 == nullptr || N2 == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    const c3d_ptRayPlanePair pair{*W, *N1, c1, *N2, c2, w};
    return c3d_ptRayGenericPoly_addPlanePairsWeighted(acc, &pair, 1);
}

int32_t c3d_ptRayGenericPoly_addPlanePairsWeighted(c3d_ptRayGenericPoly* acc,
                                                   const c3d_ptRayPlanePair* terms, size_t count) {
    if (acc == nullptr || (terms == nullptr && count > 0)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Per chunk of pairs the factors, one column per pair: the weighted normal products nn (6),
    // the weighted c N (3) and the point's products ww (10) and Wh (4); then every entry of
    // nnww and cnw is one dot product of a factor row of each kind.
    constexpr size_t kChunk = 64;
    double nn[6][kChunk];
    double cw[3][kChunk];
    double ww[10][kChunk];
    // The increments, added to the accumulator once they are known to be finite: a NaN or an
    // infinity among the inputs reaches at least one of them (through a product with a non-zero
    // factor or a sum), since the rows left out below hold only exact zeros of finite inputs.
    double dnnww[6][10] = {};
    double dcnw[3][4] = {};
    double cc = 0.0;
    for (size_t start = 0; start < count; start += kChunk) {
        const size_t n = std::min(kChunk, count - start);
        // Rows of exact zeros add nothing and are left out: those with W.z of a chunk of points
        // on a plate in its own frame (W.z = 0), and nn's xy row and the c rows of a chunk of
        // a camera's planes through its rays (N1.y = N2.x = 0, c1 = c2 = 0).
        bool planar = true;
        bool cameraPlanes = true;
        for (size_t k = 0; k < n; ++k) {
            const c3d_ptRayPlanePair& t = terms[start + k];
            planar = planar && t.W.z == 0.0;
            cameraPlanes =
                cameraPlanes && t.N1.y == 0.0 && t.N2.x == 0.0 && t.c1 == 0.0 && t.c2 == 0.0;
        }
        for (size_t k = 0; k < n; ++k) {
            const c3d_ptRayPlanePair& t = terms[start + k];
            const double w = t.w;
            const double a[3] = {w * t.N1.x, w * t.N1.y, w * t.N1.z};
            const double b[3] = {w * t.N2.x, w * t.N2.y, w * t.N2.z};
            nn[0][k] = a[0] * t.N1.x + b[0] * t.N2.x;
            nn[1][k] = a[0] * t.N1.y + b[0] * t.N2.y;
            nn[2][k] = a[0] * t.N1.z + b[0] * t.N2.z;
            nn[3][k] = a[1] * t.N1.y + b[1] * t.N2.y;
            nn[4][k] = a[1] * t.N1.z + b[1] * t.N2.z;
            nn[5][k] = a[2] * t.N1.z + b[2] * t.N2.z;
            cw[0][k] = t.c1 * a[0] + t.c2 * b[0];
            cw[1][k] = t.c1 * a[1] + t.c2 * b[1];
            cw[2][k] = t.c1 * a[2] + t.c2 * b[2];
            cc += w * (t.c1 * t.c1 + t.c2 * t.c2);
            const double x = t.W.x, y = t.W.y, z = t.W.z;
            ww[0][k] = x * x;
            ww[1][k] = x * y;
            ww[2][k] = x * z;
            ww[3][k] = x;
            ww[4][k] = y * y;
            ww[5][k] = y * z;
            ww[6][k] = y;
            ww[7][k] = z * z;
            ww[8][k] = z;
            ww[9][k] = 1.0;
        }
        using Row = Eigen::Map<const Eigen::VectorXd>;
        const long len = static_cast<long>(n);
        // The point's plain coordinates (Wh) are ww's rows 3, 6, 8 and 9.
        constexpr int wh[4] = {3, 6, 8, 9};
        const auto zeroW = [&](int q) { return planar && (q == 2 || q == 5 || q == 7 || q == 8); };
        for (int p = 0; p < 6; ++p) {
            if (cameraPlanes && p == 1) {
                continue;
            }
            const Row np(nn[p], len);
            for (int q = 0; q < 10; ++q) {
                if (!zeroW(q)) {
                    dnnww[p][q] += np.dot(Row(ww[q], len));
                }
            }
        }
        for (int i = 0; i < 3 && !cameraPlanes; ++i) {
            const Row ci(cw[i], len);
            for (int a = 0; a < 4; ++a) {
                if (!zeroW(wh[a])) {
                    dcnw[i][a] += ci.dot(Row(ww[wh[a]], len));
                }
            }
        }
    }
    using NNWW = Eigen::Map<Eigen::Matrix<double, 1, 60>>;
    using CNW = Eigen::Map<Eigen::Matrix<double, 1, 12>>;
    const NNWW nnwwIncrement(&dnnww[0][0]);
    const CNW cnwIncrement(&dcnw[0][0]);
    if (!nnwwIncrement.allFinite() || !cnwIncrement.allFinite() || !std::isfinite(cc)) {
        return CSYS_STATUS_NON_FINITE;
    }
    NNWW(&acc->nnww[0][0]) += nnwwIncrement;
    CNW(&acc->cnw[0][0]) += cnwIncrement;
    acc->cc += cc;
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayGenericPoly_evaluate(const c3d_ptRayGenericPoly* acc,
                                      const cmath_xform3Linear* pose, double* cost, double* dCdM,
                                      double* dCdt) {
    if (acc == nullptr || pose == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(pose->m[k])) {
            return CSYS_STATUS_NON_FINITE;
        }
    }
    if (!allFinite(pose->t[0], pose->t[1], pose->t[2])) {
        return CSYS_STATUS_NON_FINITE;
    }
    double z[13];
    for (int k = 0; k < 9; ++k) {
        z[k] = pose->m[k];
    }
    for (int k = 0; k < 3; ++k) {
        z[9 + k] = pose->t[k];
    }
    z[constantIndex] = 1.0;

    double Q[13][13];
    expand(*acc, Q);
    double Qz[13];
    for (int r = 0; r < 13; ++r) {
        double sum = 0.0;
        for (int s = 0; s < 13; ++s) {
            sum += Q[r][s] * z[s];
        }
        Qz[r] = sum;
    }
    if (cost != nullptr) {
        double sum = 0.0;
        for (int r = 0; r < 13; ++r) {
            sum += z[r] * Qz[r];
        }
        *cost = sum;
    }
    if (dCdM != nullptr) {
        for (int k = 0; k < 9; ++k) {
            dCdM[k] = 2.0 * Qz[k];
        }
    }
    if (dCdt != nullptr) {
        for (int k = 0; k < 3; ++k) {
            dCdt[k] = 2.0 * Qz[9 + k];
        }
    }
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_init(c3d_ptRayZRotGenericPoly* acc) {
    if (acc == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    std::memset(acc, 0, sizeof(*acc));
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_addToValsWeighted(c3d_ptRayZRotGenericPoly* acc,
                                                   const cmath_vect3* P, const cmath_vect3* N,
                                                   double c, double w) {
    if (acc == nullptr || P == nullptr || N == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite(*P, *N, c, w)) {
        return CSYS_STATUS_NON_FINITE;
    }
    const double alpha = N->x * P->x + N->y * P->y;  // coefficient of cos theta
    const double beta = N->y * P->x - N->x * P->y;   // coefficient of sin theta
    const double gamma = N->z * P->z + c;            // the rotation-free part
    const double a[6] = {alpha, beta, N->x, N->y, N->z, gamma};
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        const double wa = w * a[i];
        for (int j = i; j < 6; ++j) {
            acc->q[k++] += wa * a[j];
        }
    }
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_addPlanePairsWeighted(c3d_ptRayZRotGenericPoly* acc,
                                                       const c3d_ptRayPlanePair* terms,
                                                       size_t count) {
    if (acc == nullptr || (terms == nullptr && count > 0)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // Per chunk of pairs the rows sqrt(|w|) a of both planes, those of negative weights apart,
    // then the upper triangle of each part's Gram matrix, added or subtracted; the increments go
    // to the accumulator once they are known to be finite (a NaN or an infinity among the inputs
    // reaches one of them).
    constexpr size_t kChunk = 64;
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::RowMajor>;
    double rows[2 * kChunk][6];
    Eigen::Matrix<double, 6, 6> sum = Eigen::Matrix<double, 6, 6>::Zero();
    for (size_t start = 0; start < count; start += kChunk) {
        const size_t n = std::min(kChunk, count - start);
        size_t positive = 0;
        size_t negative = 2 * n;
        for (size_t k = 0; k < n; ++k) {
            const c3d_ptRayPlanePair& t = terms[start + k];
            const double root = std::sqrt(std::fabs(t.w));
            const cmath_vect3* N[2] = {&t.N1, &t.N2};
            const double c[2] = {t.c1, t.c2};
            for (int j = 0; j < 2; ++j) {
                double* a = t.w < 0.0 ? rows[--negative] : rows[positive++];
                a[0] = root * (N[j]->x * t.W.x + N[j]->y * t.W.y);
                a[1] = root * (N[j]->y * t.W.x - N[j]->x * t.W.y);
                a[2] = root * N[j]->x;
                a[3] = root * N[j]->y;
                a[4] = root * N[j]->z;
                a[5] = root * (N[j]->z * t.W.z + c[j]);
            }
        }
        if (positive > 0) {
            sum.selfadjointView<Eigen::Upper>().rankUpdate(
                Eigen::Map<const Rows>(&rows[0][0], static_cast<long>(positive), 6).transpose());
        }
        if (negative < 2 * n) {
            sum.selfadjointView<Eigen::Upper>().rankUpdate(
                Eigen::Map<const Rows>(&rows[negative][0], static_cast<long>(2 * n - negative), 6)
                    .transpose(),
                -1.0);
        }
    }
    if (!sum.allFinite()) {  // its lower triangle holds zeros
        return CSYS_STATUS_NON_FINITE;
    }
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = i; j < 6; ++j) {
            acc->q[k++] += sum(i, j);
        }
    }
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_cost(const c3d_ptRayZRotGenericPoly* acc, double theta, double tx,
                                      double ty, double tz, double* cost) {
    if (acc == nullptr || cost == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    if (!allFinite(theta, tx, ty) || !std::isfinite(tz)) {
        return CSYS_STATUS_NON_FINITE;
    }
    const double z[6] = {std::cos(theta), std::sin(theta), tx, ty, tz, 1.0};
    double Qz[6];
    zRotProduct(*acc, z, Qz);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        sum += z[i] * Qz[i];
    }
    *cost = sum;
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_DT(const c3d_ptRayZRotGenericPoly* acc, double T, double tx,
                                    double ty, double tz, double* out) {
    if (out == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    double g[6];
    const int32_t status = zRotScaledGradient(acc, T, tx, ty, tz, g);
    if (status < 0) {
        return status;
    }
    // dC/dtheta = -g_cos sin + g_sin cos; with the half-angle forms of sin and cos and the
    // (1 + T^2) already in g, (1 + T^2)^2 dC/dtheta is this polynomial.
    *out = -2.0 * T * g[0] + (1.0 - T * T) * g[1];
    return CSYS_STATUS_OK;
}

int32_t c3d_ptRayZRotGenericPoly_DTX(const c3d_ptRayZRotGenericPoly* acc, double T, double tx,
                                     double ty, double tz, double* out) {
    return zRotTranslationDerivative(acc, T, tx, ty, tz, 0, out);
}

int32_t c3d_ptRayZRotGenericPoly_DTY(const c3d_ptRayZRotGenericPoly* acc, double T, double tx,
                                     double ty, double tz, double* out) {
    return zRotTranslationDerivative(acc, T, tx, ty, tz, 1, out);
}

int32_t c3d_ptRayZRotGenericPoly_DTZ(const c3d_ptRayZRotGenericPoly* acc, double T, double tx,
                                     double ty, double tz, double* out) {
    return zRotTranslationDerivative(acc, T, tx, ty, tz, 2, out);
}
