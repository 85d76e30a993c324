#include "platform/core/bundle_lm.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/planar_geometry.h"
#include "platform/kernel/pose_refine.h"

namespace {

constexpr int kMax = kCalib2MaxFitParams;
using Vec3 = Eigen::Vector3d;
using RowMat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
using Mat6 = Eigen::Matrix<double, 6, 6>;
using Vec6 = Eigen::Matrix<double, 6, 1>;
// Intrinsic-sized blocks with a fixed upper bound: no heap allocation in the loops.
using MatC = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMax, kMax>;
using VecC = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMax, 1>;
using MatC6 = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, kMax, 6>;

double weightOf(const ccBundleView& v, size_t j) {
    return v.weights == nullptr ? 1.0 : v.weights[j];
}

Vec3 transform(const cmath_xform3Linear& X, const cmath_vect3& p) {
    return Eigen::Map<const RowMat3>(X.m) * Vec3(p.x, p.y, p.z) + Eigen::Map<const Vec3>(X.t);
}

constexpr double kPenalty = kPoseRefineBehindResidual * kPoseRefineBehindResidual;

// One observation's weighted residual and Jacobian rows at the linearisation point.
struct Observation {
    int32_t view;
    bool valid;
    double sw;           // sqrt(w)
    double e[2];         // sqrt(w) (pixel - u)
    double Jp[2][6];     // sqrt(w) d pixel / d pose increment of its view
    double Jc[2][kMax];  // sqrt(w) d pixel / d free intrinsic values
};

// The blocks of the normal equations (J'J + lambda D) d = -J'e.
struct ViewBlock {
    Mat6 V;           // pose-pose
    MatC6 W;          // intrinsic-pose
    Vec6 g;           // pose gradient J'e
    Vec6 D;           // damping scale
    Vec3 pivot;       // centroid of the view in camera coordinates, at the linearisation point
    Vec3 centroid;    // in plate coordinates
    size_t outer[3];  // the observations farthest from the axis at the linearisation point
    int nOuter;
};

struct Normal {
    MatC U;
    VecC g;
    VecC D;
    std::vector<ViewBlock> views;
};

// Marquardt's damping scale: the diagonal, floored so that a parameter the data do not see
// (a centre of expansion while the distortion is zero) still gets a finite step of zero.
template <class M>
auto dampingOf(const M& A) {
    const double top = A.diagonal().maxCoeff();
    return A.diagonal().cwiseMax(top > 0.0 ? 1e-12 * top : 1e-300).eval();
}

// Keeps the three observations of largest radius, largest first.
void keepOutermost(size_t j, double radius2, ViewBlock* b, double* radii) {
    int at = b->nOuter;
    while (at > 0 && radii[at - 1] < radius2) {
        --at;
    }
    if (at >= 3) {
        return;
    }
    for (int k = std::min(b->nOuter, 2); k > at; --k) {
        b->outer[k] = b->outer[k - 1];
        radii[k] = radii[k - 1];
    }
    b->outer[at] = j;
    radii[at] = radius2;
    b->nOuter = std::min(b->nOuter + 1, 3);
}

// Below this many observations the per-point derivatives are cheaper than a profile table.
constexpr size_t kTableMinimum = 512;

void linearise(ccCalib2FitModel& model, const std::vector<ccBundleView>& views,
               const std::vector<cmath_xform3Linear>& poses, std::vector<Observation>* obs,
               Normal* n) {
    const int p = model.count();
    if (obs->size() >= kTableMinimum) {
        // The largest radius from the centre of expansion: at most the largest |z| plus |c|.
        double zMax = 0.0;
        for (size_t v = 0; v < views.size(); ++v) {
            for (size_t j = 0; j < views[v].count; ++j) {
                const Vec3 K = transform(poses[v], views[v].points[j]);
                if (K(2) > 0.0) {
                    zMax = std::max(zMax, std::sqrt(K(0) * K(0) + K(1) * K(1)) / K(2));
                }
            }
        }
        const ccal_xformCalib2Intrinsic& intrinsic = model.intrinsic();
        const int32_t coefficients = ccal_xformCalib2_coefficientCount(intrinsic.model);
        const double centre =
            ccal_xformCalib2_hasCentre(intrinsic.model) != 0
                ? std::hypot(intrinsic.params[coefficients], intrinsic.params[coefficients + 1])
                : 0.0;
        model.tabulate(zMax + centre);
    }
    n->U.setZero(p, p);
    n->g.setZero(p);
    ccCalib2ProjectionDerivatives d;
    size_t k = 0;
    for (size_t v = 0; v < views.size(); ++v) {
        const ccBundleView& view = views[v];
        ViewBlock& b = n->views[v];
        b.V.setZero();
        b.W.setZero(p, 6);
        b.g.setZero();
        b.pivot =
            Eigen::Map<const RowMat3>(poses[v].m) * b.centroid + Eigen::Map<const Vec3>(poses[v].t);
        b.nOuter = 0;
        double outerRadius2[3];
        for (size_t j = 0; j < view.count; ++j) {
            const double w = weightOf(view, j);
            if (!(w > 0.0)) {
                continue;
            }
            Observation& o = (*obs)[k++];
            o.view = static_cast<int32_t>(v);
            o.sw = std::sqrt(w);
            const Vec3 K = transform(poses[v], view.points[j]);
            keepOutermost(j, (K(0) * K(0) + K(1) * K(1)) / (K(2) * K(2)), &b, outerRadius2);
            o.valid = model.projectWithDerivatives(K.data(), true, &d);
            if (!o.valid) {
                continue;  // counts a fixed penalty: no derivative
            }
            const Vec3 a = K - b.pivot;
            const double(*D)[3] = d.dCamera;
            // dK/dw = -[a]x, dK/dt = I.
            for (int r = 0; r < 2; ++r) {
                o.Jp[r][0] = o.sw * (D[r][2] * a(1) - D[r][1] * a(2));
                o.Jp[r][1] = o.sw * (D[r][0] * a(2) - D[r][2] * a(0));
                o.Jp[r][2] = o.sw * (D[r][1] * a(0) - D[r][0] * a(1));
                o.Jp[r][3] = o.sw * D[r][0];
                o.Jp[r][4] = o.sw * D[r][1];
                o.Jp[r][5] = o.sw * D[r][2];
                for (int c = 0; c < p; ++c) {
                    o.Jc[r][c] = o.sw * d.dParams[r][c];
                }
            }
            o.e[0] = o.sw * (d.pixel[0] - view.image[j].x);
            o.e[1] = o.sw * (d.pixel[1] - view.image[j].y);
            const Eigen::Map<const Eigen::Matrix<double, 2, 6, Eigen::RowMajor>> Jp(&o.Jp[0][0]);
            const Eigen::Map<const Eigen::Vector2d> e(o.e);
            b.V.noalias() += Jp.transpose() * Jp;
            b.g.noalias() += Jp.transpose() * e;
            // The intrinsic blocks by hand: at these sizes (p <= 12, rank 2) plain loops beat
            // the general matrix product.
            for (int r = 0; r < p; ++r) {
                const double a0 = o.Jc[0][r];
                const double a1 = o.Jc[1][r];
                for (int c = 0; c <= r; ++c) {
                    n->U(r, c) += a0 * o.Jc[0][c] + a1 * o.Jc[1][c];
                }
                for (int c = 0; c < 6; ++c) {
                    b.W(r, c) += a0 * o.Jp[0][c] + a1 * o.Jp[1][c];
                }
                n->g(r) += a0 * o.e[0] + a1 * o.e[1];
            }
        }
        b.D = dampingOf(b.V);
    }
    n->U.triangularView<Eigen::StrictlyUpper>() = n->U.transpose();
    if (p > 0) {
        n->D = dampingOf(n->U);
    }
}

// Weighted squared pixel error; observations without a valid pixel count the penalty. The lens
// model's inverse is checked at every observation without `outermost`, else at each view's
// outermost observations only: a lens model stops inverting at the edge of the field first, and
// the check costs an iterative inverse per point.
double evaluate(const ccCalib2FitModel& model, const std::vector<ccBundleView>& views,
                const std::vector<cmath_xform3Linear>& poses, const Normal* outermost) {
    double sum = 0.0;
    for (size_t v = 0; v < views.size(); ++v) {
        const ccBundleView& view = views[v];
        const ViewBlock* b = outermost != nullptr ? &outermost->views[v] : nullptr;
        for (size_t j = 0; j < view.count; ++j) {
            const double w = weightOf(view, j);
            if (!(w > 0.0)) {
                continue;
            }
            const bool check = b == nullptr ||
                               std::find(b->outer, b->outer + b->nOuter, j) != b->outer + b->nOuter;
            const Vec3 K = transform(poses[v], view.points[j]);
            double pixel[2];
            if (!model.project(K.data(), pixel, check)) {
                sum += w * kPenalty;
                continue;
            }
            const double ex = pixel[0] - view.image[j].x;
            const double ey = pixel[1] - view.image[j].y;
            sum += w * (ex * ex + ey * ey);
        }
    }
    return sum;
}

// The damped system at one lambda, factorised once for several right-hand sides: the pose
// blocks are eliminated (S = U* - sum W V*^-1 W').
class DampedSystem {
  public:
    explicit DampedSystem(size_t views) : Vinv_(views) {}

