/*
 * Computes where each camera and plate sits in the parameter vector, and which observations a
 * given parameter affects. The constructors fix the block sizes and the total n, and the offsets,
 * ownerOf and the baseline flags all follow from those. A solver index passes through ownerOf to
 * become a selection, which shares and narrowedTo then compare or combine with another one.
 */
#include "ccal/platerig/plate_rig_layout.h"

#include <algorithm>
#include <cstddef>

#include "ccal/camera/distortion_traits.h"
#include "platform/base/exception.h"

bool ccPlateRigSelection::shares(const ccPlateRigSelection& owner) const {
    const bool cameraShared = camera == kAll || owner.camera == kAll || camera == owner.camera;
    // A Z-rotation plate is shared only if the owner names no arbitrary plate, since a selection
    // holds at most one plate. zPlate 2 against an owner with aPlate 0 therefore shares nothing.
    const bool zShared = zPlate == kAll ||
                         ((owner.zPlate == kAll || owner.zPlate == zPlate) && owner.aPlate == kAll);
    const bool aShared = aPlate == kAll ||
                         (owner.zPlate == kAll && (owner.aPlate == kAll || owner.aPlate == aPlate));
    return cameraShared && zShared && aShared;
}

// kAll is -1, below every index, so the maximum keeps whichever side is specific: camera -1 with
// owner camera 2 gives 2. This is the intersection only when shares() holds; for cameras 1 and 2
// it would just pick 2.
ccPlateRigSelection ccPlateRigSelection::narrowedTo(const ccPlateRigSelection& owner) const {
    return {std::max(camera, owner.camera), std::max(zPlate, owner.zPlate),
            std::max(aPlate, owner.aPlate)};
}

long cfPlateRigCameraBlockSize(cc2XformCalib2Defs::ccCalib2DistortionModel model,
                               bool uniformScale) {
    const ccDistortionTraits& traits = cfDistortionTraits(model);
    if (!traits.libraryModel) {
        return 0;
    }
    // Uniform: 2 translation + 1 scale + 6 pose = 9. Full adds a second scale and the skew, giving
    // 11.
    return (uniformScale ? 9 : 11) + (traits.hasCentre ? 2 : 0) + traits.coefficients;
}

ccPlateRigLayout::ccPlateRigLayout(Model model_, bool uniformScale_, long nCameras_, long nZ_,
                                   long nA_)
    : ccPlateRigLayout(model_, uniformScale_, true, nCameras_, nZ_, nA_) {}

ccPlateRigLayout ccPlateRigLayout::poseOnly(long nCameras, long nZ, long nA) {
    // The model argument only fills the member; with fixed intrinsics the constructor never looks
    // up its traits.
    return ccPlateRigLayout(cc2XformCalib2Defs::eNoDistortion, false, false, nCameras, nZ, nA);
}

ccPlateRigLayout::ccPlateRigLayout(Model model_, bool uniformScale_, bool freeIntrinsics_,
                                   long nCameras_, long nZ_, long nA_)
    : model(model_),
      uniformScale(uniformScale_),
      freeIntrinsics(freeIntrinsics_),
      nCameras(nCameras_),
      nZ(nZ_),
      nA(nA_),
      coefficients(freeIntrinsics_ ? cfDistortionTraits(model_).coefficients : 0),
      hasCentre(freeIntrinsics_ && cfDistortionTraits(model_).hasCentre),
      B(freeIntrinsics_ ? cfPlateRigCameraBlockSize(model_, uniformScale_) : 6),
      n(0) {
    if (B == 0) {
        throw ccInvariantFailure(L"invalid distortion model");
    }
    if (nCameras < 1) {
        throw ccInvariantFailure(L"number of cameras < 1");
    }
    if (nZ < 1) {
        throw ccInvariantFailure(L"number of Z-rotation plates < 1");
    }
    if (nA < 0) {
        throw ccInvariantFailure(L"number of arbitrary plates < 0");
    }
    // Two pose-only cameras, nZ = 3 and nA = 1 give 12 + 6 + 6 = 24; plate 0 adds nothing.
    n = cameraParameters() + 3 * (nZ - 1) + 6 * nA;
}

// In that 24-parameter layout, i = 7 belongs to camera 1 and i = 16 to Z-rotation plate (16 - 12)
// / 3 + 1 = 2. An index outside the vector, such as the -1 that Func passes, selects everything.
ccPlateRigSelection ccPlateRigLayout::ownerOf(long i) const {
    ccPlateRigSelection owner;
    const long firstZ = cameraParameters();
    const long firstA = n - 6 * nA;
    if (i >= 0 && i < firstZ) {
        owner.camera = i / B;
    } else if (i >= firstZ && i < firstA) {
        owner.zPlate = (i - firstZ) / 3 + 1;
    } else if (i >= firstA && i < n) {
        owner.aPlate = (i - firstA) / 6;
    }
    return owner;
}

std::vector<long> ccPlateRigLayout::plateBlockStarts() const {
    std::vector<long> starts;
    for (long k = 1; k < nZ; ++k) {
        starts.push_back(zBlock(k));
    }
    for (long a = 0; a < nA; ++a) {
        starts.push_back(aBlock(a));
    }
    return starts;
}

std::vector<bool> ccPlateRigLayout::baselineFlags() const {
    std::vector<bool> flags(static_cast<size_t>(n), false);
    for (long i = 0; i < nCameras; ++i) {
        flags[static_cast<size_t>(cameraBlock(i))] = true;
    }
    for (const long start : plateBlockStarts()) {
        flags[static_cast<size_t>(start)] = true;
    }
    return flags;
}
