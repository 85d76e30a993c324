#pragma once

#include <cstddef>
#include <vector>

#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/plate_rig_views.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"
#include "platform/kernel/point_ray.h"

// The pose side of a plate-rig evaluation: one point-ray accumulator per camera and per plate,
// the walk over the selected observations that feeds them, and the pose derivatives they give.

// A plate of the problem: Z-rotation plate `index` (0 is the world frame) or arbitrary plate
// `index`.
struct ccPlateRef {
    bool zRotation = true;
    size_t index = 0;
};

// Visits every selected (camera, plate) list: visit(i, plate, observations), the Z-rotation
// plates with the cameras inside, then the arbitrary plates (an accumulator sees its cameras or
// plates in the same order either way).
template <class Visit>
void cfVisitPlateRig(const ccPlateRigViews& zViews, const ccPlateRigViews& aViews, size_t nCameras,
                     const ccPlateRigSelection& selection, Visit&& visit) {
    const auto visitPlates = [&](const ccPlateRigViews& views, bool zRotation) {
        for (size_t k = 0; k < views.size(); ++k) {
            const long p = static_cast<long>(k);
            if (!(zRotation ? selection.visitsZPlate(p) : selection.visitsAPlate(p))) {
                continue;
            }
            for (size_t i = 0; i < nCameras; ++i) {
                if (selection.visitsCamera(static_cast<long>(i))) {
                    visit(i, ccPlateRef{zRotation, k}, views[k][i]);
                }
            }
        }
    };
    visitPlates(zViews, true);
    visitPlates(aViews, false);
}

class ccPlateRigPoseTerms {
  public:
    // Initialised accumulators; kernel failures through cfThrowExceptionOnFailure. With a
    // selection, only the cameras and plates it visits have accumulators (one plate's selection
    // holds that plate's alone), and the others' derivatives are 0: an evaluation of one plate
    // then costs time independent of the number of plates.
    ccPlateRigPoseTerms(size_t nCameras, size_t nZ, size_t nA,
                        const ccPlateRigSelection& selection = {});

    // The accumulators of a camera or plate the selection visits.
    c3d_ptRayGenericPoly& camera(size_t i) { return cameras_[i]; }
    // The accumulators of a plate: null for the world frame (Z-rotation plate 0, no parameters)
    // and for the kind the plate is not.
    c3d_ptRayZRotGenericPoly* zPlate(const ccPlateRef& plate) {
        return plate.zRotation && plate.index > 0 ? &z_[zSlot(plate.index)] : nullptr;
    }
    c3d_ptRayGenericPoly* aPlate(const ccPlateRef& plate) {
        return plate.zRotation ? nullptr : &a_[aSlot(plate.index)];
    }

    // The derivatives at the poses into y (the layout's n values): camera i's six at its
    // block's pose offset, Z-rotation plate k >= 1's three, arbitrary plate a's six; 0 for a
    // camera or plate the selection does not visit.
    void write(const ccPlateRigLayout& layout, const std::vector<cc3QuaternionXform>& cameras,
               const std::vector<cc3ZRotationXform>& zPoses,
               const std::vector<cc3QuaternionXform>& aPoses, double* y) const;

  private:
    std::vector<c3d_ptRayGenericPoly> cameras_;
    std::vector<c3d_ptRayZRotGenericPoly> z_;
    std::vector<c3d_ptRayGenericPoly> a_;
    size_t nZ_;
    size_t nA_;
    ccPlateRigSelection selection_;

    // Where a visited plate's accumulator is: its index, or 0 when the selection is that plate.
    size_t zSlot(size_t k) const { return selection_.zPlate == ccPlateRigSelection::kAll ? k : 0; }
    size_t aSlot(size_t a) const { return selection_.aPlate == ccPlateRigSelection::kAll ? a : 0; }
};
