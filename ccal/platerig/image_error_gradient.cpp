/*
 * Computes the objective and its exact gradient in one pass over the selected observations, for
 * either the image error or the ray error. Each observation is posed through plate and camera, its
 * derivative terms are gathered for the camera block and then the plate block, and its weighted
 * residual turns them into additions to y. The ray error also needs a closing pass over the
 * cameras, because its scale factors are applied to per-camera sums. The solver-facing entry point
 * unpacks a rig from x and chooses between this route and finite differences.
 */
#include "ccal/platerig/image_error_gradient.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "ccal/platerig/image_error_differences.h"
#include "ccal/platerig/pose_terms.h"
#include "ccal/singlecam/gauss_newton_terms.h"
#include "platform/base/attention.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"

namespace {

// Observations closer than this to the camera's focal plane carry no usable image point.
constexpr double kMinDepth = 1e-15;

}  // namespace

int32_t cfPlateRigImageErrorGradient(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                     const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                     const ccPlateRigSelection& selection, ccNMMatrix& y,
                                     double& objective, ccPlateRigObjective cost) {
    const int32_t attention = csys_attention_check();
    if (attention < 0) {
        return attention;
    }
    if (y.rows() != layout.n || y.cols() != 1) {
        throw ccInvariantFailure(L"y does not have the layout's length");
    }
    const bool ray = cost == ccPlateRigObjective::eRayError;
    // The closing loop writes scale entries at b + 2 and b + 3, which a camera block without
    // intrinsics does not have.
    if (ray && !layout.freeIntrinsics) {
        throw ccInvariantFailure(L"the ray error needs free intrinsics");
    }
    y.fill(0.0);
    const size_t nCameras = static_cast<size_t>(layout.nCameras);
    std::vector<ccRotationDerivatives> cameras;
    cameras.reserve(nCameras);
    for (const cc3QuaternionXform& pose : rig.cameras) {
        cameras.emplace_back(pose);
    }
    ccGaussNewtonObservation terms;
    terms.rayObjective(ray);
    double E = 0.0;
    // The ray error's sums w e_x^2 and w e_y^2 per camera: the 1 / s^2 factors' share of the
    // gradient.
    std::vector<ccVector<2>> squares(ray ? nCameras : 0, ccVector<2>(0.0, 0.0));
    cfVisitPlateRig(
        zViews, aViews, nCameras, selection,
        [&](size_t i, const ccPlateRef& plate, const ccPlateRigObservations& obs) {
            const ccPhysicalAtZEquals1FromImageParams& model = rig.models[i];
            const ccRotationDerivatives& camera = cameras[i];
            const ccVector<3>& t = rig.cameras[i].translation();
            const ccCameraBlockOffsets block{layout.cameraBlock(static_cast<long>(i)),
                                             layout.uniformScale, layout.hasCentre,
                                             layout.coefficients, layout.freeIntrinsics};
            // Plate -> world, P_w = M P + T, and the plate's own parameters.
            ccMatrix<3> M;
            ccVector<3> T;
            // A block of -1 means that the plate has no parameters of that kind. Z-rotation plate
            // 0 keeps both at -1, so its observations contribute camera terms only.
            long zBlock = -1;
            double theta = 0.0;
            if (plate.zRotation) {
                const cc3ZRotationXform& pose = rig.zPoses[plate.index];
                M = pose.matrix();
                T = pose.translation();
                if (plate.index > 0) {
                    zBlock = layout.zBlock(static_cast<long>(plate.index));
                    theta = pose.angle();
                }
            }
            // For a Z-rotation plate this is a placeholder that is never read; the conditional
            // also keeps plate.index, which then counts Z plates, from indexing aPoses.
            const ccRotationDerivatives arbitrary(plate.zRotation ? cc3QuaternionXform()
                                                                  : rig.aPoses[plate.index]);
            if (!plate.zRotation) {
                M = arbitrary.R;
                T = rig.aPoses[plate.index].translation();
            }
            const long aBlock =
                plate.zRotation ? -1 : layout.aBlock(static_cast<long>(plate.index));
            for (size_t j = 0; j < obs.size; ++j) {
                const ccal_crspPair2D3DWeighted& o = obs.begin[j];
                const ccVector<3> P(o.phys_x, o.phys_y, o.phys_z);
                const ccVector<2> u(o.image_x, o.image_y);
                const ccVector<3> Pw = M * P + T;
                const ccVector<3> K = camera.R * Pw + t;
                // Finite terms added later leave E infinite, so one such observation decides the
                // objective, while y still collects the gradient of the others.
                if (std::fabs(K.z()) <= kMinDepth && ray) {
                    E = std::numeric_limits<double>::infinity();
                    continue;
                }
                // The error still counts here although the gradient skips it. A depth of 1e-16
                // with K.x() = 0.1 gives a quotient of 1e15, whereas a depth of exactly 0 uses (0,
                // 0).
                if (std::fabs(K.z()) <= kMinDepth) {
                    ccVector<2> projected(0.0, 0.0);
                    if (K.z() != 0.0) {
                        projected = model.invWarpPoint(ccVector<2>(K.x() / K.z(), K.y() / K.z()));
                    }
                    E += o.weight * (u - projected).squaredLength();
                    continue;
                }
                // The start call must come first for every observation, since terms is reused and
                // the camera and plate terms build on K. The image route also needs the model, and
                // imagePoint() is read from it further down.
                if (ray) {
                    terms.start(K);
                } else {
                    terms.startImage(K, model);
                }
                terms.addCamera(model, block, u, Pw, camera);
                if (zBlock >= 0) {
                    terms.addZRotationPlate(zBlock, theta, P, camera.R);
                } else if (aBlock >= 0) {
                    terms.addArbitraryPlate(aBlock, arbitrary, P, camera.R);
                }
                if (ray) {
                    // The residual here is observed minus projected, while the image route uses
                    // projected minus observed. Squaring hides the sign in the objective, but y is
                    // linear in e, so flipping either one would reverse its share of the gradient.
                    const ccVector<2> e =
                        model.warpPoint(u) - ccVector<2>(K.x() / K.z(), K.y() / K.z());
                    // The ray error leaves E alone here and keeps the axes apart, because each is
                    // divided by its own squared scale later. Weight 2 and e = (0.3, 0.4) add
                    // (0.18, 0.32).
                    squares[i] += o.weight * ccVector<2>(e.x() * e.x(), e.y() * e.y());
                    terms.addImageGradient(o.weight, e, y);
                    continue;
                }
                const ccVector<2> e = terms.imagePoint() - u;
                E += o.weight * e.squaredLength();
                terms.addImageGradient(o.weight, e, y);
            }
        });
    if (!ray) {
        objective = 2.0 * E;
        return CSYS_STATUS_OK;
    }
    // d(1 / s^2) / ds = -2 / s^3; the uniform scale moves both axes' scales.
    double* out = y.data();
    // Adds to scale entries that already hold the residuals' share, hence the subtraction in
    // place. With sums (0.18, 0.32) and both scales 2, E grows by 0.045 + 0.08 = 0.125; a uniform
    // scale entry changes by -0.125, separate ones by -0.045 and -0.08. Scales must be non-zero. A
    // camera that was not visited has zero sums and changes nothing.
    for (size_t i = 0; i < nCameras; ++i) {
        const ccPair<double>& s = rig.models[i].cameraScale();
        const double sx = s.first();
        const double sy = s.second();
        const ccVector<2>& q = squares[i];
        E += q.x() / (sx * sx) + q.y() / (sy * sy);
        const long b = layout.cameraBlock(static_cast<long>(i));
        if (layout.uniformScale) {
            out[b + 2] -= 2.0 * (q.x() / (sx * sx * sx) + q.y() / (sy * sy * sy));
        } else {
            out[b + 2] -= 2.0 * q.x() / (sx * sx * sx);
            out[b + 3] -= 2.0 * q.y() / (sy * sy * sy);
        }
    }
    objective = E;
    return CSYS_STATUS_OK;
}

