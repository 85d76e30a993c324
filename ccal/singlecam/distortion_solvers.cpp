#include "ccal/singlecam/distortion_solvers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ccal/camera/distortion_traits.h"
#include "ccal/platerig/intrinsic_gradient.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "ccal/singlecam/point_ray_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/quaternion.h"
#include "platform/base/status.h"
#include "platform/core/progress.h"
#include "platform/core/quaternion_derivatives.h"
#include "platform/core/quaternion_xform.h"
#include "platform/kernel/point_ray.h"

namespace {

// Whether the model is fitted in the image error (with its exact derivatives) rather than by the
// point-ray terms of the ray-space error.
bool fitsImageError(cc2XformCalib2Defs::ccCalib2DistortionModel m) {
    return !cfDistortionTraits(m).analyticImageError;
}

using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

// Where each group of unknowns sits in a solver's vector.
struct Layout {
    // The initial values describe the full layout with a centre; layoutFor moves them for the
    // other cases.
    bool uniform = false;
    long scale = 2;  // scale x (and scale y at scale + 1 in the full layout)
    long skew = 4;   // -1 in the uniform layout
    long quaternion = 5;
    long poseTranslation = 8;
    long centre = 11;  // -1 for models without a centre
    long params = 13;
    long paramCount = 0;
    long n = 0;  // 0 for a model outside the seven
};

Layout layoutFor(Model m, bool uniform) {
    Layout L;
    if (!cfDistortionTraits(m).libraryModel) {
        return L;
    }
    L.uniform = uniform;
    const long shift = uniform ? 2 : 0;
    L.skew = uniform ? -1 : 4;
    L.quaternion = 5 - shift;
    L.poseTranslation = 8 - shift;
    L.paramCount = ccPhysicalAtZEquals1FromImageParams::lensDistParamsSize(m);
    if (cfDistortionTraits(m).hasCentre) {
        L.centre = 11 - shift;
        L.params = 13 - shift;
    } else {
        L.centre = -1;
        L.params = 11 - shift;
    }
    L.n = L.params + L.paramCount;
    return L;
}

// Called inside the constructors' base initialisers, so an unsupported model throws before the
// base solver is built with a size of zero.
long checkedCount(Model m, bool uniform) {
    const long n = layoutFor(m, uniform).n;
    if (n == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    return n;
}

void fromVector(const Layout& L, const ccNMMatrix& x, long unitValIndex, Model m,
                ccCameraCalibrationParams& out) {
    // The reads below go through a raw pointer without bounds checks, so the length has to be
    // settled here.
    if (x.rows() != L.n || x.cols() != 1) {
        throw ccInvariantFailure(L"x does not have the length of the model's parameter vector");
    }
    const double* v = x.data();
    ccPhysicalAtZEquals1FromImageParams model;
    model.cameraTranslation(ccVector<2>(v[0], v[1]));
    if (L.uniform) {
        model.cameraScale(ccPair<double>(v[L.scale], v[L.scale]));
        model.cameraSkew(0.0);
    } else {
        model.cameraScale(ccPair<double>(v[L.scale], v[L.scale + 1]));
        model.cameraSkew(v[L.skew]);
    }
    model.distModel(m);
    if (L.centre >= 0) {
        model.centerOfExpansion(ccVector<2>(v[L.centre], v[L.centre + 1]));
    } else {
        model.centerOfExpansion(ccVector<2>(0.0, 0.0));
    }
    // With no parameters the setter is skipped and the list stays as the default-constructed model
    // has it.
    if (L.paramCount > 0) {
        model.lensDistParams(std::vector<double>(v + L.params, v + L.params + L.paramCount));
    }
    cc3Quaternion q;
    // Three numbers fix the rotation because the component at unitValIndex is held at its unit
    // value. The index must be the one toVector returned with this x; with another index the same
    // three numbers describe a different rotation.
    q.setUsingUnitValIndex(unitValIndex, v[L.quaternion], v[L.quaternion + 1], v[L.quaternion + 2]);
    const ccVector<3> t(v[L.poseTranslation], v[L.poseTranslation + 1], v[L.poseTranslation + 2]);

    // Assembled in a local and assigned last, so an exception on the way leaves the caller's
    // object as it was.
    ccCameraCalibrationParams result;
    result.physicalAtZEquals1FromImageParams(model);
    result.cameraPoseInverse(cc3QuaternionXform(q, t));
    out = result;
}

// Checks the model and its parameter count first, fills a local column, and hands over x and
// unitValIndex at the end. A rejected calibration therefore changes neither output.
void toVector(bool uniform, const ccCameraCalibrationParams& params, ccNMMatrix& x,
              long& unitValIndex) {
    const ccPhysicalAtZEquals1FromImageParams& model = params.physicalAtZEquals1FromImageParams();
    const Layout L = layoutFor(model.distModel(), uniform);
    if (L.n == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    // Protects the copy loop at the end, which reads paramCount entries from the list by index.
    if (static_cast<long>(model.lensDistParams().size()) < L.paramCount) {
        throw ccInvariantFailure(L"lensDistParams().size() < lensDistParamsSize(distModel())");
    }
    // Works on a copy, because choosing the unit-value index rescales the quaternion and params is
    // const.
    cc3Quaternion q = params.cameraPoseInverse().quaternion();
    q.computeUnitValIndex();
    const ccVector<3>& t = params.cameraPoseInverse().translation();

    ccNMMatrix packed(L.n, 1);
    double* v = packed.data();
    v[0] = model.cameraTranslation().x();
    v[1] = model.cameraTranslation().y();
    if (uniform) {
        // Scales 2.0 and 2.2 are stored as 2.1. The difference between them and the skew are lost,
        // so unpacking this vector does not give back a calibration that had either.
        v[L.scale] = 0.5 * (model.cameraScale().first() + model.cameraScale().second());
    } else {
        v[L.scale] = model.cameraScale().first();
        v[L.scale + 1] = model.cameraScale().second();
        v[L.skew] = model.cameraSkew();
    }
    v[L.quaternion] = q.var1();
    v[L.quaternion + 1] = q.var2();
    v[L.quaternion + 2] = q.var3();
    for (int k = 0; k < 3; ++k) {
        v[L.poseTranslation + k] = t[k];
    }
    if (L.centre >= 0) {
        v[L.centre] = model.centerOfExpansion().x();
        v[L.centre + 1] = model.centerOfExpansion().y();
    }
    for (long j = 0; j < L.paramCount; ++j) {
        v[L.params + j] = model.lensDistParams()[static_cast<std::size_t>(j)];
    }
    x = packed;
    unitValIndex = q.unitValIndex();
}

// Flattens the nested pairs into the plain structs that the analytic gradient and the Jacobian
// read, in the same order as the source. An empty input leaves the kernel vector empty.
void fillKernelVector(const std::vector<ccWeightedCorrespondence2D3D>& crsp,
                      ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel) {
    kernel.resize(crsp.size());
    if (crsp.empty()) {
        return;
    }
    ccal_crspPair2D3DWeighted* out = kernel.data();
    // The initialiser is positional: image point, physical point, then weight, matching the field
    // order of the struct.
    for (const ccWeightedCorrespondence2D3D& c : crsp) {
        *out++ =
            ccal_crspPair2D3DWeighted{c.first.first.x(),  c.first.first.y(),  c.first.second.x(),
                                      c.first.second.y(), c.first.second.z(), c.second};
    }
}

// What a pass over the correspondences at x needs: the calibration, its camera pose's rotation
// derivatives, the camera block of the layout and the correspondences.
struct CameraPass {
    CameraPass(const Layout& L, Model m, long unitValIndex,
               const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
               const ccNMMatrix& x)
        : params(paramsAt(L, m, unitValIndex, x)),
          camera(params.cameraPoseInverse()),
          block{0, L.uniform, L.centre >= 0, static_cast<int>(L.paramCount)} {
        cfThrowExceptionOnFailure(
            cstd_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(kernel.get(), &begin, &size));
    }
    const ccPhysicalAtZEquals1FromImageParams& model() const {
        return params.physicalAtZEquals1FromImageParams();
    }
    // visit(correspondence, image point u, world point P, camera point K) for each.
    template <class Visit>
    void forEach(Visit&& visit) const {
        const ccVector<3>& t = params.cameraPoseInverse().translation();
        for (size_t k = 0; k < size; ++k) {
            const ccal_crspPair2D3DWeighted& c = begin[k];
            const ccVector<3> P(c.phys_x, c.phys_y, c.phys_z);
            visit(c, ccVector<2>(c.image_x, c.image_y), P, camera.R * P + t);
        }
    }
    static ccCameraCalibrationParams paramsAt(const Layout& L, Model m, long unitValIndex,
                                              const ccNMMatrix& x) {
        ccCameraCalibrationParams p;
        fromVector(L, x, unitValIndex, m, p);
        return p;
    }

    ccCameraCalibrationParams params;
    ccRotationDerivatives camera;
    ccCameraBlockOffsets block;
    const ccal_crspPair2D3DWeighted* begin = nullptr;
    size_t size = 0;
};

// Twice the gradient of the image error E = sum w |u - invWarpPoint(q)|^2 (the difference quotient
// (E(x + h e_k) - E(x - h e_k)) / h that the evaluation is defined by, without its truncation and
// rounding), from the exact derivatives of each image point; objective = 2 E, whose gradient y
// is. A correspondence on the camera plane (|Kz| <= 1e-15) adds its error to E (not finite, so
// that a step there is refused) and nothing to y.
long imageErrorGradient(const Layout& L, Model m, long unitValIndex,
                        const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                        const ccVector<2>& axes, const ccNMMatrix& x, ccNMMatrix& y,
                        double& objective, ccNMMatrix* J, ccGaussNewtonObservation& terms) {
    const CameraPass pass(L, m, unitValIndex, kernel, x);
    const ccPhysicalAtZEquals1FromImageParams& model = pass.model();
    terms.discardPending();
    terms.rayObjective(false);
    double E = 0.0;
    pass.forEach([&](const ccal_crspPair2D3DWeighted& c, const ccVector<2>& u, const ccVector<3>& P,
                     const ccVector<3>& K) {
        if (std::fabs(K.z()) <= 1e-15) {
            const ccVector<2> e = u - model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
            E += c.weight * (axes.x() * e.x() * e.x() + axes.y() * e.y() * e.y());
            return;
        }
        terms.startImage(K, model, axes);
        terms.addCamera(model, pass.block, u, P, pass.camera);
        const ccVector<2> e = terms.imagePoint() - u;
        E += c.weight * (axes.x() * e.x() * e.x() + axes.y() * e.y() * e.y());
        terms.addImageGradient(c.weight, e, y);
        if (J != nullptr) {
            terms.addTo(c.weight, *J);
        }
    });
    if (J != nullptr) {
        terms.flush(*J);
    }
    objective = 2.0 * E;
    return 0;
}

// Intrinsic derivatives per correspondence, pose derivatives through the point-ray accumulator.
long analyticGradient(const Layout& L, Model m, long unitValIndex,
                      const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                      const ccNMMatrix& x, ccNMMatrix& y) {
    ccCameraCalibrationParams p;
    fromVector(L, x, unitValIndex, m, p);
    const ccPhysicalAtZEquals1FromImageParams& model = p.physicalAtZEquals1FromImageParams();
    const ccMatrix<3> R = p.cameraPoseInverse().quaternion().matrix();
    const ccVector<3>& t = p.cameraPoseInverse().translation();

    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return static_cast<long>(attention);
    }

    c3d_ptRayGenericPoly acc;
    cfThrowExceptionOnFailure(c3d_ptRayGenericPoly_init(&acc));
    const ccal_crspPair2D3DWeighted* begin = nullptr;
    size_t size = 0;
    const int32_t status =
        cstd_vector_ccal_crspPair2D3DWeighted_getBeginSizeConst(kernel.get(), &begin, &size);
    cfThrowExceptionOnFailure(status);

    ccIntrinsicGradient sum(static_cast<int>(L.paramCount));
    ccIntrinsicGradient d(static_cast<int>(L.paramCount));
    ccPointRayBatch cameraTerms(acc);
    for (size_t k = 0; k < size; ++k) {
        const ccal_crspPair2D3DWeighted& c = begin[k];
        const ccVector<2> image(c.image_x, c.image_y);
        const ccVector<3> W(c.phys_x, c.phys_y, c.phys_z);
        const ccVector<3> K = R * W + t;
        if (std::fabs(K.z()) <= 1e-15) {
            continue;
        }
        const ccVector<2> q(K.x() / K.z(), K.y() / K.z());
        const ccVector<2> ray = cfIntrinsicGradientAndRay(model, image, q, c.weight, d);
        sum += d;
        cameraTerms.addPointRay(ccObservedRayPlanes(ray), W, K.z(), c.weight);
    }
    cameraTerms.flush();

    double poseDerivatives[6];
    cfThrowExceptionOnFailure(
        cfGetQuaternionPartialDerivatives(p.cameraPoseInverse(), acc, poseDerivatives));

    double* out = y.data();
    out[0] = sum.translationX;
    out[1] = sum.translationY;
    if (L.uniform) {
        // One camera: the common scale's entry is the halved sum of the two scales' sums.
        out[L.scale] = 0.5 * (sum.scaleX + sum.scaleY);
    } else {
        out[L.scale] = sum.scaleX;
        out[L.scale + 1] = sum.scaleY;
        out[L.skew] = sum.skew;
    }
    for (int k = 0; k < 6; ++k) {
        out[L.quaternion + k] = poseDerivatives[k];
    }
    if (L.centre >= 0) {
        out[L.centre] = sum.centreX;
        out[L.centre + 1] = sum.centreY;
    }
    for (long j = 0; j < L.paramCount; ++j) {
        out[L.params + j] = sum.coefficients[static_cast<std::size_t>(j)];
    }
    return static_cast<long>(status);
}

// The gradient of the ray error in pixel units E = sum w (a_x e_x^2 / s_x^2 + a_y e_y^2 / s_y^2),
// with e = warpPoint(u) - q at Z = 1, s the model's cameraScale and a the axis weights, as one cost
// (every entry, the intrinsic and the pose ones, its exact derivative), and objective = E. A
// correspondence on the camera plane (|Kz| <= 1e-15) makes E infinite (a step there is refused) and
// adds nothing to y.
long rayErrorGradient(const Layout& L, Model m, long unitValIndex,
                      const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                      const ccVector<2>& axes, const ccNMMatrix& x, ccNMMatrix& y,
                      double& objective, ccNMMatrix* J, ccGaussNewtonObservation& terms) {
    const CameraPass pass(L, m, unitValIndex, kernel, x);
    const ccPhysicalAtZEquals1FromImageParams& model = pass.model();
    terms.discardPending();
    terms.rayObjective(true, axes);
    double E = 0.0;
    double exx = 0.0;  // sum w e_x^2, sum w e_y^2: the scales' own share of the gradient
    double eyy = 0.0;
    pass.forEach([&](const ccal_crspPair2D3DWeighted& c, const ccVector<2>& u, const ccVector<3>& P,
                     const ccVector<3>& K) {
        if (std::fabs(K.z()) <= 1e-15) {
            E = std::numeric_limits<double>::infinity();
            return;
        }
        terms.start(K);
        terms.addCamera(model, pass.block, u, P, pass.camera);
        const ccVector<2> e = model.warpPoint(u) - ccVector<2>(K.x() / K.z(), K.y() / K.z());
        exx += c.weight * axes.x() * e.x() * e.x();
        eyy += c.weight * axes.y() * e.y() * e.y();
        terms.addImageGradient(c.weight, e, y);
        if (J != nullptr) {
            terms.addTo(c.weight, *J);
        }
    });
    if (J != nullptr) {
        terms.flush(*J);
    }
    const double sx = model.cameraScale().first();
    const double sy = model.cameraScale().second();
    E += exx / (sx * sx) + eyy / (sy * sy);
    // d(1 / s^2) / ds = -2 / s^3; the uniform scale moves both.
    double* out = y.data();
    if (L.uniform) {
        out[L.scale] -= 2.0 * (exx + eyy) / (sx * sx * sx);
    } else {
        out[L.scale] -= 2.0 * exx / (sx * sx * sx);
        out[L.scale + 1] -= 2.0 * eyy / (sy * sy * sy);
    }
    objective = E;
    return 0;
}

// objective: the function whose gradient y is, NaN when the evaluation has none (the analytic
// evaluation's blocks differentiate different costs).
long evaluateGradient(bool uniform, Model m, long unitValIndex,
                      const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                      const ccVector<2>& axes, bool rayObjective, const ccNMMatrix& x,
                      ccNMMatrix& y, double& objective, ccNMMatrix* J,
                      ccGaussNewtonObservation& terms) {
    const Layout L = layoutFor(m, uniform);
    objective = std::numeric_limits<double>::quiet_NaN();
    cfProgressReportWork(1.0);  // one evaluation of every correspondence
    if (J != nullptr) {
        J->resize(L.n, L.n);
        J->fill(0.0);
    }
    if (fitsImageError(m) || rayObjective) {
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return static_cast<long>(attention);
        }
        return fitsImageError(m)
                   ? imageErrorGradient(L, m, unitValIndex, kernel, axes, x, y, objective, J, terms)
                   : rayErrorGradient(L, m, unitValIndex, kernel, axes, x, y, objective, J, terms);
    }
    return analyticGradient(L, m, unitValIndex, kernel, x, y);
}

// The Gauss-Newton Jacobian of either evaluation (ccGaussNewtonObservation): one pass over the
// correspondences; keep is the answer for the central-difference evaluation, whose own
// differences would measure the rounding noise of its y, and none the answer when something
// fails (the finite differences then report it their own way).
long gaussNewtonJacobian(bool uniform, Model m, long unitValIndex,
                         const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                         const ccVector<2>& axes, bool rayObjective, const ccNMMatrix& x,
                         ccNMMatrix& J, long keep, long none) noexcept {
    try {
        cfProgressReportWork(1.0);  // as much as one evaluation
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return static_cast<long>(attention);
        }
        const Layout L = layoutFor(m, uniform);
        const CameraPass pass(L, m, unitValIndex, kernel, x);
        J.resize(L.n, L.n);
        J.fill(0.0);
        ccGaussNewtonObservation terms;
        terms.rayObjective(rayObjective && !fitsImageError(m), axes);
        // The correspondences' points are world points: the plate is the world frame, with no
        // parameters of its own.
        terms.addObservations(fitsImageError(m), pass.model(), pass.block, pass.camera,
                              pass.params.cameraPoseInverse().translation(),
                              ccMatrix<3>::identity(), ccVector<3>(0.0, 0.0, 0.0),
                              ccGaussNewtonPlate{}, pass.begin, pass.size, J, axes);
        terms.flush(J);
        return !cfDistortionTraits(m).analyticImageError || rayObjective ? keep : 0;
    } catch (...) {
        // Whatever failed here, the finite differences report it their own way.
        return none;
    }
}

