#pragma once

#include <cstddef>
#include <vector>

#include "ccal/camera_model.h"
#include "ccal/multicamera.h"
#include "ccal/platerig/plate_rig_layout.h"
#include "ccal/platerig/quaternion_chart.h"
#include "platform/base/matrix.h"
#include "platform/base/nm_matrix.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

// The rig of one plate-rig evaluation (one camera or several), unpacked from a parameter vector
// block by block, with the rotation matrix of every pose computed once. The solvers change one
// block at a time while they take their differences, so unpacking a block touches only that block's
// camera or plate and does not allocate once the rig has its size.
// Whether a rig keeps the rotation matrix of every plate pose (for evaluations that visit every
// plate many times) or leaves zR and aR empty (for one that visits each plate once or only a few:
// it forms the matrices of the plates it visits).
enum class ccPlateMatrices { eKept, eOnDemand };

struct ccPlateRig {
    std::vector<ccPhysicalAtZEquals1FromImageParams> models;
    std::vector<cc3QuaternionXform> cameras;  // world -> camera
    std::vector<ccMatrix<3>> cameraR;
    std::vector<cc3ZRotationXform> zPoses;  // plate -> world
    std::vector<ccMatrix<3>> zR;
    std::vector<cc3QuaternionXform> aPoses;  // plate -> world
    std::vector<ccMatrix<3>> aR;

    // Sizes the rig for the layout and gives every camera the layout's model.
    explicit ccPlateRig(const ccPlateRigLayout& layout);
    // The rig of a solver's x (n x 1, else ccInvariantFailure): every block unpacked under the
    // unit-value indices and heights (unpackAll).
    ccPlateRig(const ccPlateRigLayout& layout, const ccNMMatrix& x,
               const std::vector<long>& cameraUnitValIndices,
               const std::vector<long>& arbitraryUnitValIndices, const std::vector<double>& heights,
               ccPlateMatrices plateMatrices = ccPlateMatrices::eKept);
    // The rig of a params object (its own models, poses and their matrices).
    explicit ccPlateRig(
        const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);

    // Camera i from its block of x: translation, scale(s), skew, pose, centre, coefficients; with
    // fixed intrinsics (ccPlateRigLayout::poseOnly) the pose alone, the model left as it is (the
    // caller sets models, which the evaluations then read camera by camera).
    void unpackCamera(const ccPlateRigLayout& layout, const double* x, long i, long unitValIndex);
    // Z-rotation plate k >= 1: angle 2 atan(x[s]), translation (x[s+1], x[s+2], height).
    void unpackZRotation(const ccPlateRigLayout& layout, const double* x, long k, double height);
    // Arbitrary plate a.
    void unpackArbitrary(const ccPlateRigLayout& layout, const double* x, long a,
                         long unitValIndex);
    // Every block; Z-rotation pose 0 is the identity.
    void unpackAll(const ccPlateRigLayout& layout, const double* x,
                   const std::vector<long>& cameraUnitValIndices,
                   const std::vector<long>& arbitraryUnitValIndices,
                   const std::vector<double>& heights);

    void toParams(ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out) const;

  private:
    void unpackIntrinsics(const ccPlateRigLayout& layout, const double* p,
                          ccPhysicalAtZEquals1FromImageParams& m);

    std::vector<double> coefficients_;  // scratch for unpackCamera
    bool keepPlateMatrices_ = true;
};

// The blocks of a parameter vector (the layout's order and scales): camera i's intrinsic model
// and pose (the pose's rotation in the given chart; the uniform scale is the mean of scale x
// and scale y; with fixed intrinsics the pose alone, the model not read), Z-rotation plate
// k >= 1 (tan(theta / 2), tx, ty) and arbitrary plate a. The model must hold at least
// layout.coefficients parameters (ccInvariantFailure otherwise).
void cfPackCameraBlock(const ccPlateRigLayout& layout, long i,
                       const ccPhysicalAtZEquals1FromImageParams& model,
                       const cc3QuaternionXform& pose, const ccQuaternionChart& chart, double* x);
void cfPackZRotationBlock(const ccPlateRigLayout& layout, long k, const cc3ZRotationXform& pose,
                          double* x);
void cfPackArbitraryBlock(const ccPlateRigLayout& layout, long a, const cc3QuaternionXform& pose,
                          const ccQuaternionChart& chart, double* x);