    bool factorise(const Normal& n, double lambda) {
        const int p = static_cast<int>(n.U.rows());
        MatC S = n.U;
        if (p > 0) {
            S.diagonal() += lambda * n.D;
        }
        for (size_t v = 0; v < n.views.size(); ++v) {
            const ViewBlock& b = n.views[v];
            Mat6 Vd = b.V;
            Vd.diagonal() += lambda * b.D;
            Eigen::LLT<Mat6> llt(Vd);
            if (llt.info() != Eigen::Success) {
                return false;
            }
            Vinv_[v] = llt.solve(Mat6::Identity());
            if (p > 0) {
                S.noalias() -= b.W * Vinv_[v] * b.W.transpose();
            }
        }
        if (p > 0) {
            ldlt_.compute(S);
            if (ldlt_.info() != Eigen::Success) {
                return false;
            }
        }
        return true;
    }

    // d = -(J'J + lambda D)^-1 g for the gradient (gc, gv).
    bool solve(const Normal& n, const VecC& gc, const std::vector<Vec6>& gv, VecC* dc,
               std::vector<Vec6>* dv) const {
        const int p = static_cast<int>(n.U.rows());
        dc->setZero(p);
        if (p > 0) {
            VecC r = -gc;
            for (size_t v = 0; v < n.views.size(); ++v) {
                r.noalias() += n.views[v].W * (Vinv_[v] * gv[v]);
            }
            *dc = ldlt_.solve(r);
        }
        for (size_t v = 0; v < n.views.size(); ++v) {
            Vec6 rhs = -gv[v];
            if (p > 0) {
                rhs.noalias() -= n.views[v].W.transpose() * (*dc);
            }
            (*dv)[v] = Vinv_[v] * rhs;
            if (!(*dv)[v].allFinite()) {
                return false;
            }
        }
        return dc->allFinite();
    }

