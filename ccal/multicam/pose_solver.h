#pragma once

#include <cstdint>
#include <vector>

#include "ccal/multicamera.h"
#include "ccal/platerig/plate_rig_solver_data.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/solver.h"
#include "platform/base/vector.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

// The joint Levenberg-Marquardt refinement of a rig's poses when the cameras' intrinsic models
// are known: every camera pose, every Z-rotation plate pose but the first and every arbitrary
// plate pose at once.
//
// Parameter vector x, n cameras, nZ Z-rotation poses, nA arbitrary poses,
// m = 6n + 3(nZ - 1) + 6nA:
//   6i .. 6i+2                camera i: var1, var2, var3 of the quaternion of cameraPoseInverses[i]
//                             (relative to a unit-value index fixed for the run, kept outside x)
//   6i+3 .. 6i+5              camera i: its translation
//   6n + 3(g-1)               Z-rotation pose g >= 1: tan(theta_g / 2)
//   6n + 3(g-1) + 1, + 2      Z-rotation pose g >= 1: translation x, y
//   m - 6nA + 6a .. + 2       arbitrary pose a: quaternion var1-var3 (own unit-value index)
//   m - 6nA + 6a + 3 .. + 5   arbitrary pose a: translation
// Z-rotation pose 0 is the world frame (the identity) and has no parameters; the Z translation of
// pose g >= 1 is the group's plate height, never a parameter.

// The number of parameters of a rig of n cameras, nZ >= 1 Z-rotation and nA arbitrary poses.
long cfCameraPoseParamCount(long n, long nZ, long nA);

// The rig of x: camera i's pose from the quaternion (1, 0, 0, 0) set with cameraIndices[i] and
// x[6i .. 6i+2] and the translation x[6i+3 .. 6i+5]; Z-rotation pose 0 the identity, pose g >= 1
// angle 2 atan(x[k]) and translation (x[k+1], x[k+2], fixedZ[g-1]), k = 6n + 3(g-1); arbitrary
// pose a from arbitraryIndices[a] and x[b .. b+5], b = m - 6nA + 6a. n is the number of source's
// intrinsic models, which are copied; nA the size of arbitraryIndices; the number of Z-rotation
// poses (m - 6n - 6nA)/3 + 1. Throws ccInvariantFailure when x is not m x 1 for these counts,
// or cameraIndices or fixedZ have the wrong length. out is written only on success.
void cfCameraPoseParamsFromVector(
    const ccNMMatrix& x, const std::vector<int32_t>& cameraIndices,
    const std::vector<int32_t>& arbitraryIndices, const std::vector<double>& fixedZ,
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& source,
    ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out);

// The parameter vector of params (the inverse of cfCameraPoseParamsFromVector): every rotation
// in the chart the run keeps (cfQuaternionChart: relative to its largest component), whose
// indices go to cameraIndices and arbitraryIndices; Z-rotation pose g >= 1 as
// (tan(theta / 2), tx, ty). The counts are params' own (one camera per intrinsic model).
void cfCameraPoseParamsToVector(
    const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params,
    ccNMMatrix& x, std::vector<int32_t>& cameraIndices, std::vector<int32_t>& arbitraryIndices);

// The iteration limit of a run whose camera 0 has distortion model `model`: 200, and four times
// as many (800) for the four models that the calibration solvers differentiate numerically
// (eSinTan, eLensDistData, eRadial2ParamProjection, eRadial2Param), the library's convention for
// every run over such cameras.
long cfCameraPoseSolverIterationLimit(cc2XformCalib2Defs::ccCalib2DistortionModel model);