// The evaluation of either solver: an evaluation judged by its objective (the image error, or the
// ray error under rayObjective) forms the Gauss-Newton Jacobian in the same pass, into the cache,
// which is then valid for x (and the caller reports the objective).
long evaluateInto(ccDistortionJacobianCache& cache, bool uniform, Model m, long unitValIndex,
                  const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                  const ccVector<2>& axes, bool rayObjective, const ccNMMatrix& x, ccNMMatrix& y,
                  double& objective) {
    const bool objectiveRun = fitsImageError(m) || rayObjective;
    cache.valid = false;
    const long status = evaluateGradient(uniform, m, unitValIndex, kernel, axes, rayObjective, x, y,
                                         objective, objectiveRun ? &cache.J : nullptr, cache.terms);
    if (status >= 0 && objectiveRun) {
        cache.x = x;
        cache.valid = true;
    }
    return status;
}

// The Gauss-Newton Jacobian of either solver at x: the cache's when it holds x (answered with
// keep), else a pass of its own (gaussNewtonJacobian, with keep and none).
long jacobianFrom(const ccDistortionJacobianCache& cache, bool uniform, Model m, long unitValIndex,
                  const ccKernelVector<cstd_vector_ccal_crspPair2D3DWeighted>& kernel,
                  const ccVector<2>& axes, bool rayObjective, const ccNMMatrix& x, ccNMMatrix& J,
                  long keep, long none) {
    if (cache.valid && cache.x.rows() == x.rows() &&
        std::equal(x.data(), x.data() + x.rows(), cache.x.data())) {
        // The work the flows' estimates count for a Jacobian (its pass is in the evaluation's).
        cfProgressReportWork(1.0);
        const int32_t attention = csys_attention_check();
        if (attention < 0) {
            return static_cast<long>(attention);
        }
        J = cache.J;
        return keep;
    }
    return gaussNewtonJacobian(uniform, m, unitValIndex, kernel, axes, rayObjective, x, J, keep,
                               none);
}