  private:
    std::vector<Mat6> Vinv_;
    Eigen::LDLT<MatC> ldlt_;
};

// The state after a step (values + dc, poses moved by dv).
void applyStep(const ccCalib2FitModel& model, const std::vector<cmath_xform3Linear>& poses,
               const Normal& n, const VecC& dc, const std::vector<Vec6>& dv, double scale,
               ccCalib2FitModel* trialModel, std::vector<cmath_xform3Linear>* trialPoses) {
    double values[kMax];
    model.getValues(values);
    for (int c = 0; c < model.count(); ++c) {
        values[c] += scale * dc(c);
    }
    trialModel->setValues(values);
    for (size_t v = 0; v < poses.size(); ++v) {
        const Vec6 step = scale * dv[v];
        (*trialPoses)[v] = poses[v];
        cfApplyPoseIncrement(step.data(), n.views[v].pivot.data(), &(*trialPoses)[v]);
    }
}

// Geodesic acceleration (Transtrum and Sethna): the second directional derivative of the
// residuals along the step, r'' ~ (2/h) ((r(x + h d) - r(x)) / h - J d), gives the gradient
// J'r'' of the second-order correction a = -(J'J + lambda D)^-1 J'r''. In the curved, flat
// valleys of over-parametrised lens models (the sine-tangent coefficients) the plain step runs
// out of the valley and the damping then creeps along it; the corrected step d + a/2 follows it.
bool accelerationGradient(const ccCalib2FitModel& shifted,
                          const std::vector<cmath_xform3Linear>& shiftedPoses,
                          const std::vector<ccBundleView>& views,
                          const std::vector<Observation>& obs, const VecC& dc,
                          const std::vector<Vec6>& dv, double h, VecC* gc, std::vector<Vec6>* gv) {
    const int p = shifted.count();
    gc->setZero(p);
    for (Vec6& g : *gv) {
        g.setZero();
    }
    size_t k = 0;
    for (size_t v = 0; v < views.size(); ++v) {
        const ccBundleView& view = views[v];
        for (size_t j = 0; j < view.count; ++j) {
            if (!(weightOf(view, j) > 0.0)) {
                continue;
            }
            const Observation& o = obs[k++];
            if (!o.valid) {
                continue;
            }
            const Vec3 K = transform(shiftedPoses[v], view.points[j]);
            double pixel[2];
            if (!shifted.project(K.data(), pixel, false)) {
                return false;
            }
            const Eigen::Map<const Eigen::Matrix<double, 2, 6, Eigen::RowMajor>> Jp(&o.Jp[0][0]);
            Eigen::Vector2d Jd = Jp * dv[v];
            for (int c = 0; c < p; ++c) {
                Jd(0) += o.Jc[0][c] * dc(c);
                Jd(1) += o.Jc[1][c] * dc(c);
            }
            const Eigen::Vector2d eh(o.sw * (pixel[0] - view.image[j].x),
                                     o.sw * (pixel[1] - view.image[j].y));
            const Eigen::Vector2d rpp =
                (2.0 / h) * ((eh - Eigen::Map<const Eigen::Vector2d>(o.e)) / h - Jd);
            (*gv)[v].noalias() += Jp.transpose() * rpp;
            for (int c = 0; c < p; ++c) {
                (*gc)(c) += o.Jc[0][c] * rpp(0) + o.Jc[1][c] * rpp(1);
            }
        }
    }
    return gc->allFinite();
}

double dampedNorm(const Normal& n, const VecC& dc, const std::vector<Vec6>& dv) {
    double sum = 0.0;
    if (dc.size() > 0) {
        sum += dc.cwiseAbs2().dot(n.D);
    }
    for (size_t v = 0; v < dv.size(); ++v) {
        sum += dv[v].cwiseAbs2().dot(n.views[v].D);
    }
    return std::sqrt(sum);
}

}  // namespace