int32_t cfPlateRigImageErrorEvaluation(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                       const std::vector<long>& cameraUnitValIndices,
                                       const std::vector<long>& arbitraryUnitValIndices,
                                       const std::vector<double>& heights,
                                       const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                       const ccPlateRigSelection& selection,
                                       bool centralDifferences, ccNMMatrix& y,
                                       std::optional<double>& objective) {
    // Cleared before anything can fail, so a value left from an earlier call cannot pass for this
    // one's objective.
    objective.reset();
    // This route writes through the raw pointer, so y must already hold layout.n values.
    if (centralDifferences) {
        return cfPlateRigImageErrorDifferences(layout, x, cameraUnitValIndices,
                                               arbitraryUnitValIndices, heights, zViews, aViews,
                                               selection, y.data());
    }
    // The gradient derives plate matrices from the poses itself, so storing them in this
    // short-lived rig would be wasted work.
    const ccPlateRig rig(layout, x, cameraUnitValIndices, arbitraryUnitValIndices, heights,
                         ccPlateMatrices::eOnDemand);
    double E = 0.0;
    const int32_t status =
        cfPlateRigImageErrorGradient(layout, rig, zViews, aViews, selection, y, E);
    // A negative status leaves E at its initial 0.0, which must not be reported as a perfect fit.
    if (status >= 0) {
        objective = E;
    }
    return status;
}