void requireAxisWeights(const ccVector<2>& w) {
    if (!(w.x() > 0.0 && w.y() > 0.0 && std::isfinite(w.x()) && std::isfinite(w.y()))) {
        throw ccInvariantFailure(L"imageAxisWeights: the weights are not finite and positive");
    }
}

}  // namespace

void cfSinTanGaugeDirection(const ccNMMatrix& x, bool uniform, ccNMMatrix& V) {
    const Layout L = layoutFor(cc2XformCalib2Defs::eSinTan, uniform);
    if (x.rows() != L.n || x.cols() != 1) {
        throw ccInvariantFailure(L"x does not have the length of the sine-tangent layout");
    }
    const double* v = x.data();
    V.resize(L.n, 1);
    V.fill(0.0);
    double* g = V.data();
    g[0] = v[0] - v[L.centre];
    g[1] = v[1] - v[L.centre + 1];
    g[L.scale] = v[L.scale];
    if (!uniform) {
        g[L.scale + 1] = v[L.scale + 1];
        g[L.skew] = v[L.skew];
    }
    g[L.params] = v[L.params];
    g[L.params + 2] = v[L.params + 2];
}

long cfDistortionSolverParameterCount(Model m) {
    return layoutFor(m, false).n;
}

long cfUniformScaleZeroSkewDistortionSolverParameterCount(Model m) {
    return layoutFor(m, true).n;
}

