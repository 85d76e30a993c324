#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ccal/platerig/plate_rig.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/base/nm_matrix.h"

// The image-error evaluation of a plate-rig problem, from exact derivatives:
// y (n x 1, the layout's n) is twice the gradient of the weighted squared image error
//     E = sum w |u - invWarpPoint(q)|^2,   q = (Kx / Kz, Ky / Kz),  K = Rc (M P + T) + tc,
// over the selected observations, the limit of the central differences
// (cfPlateRigImageErrorDifferences) without their truncation and rounding. Each observation's
// image point is differentiated exactly (ccGaussNewtonObservation::startImage: the distortion map
// in closed form, its inverse implicitly, then the inverse of the linear part), and the chain goes
// on through the camera pose and the plate pose (a Z-rotation plate's half-angle tangent and
// translation, an arbitrary plate's quaternion variables and translation; Z-rotation plate 0 is
// the world frame and has none). The entries of the cameras and plates not visited are exactly
// 0.0; for a selection the entries are those of the differences over the same observations.
// With fixed intrinsics (ccPlateRigLayout::poseOnly) y holds the pose entries alone, and every
// camera is projected through its own model in rig.models: the cameras may differ in their
// distortion models, which a layout with free intrinsics shares between them.
//
// Returns 2 E, the objective whose gradient y is. An observation within 1e-15 of its camera's
// focal plane adds its error to E (u against (0, 0) at depth 0, as cfPlateRigImageError counts
// it: not finite nearby, so a step there is refused) and nothing to y. The rig's plate matrices
// are not read (a rig with ccPlateMatrices::eOnDemand serves). Polls csys_attention_check first
// and returns its negative status (y and objective untouched); otherwise CSYS_STATUS_OK. A y of
// another size: ccInvariantFailure; kernel failures raised.
//
// With ccPlateRigObjective::eRayError (free intrinsics only) the cost is instead the ray error
// in pixel units, one cost for every entry,
//     E = sum w (e_x^2 / s_x^2 + e_y^2 / s_y^2),   e = warpPoint(u) - q,
// s the camera model's cameraScale (the Z = 1 error divided by the scale that takes image units
// to Z = 1), y its exact gradient (ccGaussNewtonObservation::rayObjective, and the derivative of
// the 1 / s^2 factors), and the objective returned E itself. An observation within 1e-15 of its
// camera's focal plane makes E infinite (a step there is refused) and adds nothing to y.
enum class ccPlateRigObjective { eImageError, eRayError };
int32_t cfPlateRigImageErrorGradient(const ccPlateRigLayout& layout, const ccPlateRig& rig,
                                     const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                     const ccPlateRigSelection& selection, ccNMMatrix& y,
                                     double& objective,
                                     ccPlateRigObjective cost = ccPlateRigObjective::eImageError);

// The image-error evaluation of a solver at x, for the rig unpacked under the unit-value indices
// and heights: exact (cfPlateRigImageErrorGradient; objective set to 2 E on success), or, with
// centralDifferences, the reference cfPlateRigImageErrorDifferences (objective left empty: its y
// is a difference quotient, not the gradient of an objective).
int32_t cfPlateRigImageErrorEvaluation(const ccPlateRigLayout& layout, const ccNMMatrix& x,
                                       const std::vector<long>& cameraUnitValIndices,
                                       const std::vector<long>& arbitraryUnitValIndices,
                                       const std::vector<double>& heights,
                                       const ccPlateRigViews& zViews, const ccPlateRigViews& aViews,
                                       const ccPlateRigSelection& selection,
                                       bool centralDifferences, ccNMMatrix& y,
                                       std::optional<double>& objective);
