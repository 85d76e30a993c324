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
                                   percent(s.maxRelativeFocalSigma) +
                                   "): the views fix the focal length only roughly; add views "
                                   "tilted towards the camera"});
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

// The diagonal of H^-1 with eigenvalues floored at floor (a direction not determined gets the
// variance of one barely determined, not an infinite one).
Eigen::VectorXd flooredInverseDiagonal(const Eigen::MatrixXd& H, double floor) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(H);
    const Eigen::VectorXd inverse = eigen.eigenvalues().cwiseMax(floor).cwiseInverse();
    return (eigen.eigenvectors().array().square().rowwise() * inverse.transpose().array())
        .rowwise()
        .sum();
}

void appendViewWarnings(const ccResidualJacobian& problem, const ccParameterCovariance& c,
                        const ccCovarianceSettings& decomposition,
                        const ccUncertaintyWarningSettings& s,
                        std::vector<ccCalibrationWarning>& out) {
    if (problem.rowViews.empty() || problem.views.size() < 2) {
        return;
    }
    const Eigen::Index m = static_cast<Eigen::Index>(problem.rows);
    const Eigen::Index n = static_cast<Eigen::Index>(problem.cols);
    const Eigen::Map<const RowMatrix> J0(problem.jacobian.data(), m, n);
    Eigen::VectorXd scale = J0.colwise().norm().transpose();
    for (Eigen::Index k = 0; k < n; ++k) {
        scale[k] = scale[k] > 0.0 ? scale[k] : 1.0;
    }
    const Eigen::MatrixXd J = J0 * scale.cwiseInverse().asDiagonal();
    const Eigen::MatrixXd H = J.transpose() * J;
    const double t = decomposition.relativeSingularValueThreshold;
    const double floor = t * t * H.diagonal().maxCoeff();
    const Eigen::VectorXd full = flooredInverseDiagonal(H, floor);

    // The parameters watched: the intrinsics, or the camera poses when the intrinsics were given.
    const bool hasIntrinsics = c.findBlock(ccParameterBlockKind::eIntrinsics) != nullptr;
    std::vector<bool> watched(static_cast<size_t>(n), false);
    for (const ccParameterBlock& b : c.blocks) {
        if (b.kind == (hasIntrinsics ? ccParameterBlockKind::eIntrinsics
                                     : ccParameterBlockKind::eCameraPose)) {
            std::fill(watched.begin() + static_cast<long>(b.start),
                      watched.begin() + static_cast<long>(b.start + b.size()), true);
        }
    }

    for (size_t v = 0; v < problem.views.size(); ++v) {
        // The view's rows, and the parameters that no other view sees (its plate pose when no
        // other camera sees that pose): they leave with the view.
        std::vector<Eigen::Index> rows;
        Eigen::VectorXd elsewhere = Eigen::VectorXd::Zero(n);
        for (Eigen::Index r = 0; r < m; ++r) {
            if (problem.rowViews[static_cast<size_t>(r)] == v) {
                rows.push_back(r);
            } else {
                elsewhere += J.row(r).transpose().cwiseAbs2();
            }
        }
        std::vector<Eigen::Index> kept;
        for (Eigen::Index k = 0; k < n; ++k) {
            if (elsewhere[k] > 0.0) {
                kept.push_back(k);
            }
        }
        const Eigen::Index K = static_cast<Eigen::Index>(kept.size());
        Eigen::MatrixXd Jv(static_cast<Eigen::Index>(rows.size()), K);
        Eigen::MatrixXd Hk(K, K);
        for (Eigen::Index a = 0; a < K; ++a) {
            for (size_t r = 0; r < rows.size(); ++r) {
                Jv(static_cast<Eigen::Index>(r), a) = J(rows[r], kept[static_cast<size_t>(a)]);
            }
            for (Eigen::Index b = 0; b < K; ++b) {
                Hk(a, b) = H(kept[static_cast<size_t>(a)], kept[static_cast<size_t>(b)]);
            }
        }
        const Eigen::VectorXd without = flooredInverseDiagonal(Hk - Jv.transpose() * Jv, floor);
        double worst = 0.0;
        Eigen::Index worstParameter = -1;
        for (Eigen::Index a = 0; a < K; ++a) {
            const Eigen::Index k = kept[static_cast<size_t>(a)];
            if (!watched[static_cast<size_t>(k)]) {
                continue;
            }
            const double growth = without[a] / full[k];
            if (growth > worst) {
                worst = growth;
                worstParameter = k;
            }
        }
        if (worst > s.viewVarianceGrowth) {
            const ccCovarianceView& view = problem.views[v];
            std::string where = view.camera ? "camera " + std::to_string(*view.camera) : "a view";
            if (view.platePose) {
                where += std::string(view.platePose->arbitrary ? ", arbitrary" : ", Z-rotation") +
                         " plate pose " + std::to_string(view.platePose->index);
            }
            const std::string name = c.parameterName(static_cast<size_t>(worstParameter));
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
    if (covariance.parameterCount != problem.cols || covariance.residualCount != problem.rows) {
        throw ccInvariantFailure(L"the covariance is not of this problem");
    }
    appendFocalWarnings(covariance, settings, out);
    appendDirectionWarnings(covariance, settings, out);
    appendViewWarnings(problem, covariance, settings.decomposition, settings, out);
    return out;
}