// The solver. Its function y(x) (m values) is the gradient, with respect to x, of one weighted
// least-squares objective (but for the first entry of a Z-rotation pose, the derivative by the
// angle rather than by tan(angle / 2), which differs by a positive factor) over every observation
// (camera i, group, record): the point-ray terms of cfAddPointRayTerms, that is the squared
// distances of the posed plate point K (camera frame) from the two planes through the camera centre
// that contain the viewing ray (m, 1) and the camera's y and x axes, over Kz^2 held at the current
// x, w |q - m|^2 at that x, q = K / Kz the point's projection on Z = 1 and m the image point's
// viewing ray there. The camera blocks take these terms as functions of the camera pose, the plate
// blocks the same terms as functions of the plate pose (the planes carried into the world frame),
// so y is the gradient of one cost. The base class drives y to zero. That cost is frozen at x (its
// weights 1/Kz^2 are not differentiated, and the Z-rotation entries are by the angle), so y is not
// the exact gradient of a function of x: the solver reports no objective, and its runs are judged
// by |y|.
//
// Use: construct with the ccLevMarSolve arguments, setProblem, setX, recomputeYVals, minimize.
// With per-parameter evaluation on, FuncI(x, y, i) visits only the observations that parameter
// i moves: all of camera i/6's for a camera parameter, only group g's for a parameter of
// Z-rotation pose g or arbitrary pose a; the other entries of y then hold the share of those
// observations alone, which is what a finite difference along parameter i needs.
//
// An observation whose point lies within 1e-15 of its camera's focal plane (|depth| <= 1e-15)
// carries no usable ray and is left out. FuncI never throws: a stop request returns the status
// of csys_attention_check, any exception the status 0x80000000 (as a negative long).
// The poses of a rig: cameraPoseInverses, calibrationPlatePoses, arbitraryCalibrationPlatePoses.
struct ccRigPoses {
    std::vector<cc3QuaternionXform> cameras;
    std::vector<cc3ZRotationXform> z;
    std::vector<cc3QuaternionXform> a;
};

class cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver : public ccLevMarSolve {
  public:
    using Params = ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams;

    // The eleven arguments of ccLevMarSolve, passed on. The kernel containers are created empty.
    cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver(
        long nVars, long nFuncs, double tolF, double tolX, long maxIter, long maxDampingIncreases,
        double lambda0, double fdStep, double lambdaMax, bool marquardtScaling,
        bool perParameterEvaluation);
    // Releases the kernel containers; never throws.
    ~cc3DPoseMultiplateMulticameraZRotationAndArbitrarySolver() override;

    // The problem: the data (one list per camera in every group; the heights of the Z-rotation
    // groups fix the Z translations of their poses), the initial params (whose intrinsic models
    // every evaluation uses) and the unit-value indices of the camera and arbitrary-pose
    // quaternions. The counts must agree with each other and with nVars: ccInvariantFailure
    // otherwise. Kernel container failures are raised through cfThrowExceptionOnFailure.
    void setProblem(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                    const ccMulticameraArbitraryPlatesWeighted& arbitraryGroups,
                    const Params& initial, const std::vector<int32_t>& cameraIndices,
                    const std::vector<int32_t>& arbitraryIndices);

    long FuncI(const ccNMMatrix& x, ccNMMatrix& y, long i) const override;
    long Func(const ccNMMatrix& x, ccNMMatrix& y) const override { return FuncI(x, y, -1); }

    // The fixed Z translations of Z-rotation poses 1 .. nZ-1: the heights of the data.
    const std::vector<double>& fixedZ() const { return data_.unpackHeights(); }
    const std::vector<int32_t>& cameraIndices() const { return cameraIndices_; }
    const std::vector<int32_t>& arbitraryIndices() const { return arbitraryIndices_; }

  private:
    int32_t evaluate(const ccNMMatrix& x, ccNMMatrix& y, long i) const;

    std::vector<int32_t> cameraIndices_;
    std::vector<int32_t> arbitraryIndices_;
    // The observations in kernel form, their views and the fixed heights (its plate part alone:
    // the intrinsic models enter through the viewing rays below).
    ccPlateRigSolverData data_;

    // A record's viewing ray in its camera's frame, as its point at Z = 1. The intrinsic models
    // are fixed, so the rays are too; a record whose image point the model cannot map has none.
    struct ViewingRay {
        ccVector<2> atZ1;
        bool usable = false;
    };

    // The poses of the evaluation being made; kept across evaluations so that a one-plate
    // evaluation unpacks only its plate (the solver's evaluations are made one at a time).
    mutable ccRigPoses poses_;

    // Derived once from the data: each record's viewing ray, in
    // the order group, camera, record (Z-rotation groups first), with the first ray of every
    // (group, camera) list.
    std::vector<ViewingRay> rays_;
    std::vector<size_t> zRayStart_;  // [g * n + i]
    std::vector<size_t> aRayStart_;  // [a * n + i]
};
