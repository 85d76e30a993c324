// The warnings that read a parameter covariance: focal lengths known only roughly, directions the
// data barely fix, and views that alone fix a parameter.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ccal/calibration_uncertainty.h"
#include "platform/base/exception.h"

namespace {

using Kind = ccCalibrationWarningKind;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A variance growth this large means the parameter is not determined without the view.
constexpr double kUndeterminedGrowth = 1e6;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string percent(double fraction) {
    return number(100.0 * fraction) + " %";
}

// The camera a direction is mostly about: that of its largest component with one.
std::optional<size_t> cameraOf(const ccParameterCovariance& c, const ccParameterDirection& d) {
    for (const ccParameterComponent& component : d.components) {
        for (const ccParameterBlock& b : c.blocks) {
            if (b.kind != ccParameterBlockKind::eRelativeCameraPose && component.index >= b.start &&
                component.index < b.start + b.size() && b.camera) {
                return b.camera;
            }
        }
    }
    return std::nullopt;
}

std::string componentList(const ccParameterDirection& d) {
    std::string list;
    for (const ccParameterComponent& component : d.components) {
        list += (list.empty() ? "" : ", ") + component.name + " (" + number(component.weight) + ")";
    }
    return list;
}

void appendFocalWarnings(const ccParameterCovariance& c, const ccUncertaintyWarningSettings& s,
                         std::vector<ccCalibrationWarning>& out) {
    for (const ccParameterBlock& b : c.blocks) {
        if (b.kind != ccParameterBlockKind::eIntrinsics) {
            continue;
        }
        for (size_t k = 0; k < b.size(); ++k) {
            const std::string& name = b.names[k];
            if (name != "f" && name != "fx" && name != "fy") {
                continue;
            }
            const double value = c.parameters[b.start + k];
            const double sigma = c.standardDeviation(b.start + k);
            const double relative = sigma / std::abs(value);
            if (relative > s.maxRelativeFocalSigma) {
                out.push_back({Kind::eRelativeUncertainty, b.camera, std::nullopt, relative,
                               s.maxRelativeFocalSigma,
                               c.parameterName(b.start + k) + " = " + number(value) + " +- " +
                                   number(sigma) + " px (" + percent(relative) + ", above " +
                                   percent(s.maxRelativeFocalSigma) + "): " + s.focalAdvice});
            }
        }
    }
}

void appendDirectionWarnings(const ccParameterCovariance& c, const ccUncertaintyWarningSettings& s,
                             std::vector<ccCalibrationWarning>& out) {
    for (const ccParameterDirection& d : c.unidentifiable) {
        out.push_back({Kind::eWeakDirection, cameraOf(c, d), std::nullopt, d.relativeSingularValue,
                       s.weakDirectionRatio,
                       "the data do not determine the combination of " + componentList(d) +
                           ": its covariance is left out (a pseudo-inverse)"});
    }
    for (const ccParameterDirection& d : c.weakest) {
        if (d.relativeSingularValue < s.weakDirectionRatio) {
            out.push_back({Kind::eWeakDirection, cameraOf(c, d), std::nullopt,
                           d.relativeSingularValue, s.weakDirectionRatio,
                           "the data barely fix the combination of " + componentList(d) +
                               " (relative singular value " + number(d.relativeSingularValue) +
                               "): the parameters trade against each other"});
        }
    }
}

// A reduction of M's eigenvalues below this (M's eigenvalues lie in [0, 1]) means that the view
// alone fixes a direction: without it the direction is not determined.
constexpr double kLostDirection = 1e-12;

// Leaving view v out. Its rows J_v = [J_s | J_p] touch shared parameters s and parameters p that
// no other view sees (its plate pose when no other camera sees it), which leave with it. With
// U the projector onto the complement of the columns of J_p, the view's information on the
// other parameters is B^T B with B = U J_s, and by the Woodbury identity on the covariance
// S = Sigma / s^2 = (J^T J)^+ (B's rows lie in the row space of J, where S is an inverse):
//     S_-v = S + S B^T M^-1 B S,   M = I - B S_ss B^T,
// so the variance of parameter i grows by (B S_si)^T M^-1 (B S_si). Only the view's own columns
// enter: the cost is that of the view, not of the problem.
void appendViewWarnings(const ccResidualJacobian& problem, const ccParameterCovariance& c,
                        const ccUncertaintyWarningSettings& s,
                        std::vector<ccCalibrationWarning>& out) {
    if (problem.rowViews.empty() || problem.views.size() < 2) {
        return;
    }
    const size_t n = problem.cols;
    const size_t nViews = problem.views.size();
    // Every view's rows, and the number of views that touch each column.
    std::vector<std::vector<size_t>> rowsOf(nViews);
    std::vector<size_t> viewsOfColumn(n, 0);
    std::vector<size_t> lastView(n, nViews);
    for (size_t r = 0; r < problem.rows; ++r) {
        const size_t v = problem.rowViews[r];
        rowsOf[v].push_back(r);
        const double* row = problem.jacobian.data() + r * n;
        for (size_t k = 0; k < n; ++k) {
            if (row[k] != 0.0 && lastView[k] != v) {
                lastView[k] = v;
                ++viewsOfColumn[k];
            }
        }
    }
    // The parameters watched: the intrinsics, or the camera poses when the intrinsics were given.
    const bool hasIntrinsics = c.findBlock(ccParameterBlockKind::eIntrinsics) != nullptr;
    std::vector<size_t> watched;
    for (const ccParameterBlock& b : c.blocks) {
        if (b.kind == (hasIntrinsics ? ccParameterBlockKind::eIntrinsics
                                     : ccParameterBlockKind::eCameraPose)) {
            for (size_t k = 0; k < b.size(); ++k) {
                watched.push_back(b.start + k);
            }
        }
    }
    const double s2 = c.residualVariance;
    const auto S = [&](size_t i, size_t j) { return c.covariance[i * n + j] / s2; };

    for (size_t v = 0; v < nViews; ++v) {
        const std::vector<size_t>& rows = rowsOf[v];
        std::vector<size_t> shared, own;
        for (size_t k = 0; k < n; ++k) {
            bool touched = false;
            for (size_t r : rows) {
                if (problem.jacobian[r * n + k] != 0.0) {
                    touched = true;
                    break;
                }
            }
            if (touched) {
                (viewsOfColumn[k] == 1 ? own : shared).push_back(k);
            }
        }
        const Eigen::Index R = static_cast<Eigen::Index>(rows.size());
        const Eigen::Index ns = static_cast<Eigen::Index>(shared.size());
        const Eigen::Index np = static_cast<Eigen::Index>(own.size());
        Eigen::MatrixXd Js(R, ns), Jp(R, np);
        for (Eigen::Index r = 0; r < R; ++r) {
            const double* row = problem.jacobian.data() + rows[static_cast<size_t>(r)] * n;
            for (Eigen::Index k = 0; k < ns; ++k) {
                Js(r, k) = row[shared[static_cast<size_t>(k)]];
            }
            for (Eigen::Index k = 0; k < np; ++k) {
                Jp(r, k) = row[own[static_cast<size_t>(k)]];
            }
        }
        Eigen::MatrixXd B = Js;
        if (np > 0) {
            const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(Jp);
            const Eigen::MatrixXd Q =
                (qr.householderQ() * Eigen::MatrixXd::Identity(R, R)).leftCols(qr.rank());
            B -= Q * (Q.transpose() * Js);
        }
        // B = Q_B R_B (thin): M acts as I outside the span of Q_B, and as
        // I - R_B S_ss R_B^T inside it, where B S_si has coordinates R_B S_si.
        const Eigen::HouseholderQR<Eigen::MatrixXd> qrB(B);
        const Eigen::Index k = std::min(R, ns);
        const Eigen::MatrixXd RB = qrB.matrixQR().topRows(k).triangularView<Eigen::Upper>();
        Eigen::MatrixXd Sss(ns, ns);
        for (Eigen::Index a = 0; a < ns; ++a) {
            for (Eigen::Index b = 0; b < ns; ++b) {
                Sss(a, b) = S(shared[static_cast<size_t>(a)], shared[static_cast<size_t>(b)]);
            }
        }
        const Eigen::MatrixXd M = Eigen::MatrixXd::Identity(k, k) - RB * Sss * RB.transpose();
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(M);
        const Eigen::VectorXd inverse = eigen.eigenvalues().cwiseMax(kLostDirection).cwiseInverse();
        double worst = 0.0;
        size_t worstParameter = 0;
        for (size_t i : watched) {
            if (std::find(own.begin(), own.end(), i) != own.end() || !(S(i, i) > 0.0)) {
                continue;  // leaves with the view, or not determined at all
            }
            Eigen::VectorXd Ssi(ns);
            for (Eigen::Index a = 0; a < ns; ++a) {
                Ssi[a] = S(shared[static_cast<size_t>(a)], i);
            }
            const Eigen::VectorXd projected = eigen.eigenvectors().transpose() * (RB * Ssi);
            const double increase = projected.cwiseAbs2().dot(inverse);
            const double growth = 1.0 + increase / S(i, i);
            if (growth > worst) {
                worst = growth;
                worstParameter = i;
            }
        }
        if (worst > s.viewVarianceGrowth) {
            const ccCovarianceView& view = problem.views[v];
            std::string where = view.camera ? "camera " + std::to_string(*view.camera) : "a view";
            if (view.platePose) {
                where += std::string(view.platePose->arbitrary ? ", arbitrary" : ", Z-rotation") +
                         " plate pose " + std::to_string(view.platePose->index);
            }
            const std::string name = c.parameterName(worstParameter);
            const std::string effect =
                worst > kUndeterminedGrowth
                    ? "without it " + name + " is not determined"
                    : "leaving it out multiplies the variance of " + name + " by " + number(worst);
            out.push_back({Kind::eSingleViewFixesParameter, view.camera, view.platePose,
                           std::min(worst, kUndeterminedGrowth), s.viewVarianceGrowth,
                           where + ": " + effect +
                               "; one view is all that fixes it, so an error in that view goes "
                               "unchecked"});
        }
    }
}

}  // namespace

std::vector<ccCalibrationWarning> cfUncertaintyWarnings(
    const ccResidualJacobian& problem, const ccParameterCovariance& covariance,
    const ccUncertaintyWarningSettings& settings) {
    std::vector<ccCalibrationWarning> out;
    if (!covariance.available) {
        return out;
    }
    if (covariance.parameterCount != problem.cols ||
        covariance.residualCount != problem.residualCount.value_or(problem.rows)) {
        throw ccInvariantFailure(L"the covariance is not of this problem");
    }
    out = cfCovarianceWarnings(covariance, settings);
    appendViewWarnings(problem, covariance, settings, out);
    return out;
}

std::vector<ccCalibrationWarning> cfCovarianceWarnings(
    const ccParameterCovariance& covariance, const ccUncertaintyWarningSettings& settings) {
    std::vector<ccCalibrationWarning> out;
    if (covariance.available) {
        appendFocalWarnings(covariance, settings, out);
        appendDirectionWarnings(covariance, settings, out);
    }
    return out;
}