ccBundleResult cfBundleAdjust(ccCalib2FitModel& model, const std::vector<ccBundleView>& views,
                              std::vector<cmath_xform3Linear>& poses, int32_t maxIterations,
                              double initialDamping) {
    if (views.size() != poses.size()) {
        throw ccInvariantFailure(L"views.size() != poses.size()");
    }
    ccBundleResult result;
    const int p = model.count();
    Normal normal;
    normal.views.resize(views.size());
    double weightSum = 0.0;
    for (size_t v = 0; v < views.size(); ++v) {
        double viewWeight = 0.0;
        Vec3 sum = Vec3::Zero();
        for (size_t j = 0; j < views[v].count; ++j) {
            const double w = weightOf(views[v], j);
            if (w > 0.0) {
                viewWeight += w;
                const cmath_vect3& P = views[v].points[j];
                sum += w * Vec3(P.x, P.y, P.z);
            }
        }
        normal.views[v].centroid = viewWeight > 0.0 ? Vec3(sum / viewWeight) : Vec3::Zero();
        weightSum += viewWeight;
    }
    if (!(weightSum > 0.0)) {
        return result;
    }

    size_t observations = 0;
    for (const ccBundleView& view : views) {
        for (size_t j = 0; j < view.count; ++j) {
            observations += weightOf(view, j) > 0.0 ? 1 : 0;
        }
    }
    std::vector<Observation> obs(observations);

    double cost = evaluate(model, views, poses, nullptr);
    result.initialRms = std::sqrt(cost / weightSum);
    double lambda = initialDamping;  // relative to the diagonal
    double nu = 2.0;
    constexpr double kProbe = 0.1;          // the geodesic probe step, a fraction of the step
    constexpr double kAcceleration = 0.75;  // largest accepted |a| / |d| (damped norms), / 2

    DampedSystem system(views.size());
    VecC dc;
    VecC ac;
    VecC gac;
    std::vector<Vec6> dv(views.size());
    std::vector<Vec6> av(views.size());
    std::vector<Vec6> gav(views.size());
    std::vector<Vec6> gv(views.size());
    std::vector<Vec6> total(views.size());
    std::vector<cmath_xform3Linear> trialPoses(poses.size());
    ccCalib2FitModel trial = model;
    bool curved = false;

    for (; result.iterations < maxIterations; ++result.iterations) {
        // A stop request ends the calibration with its status.
        cfThrowExceptionOnFailure(csys_attention_check());
        cfProgressReportWork(1.0);  // one linearisation of every observation
        linearise(model, views, poses, &obs, &normal);
        for (size_t v = 0; v < views.size(); ++v) {
            gv[v] = normal.views[v].g;
        }
        bool accepted = false;
        bool converged = false;
        while (!accepted) {
            double trialCost = HUGE_VAL;
            double predicted = 0.0;
            if (system.factorise(normal, lambda) && system.solve(normal, normal.g, gv, &dc, &dv)) {
                if (p > 0) {
                    predicted += dc.dot(lambda * normal.D.cwiseProduct(dc) - normal.g);
                }
                for (size_t v = 0; v < views.size(); ++v) {
                    predicted += dv[v].dot(lambda * normal.views[v].D.cwiseProduct(dv[v]) - gv[v]);
                }
                // The second-order correction, while the cost is visibly curved along the
                // steps (a refused step or a poor gain ratio), and only when it is small
                // against the step; a nearly quadratic problem does without its extra pass.
                bool useAcceleration = false;
                if (curved) {
                    applyStep(model, poses, normal, dc, dv, kProbe, &trial, &trialPoses);
                    useAcceleration = accelerationGradient(trial, trialPoses, views, obs, dc, dv,
                                                           kProbe, &gac, &gav) &&
                                      system.solve(normal, gac, gav, &ac, &av) &&
                                      2.0 * dampedNorm(normal, ac, av) <=
                                          kAcceleration * dampedNorm(normal, dc, dv);
                }
                VecC stepC = dc;
                for (size_t v = 0; v < views.size(); ++v) {
                    total[v] = dv[v];
                }
                if (useAcceleration) {
                    stepC += 0.5 * ac;
                    for (size_t v = 0; v < views.size(); ++v) {
                        total[v] += 0.5 * av[v];
                    }
                }
                applyStep(model, poses, normal, stepC, total, 1.0, &trial, &trialPoses);
                trialCost = evaluate(trial, views, trialPoses, &normal);
            }
            if (trialCost < cost && std::isfinite(trialCost)) {
                const double rho = predicted > 0.0 ? (cost - trialCost) / predicted : 0.0;
                curved = rho < 0.5;
                lambda *= rho > 0.5 ? 0.1 : std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
                nu = 2.0;
                // Converged: no relative progress worth another step (the convergence is
                // quadratic by then); an exact fit (RMS below 1e-10 px, where the cost is
                // rounding noise); or progress that is statistically void, a step that gains
                // less than a fifth of the mean squared residual. The last ends the creep along
                // the flat, curved valleys of over-parametrised lens models (the sine-tangent
                // coefficients over a moderate field of view), where the data hold the
                // calibration's mapping but not its individual coefficients.
                const double residuals = 2.0 * static_cast<double>(observations);
                converged = cost - trialCost <= 1e-12 * cost || trialCost <= 1e-20 * weightSum ||
                            cost - trialCost <= 0.2 * trialCost / residuals;
                model = trial;
                poses.swap(trialPoses);
                cost = trialCost;
                accepted = true;
            } else {
                curved = true;
                lambda *= nu;
                nu *= 2.0;
                if (nu > 1e3) {  // ten refusals in a row: no better calibration nearby
                    converged = true;
                    break;
                }
            }
        }
        if (converged) {
            ++result.iterations;
            break;
        }
    }
    result.finalRms = std::sqrt(cost / weightSum);
    return result;
}