void cfCameraCalibrationParamsFromVector(const ccNMMatrix& x, long unitValIndex, Model m,
                                         ccCameraCalibrationParams& out) {
    const Layout L = layoutFor(m, false);
    // Needed ahead of fromVector: for an unsupported model n is 0, and the length test there would
    // accept a 0 x 1 column.
    if (L.n == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    fromVector(L, x, unitValIndex, m, out);
}

void cfCameraCalibrationParamsUniformScaleZeroSkewFromVector(const ccNMMatrix& x, long unitValIndex,
                                                             Model m,
                                                             ccCameraCalibrationParams& out) {
    const Layout L = layoutFor(m, true);
    if (L.n == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    fromVector(L, x, unitValIndex, m, out);
}

void cfCameraCalibrationParamsToVector(const ccCameraCalibrationParams& params, ccNMMatrix& x,
                                       long& unitValIndex) {
    toVector(false, params, x, unitValIndex);
}

void cfCameraCalibrationParamsUniformScaleZeroSkewToVector(const ccCameraCalibrationParams& params,
                                                           ccNMMatrix& x, long& unitValIndex) {
    toVector(true, params, x, unitValIndex);
}

// The system is square, one gradient entry per unknown, hence the same count twice. The count is
// taken from the argument m because distModel_ is not yet constructed when the base is.
cc3DCalibrationDistortionSolver::cc3DCalibrationDistortionSolver(
    Model m, double tolF, double tolX, long maxIter, long maxDampingIncreases, double lambda0,
    double fdStep, double lambdaMax, bool marquardtScaling, bool perParameterEvaluation)
    : ccLevMarSolve(checkedCount(m, false), checkedCount(m, false), tolF, tolX, maxIter,
                    maxDampingIncreases, lambda0, fdStep, lambdaMax, marquardtScaling,
                    perParameterEvaluation),
      kernelCorrespondences_(0),
      distModel_(m) {}

cc3DCalibrationDistortionSolver::~cc3DCalibrationDistortionSolver() = default;

void cc3DCalibrationDistortionSolver::correspondences(
    const std::vector<ccWeightedCorrespondence2D3D>& crsp) {
    // Both forms are replaced together; Func may use either one, while approximateJacobian reads
    // the kernel form.
    fillKernelVector(crsp, kernelCorrespondences_);
    correspondences_ = crsp;
}

long cc3DCalibrationDistortionSolver::Func(const ccNMMatrix& x, ccNMMatrix& y) const {
    double objective = 0.0;
    const long status =
        evaluateInto(jacobianCache_, false, distModel_, unitValIndex_, kernelCorrespondences_,
                     imageAxisWeights_, rayObjective_, x, y, objective);
    if (status >= 0 && jacobianCache_.valid) {
        reportObjective(objective);
    }
    return status;
}

long cc3DCalibrationDistortionSolver::approximateJacobian(const ccNMMatrix& x, const ccNMMatrix&,
                                                          ccNMMatrix& J) {
    return jacobianFrom(jacobianCache_, false, distModel_, unitValIndex_, kernelCorrespondences_,
                        imageAxisWeights_, rayObjective_, x, J, kKeepApproximation,
                        kNoApproximation);
}

cc3DCalibrationUniformScaleZeroSkewDistortionSolver::
    cc3DCalibrationUniformScaleZeroSkewDistortionSolver(Model m, double tolF, double tolX,
                                                        long maxIter, long maxDampingIncreases,
                                                        double lambda0, double fdStep,
                                                        double lambdaMax, bool marquardtScaling,
                                                        bool perParameterEvaluation)
    : ccLevMarSolve(checkedCount(m, true), checkedCount(m, true), tolF, tolX, maxIter,
                    maxDampingIncreases, lambda0, fdStep, lambdaMax, marquardtScaling,
                    perParameterEvaluation),
      kernelCorrespondences_(0),
      distModel_(m) {}

cc3DCalibrationUniformScaleZeroSkewDistortionSolver::
    ~cc3DCalibrationUniformScaleZeroSkewDistortionSolver() = default;

void cc3DCalibrationUniformScaleZeroSkewDistortionSolver::correspondences(
    const std::vector<ccWeightedCorrespondence2D3D>& crsp) {
    fillKernelVector(crsp, kernelCorrespondences_);
    correspondences_ = crsp;
}

long cc3DCalibrationUniformScaleZeroSkewDistortionSolver::Func(const ccNMMatrix& x,
                                                               ccNMMatrix& y) const {
    double objective = 0.0;
    const long status =
        evaluateInto(jacobianCache_, true, distModel_, unitValIndex_, kernelCorrespondences_,
                     imageAxisWeights_, rayObjective_, x, y, objective);
    if (status >= 0 && jacobianCache_.valid) {
        reportObjective(objective);
    }
    return status;
}

long cc3DCalibrationUniformScaleZeroSkewDistortionSolver::approximateJacobian(const ccNMMatrix& x,
                                                                              const ccNMMatrix&,
                                                                              ccNMMatrix& J) {
    return jacobianFrom(jacobianCache_, true, distModel_, unitValIndex_, kernelCorrespondences_,
                        imageAxisWeights_, rayObjective_, x, J, kKeepApproximation,
                        kNoApproximation);
}

long cc3DCalibrationDistortionSolver::gaugeDirections(const ccNMMatrix& x, ccNMMatrix& V) const {
    if (distModel_ != cc2XformCalib2Defs::eSinTan) {
        return 0;
    }
    cfSinTanGaugeDirection(x, false, V);
    return 1;
}

long cc3DCalibrationUniformScaleZeroSkewDistortionSolver::gaugeDirections(const ccNMMatrix& x,
                                                                          ccNMMatrix& V) const {
    if (distModel_ != cc2XformCalib2Defs::eSinTan) {
        return 0;
    }
    cfSinTanGaugeDirection(x, true, V);
    return 1;
}

void cc3DCalibrationDistortionSolver::imageAxisWeights(const ccVector<2>& weights) {
    requireAxisWeights(weights);
    imageAxisWeights_ = weights;
}

void cc3DCalibrationUniformScaleZeroSkewDistortionSolver::imageAxisWeights(
    const ccVector<2>& weights) {
    requireAxisWeights(weights);
    imageAxisWeights_ = weights;
}
