#pragma once

#include <vector>

#include "platform/core/calib2.h"

// The parameter vector of a plate-rig problem: N cameras, nZ Z-rotation plates (plate 0 is the
// world frame), nA arbitrary plates. One camera on many plates (the multi-plate calibration) is
// the case N = 1; a rig whose intrinsic models are known (the rig pose estimation) is the case
// whose camera blocks hold the pose alone.
//
// Camera i's block starts at b = i B (free intrinsics, full / uniform-scale offsets):
//   b+0, b+1 / b+0, b+1   camera translation x, y of the intrinsic model
//   b+2, b+3 / b+2        full: scale x, scale y; uniform: the common scale
//   b+4 / -               skew (uniform: fixed at 0)
//   b+5-7 / b+3-5         var1, var2, var3 of the camera pose's quaternion
//   b+8-10 / b+6-8        translation of the camera pose
//   b+11, 12 / b+9, 10    centre of expansion, for the models that have one
//   then                  the distortion coefficients in order
// With fixed intrinsics the block is the pose alone (b+0-2 quaternion, b+3-5 translation, B = 6).
// Then:
//   N B + 3 (k - 1) + 0, 1, 2           Z-rotation plate k >= 1: tan(theta_k / 2), tx, ty
//   n - 6 nA + 6 a + 0, 1, 2 / 3, 4, 5  arbitrary plate a: quaternion var1-var3, translation
// so n = N B + 3 (nZ - 1) + 6 nA.

// Which observations an evaluation visits: one camera or all, and at most one plate (a
// Z-rotation plate k >= 1 by its own number, or an arbitrary plate). kAll everywhere selects
// every observation.
struct ccPlateRigSelection {
    static constexpr long kAll = -1;
    long camera = kAll;
    long zPlate = kAll;
    long aPlate = kAll;

    bool operator==(const ccPlateRigSelection&) const = default;
    bool visitsCamera(long i) const { return camera == kAll || camera == i; }
    // Plate k of the Z-rotation list (0 included), plate a of the arbitrary list.
    bool visitsZPlate(long k) const { return aPlate == kAll && (zPlate == kAll || zPlate == k); }
    bool visitsAPlate(long a) const { return zPlate == kAll && (aPlate == kAll || aPlate == a); }
    // Whether this selection and the owner of a parameter (a selection of one camera or one
    // plate, or of everything) share observations, and the observations they share.
    bool shares(const ccPlateRigSelection& owner) const;
    ccPlateRigSelection narrowedTo(const ccPlateRigSelection& owner) const;
};

struct ccPlateRigLayout {
    using Model = cc2XformCalib2Defs::ccCalib2DistortionModel;

    // Free intrinsics of the given model. Throws ccInvariantFailure ("invalid distortion model")
    // for a model the library does not interpret, and for nCameras < 1, nZ < 1 or nA < 0.
    ccPlateRigLayout(Model model, bool uniformScale, long nCameras, long nZ, long nA);
    // Fixed intrinsics: every camera block is its pose. Throws as above for the counts.
    static ccPlateRigLayout poseOnly(long nCameras, long nZ, long nA);

    Model model;
    bool uniformScale;
    bool freeIntrinsics;
    long nCameras;
    long nZ;
    long nA;
    int coefficients;  // lensDistParamsSize(model); 0 with fixed intrinsics
    bool hasCentre;    // whether the block holds a centre of expansion
    long B;            // camera block size
    long n;

    long cameraBlock(long i) const { return i * B; }
    // The parameters of all camera blocks; the plate poses' follow them.
    long cameraParameters() const { return nCameras * B; }
    // Offsets inside a camera block.
    long poseOffset() const { return !freeIntrinsics ? 0 : uniformScale ? 3 : 5; }
    long centreOffset() const { return uniformScale ? 9 : 11; }
    long coefficientOffset() const { return centreOffset() + (hasCentre ? 2 : 0); }
    long zBlock(long k) const { return cameraParameters() + 3 * (k - 1); }
    long aBlock(long a) const { return n - 6 * nA + 6 * a; }
    // The camera or plate whose block holds parameter i (kAll outside 0 ... n - 1).
    ccPlateRigSelection ownerOf(long i) const;
    // The first unknown of every plate pose: the Z-rotation plates after the reference, then the
    // arbitrary ones.
    std::vector<long> plateBlockStarts() const;
    // The baseline flags of per-parameter evaluation (ccNewtonSolve::recomputeYVals): true at the
    // first unknown of every camera block and of every plate pose.
    std::vector<bool> baselineFlags() const;

  private:
    ccPlateRigLayout(Model model, bool uniformScale, bool freeIntrinsics, long nCameras, long nZ,
                     long nA);
};

// The camera block size of a model with free intrinsics, or 0 for a model the library does not
// interpret.
long cfPlateRigCameraBlockSize(cc2XformCalib2Defs::ccCalib2DistortionModel model,
                               bool uniformScale);
