#pragma once

#include <cstddef>
#include <vector>

#include "ccal/multicam/multicamera_solvers.h"
#include "platform/base/matrix.h"

// The rig of one evaluation, unpacked from a parameter vector block by block, with the rotation
// matrix of every pose computed once. The solvers change one block at a time while they take
// their differences, so unpacking a block touches only that block's camera or plate and does
// not allocate once the rig has its size.
struct ccMulticameraRig {
    std::vector<ccPhysicalAtZEquals1FromImageParams> models;
    std::vector<cc3QuaternionXform> cameras;  // world -> camera
    std::vector<ccMatrix<3>> cameraR;
    std::vector<cc3ZRotationXform> zPoses;  // plate -> world
    std::vector<ccMatrix<3>> zR;
    std::vector<cc3QuaternionXform> aPoses;  // plate -> world
    std::vector<ccMatrix<3>> aR;

    // Sizes the rig for the layout and gives every camera the layout's model.
    explicit ccMulticameraRig(const ccMulticameraLayout& layout);
    // The rig of a solver's x: every block unpacked under the data's unit-value indices and
    // heights (unpackAll).
    ccMulticameraRig(const ccMulticameraLayout& layout, const ccMulticameraSolverData& data,
                     const ccNMMatrix& x);
    // The rig of a params object (its own models, poses and their matrices).
    explicit ccMulticameraRig(
        const ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& params);

    // Camera i from its block of x: translation, scale(s), skew, pose, centre, coefficients.
    void unpackCamera(const ccMulticameraLayout& layout, const double* x, long i,
                      long unitValIndex);
    // Z-rotation plate k >= 1: angle 2 atan(x[s]), translation (x[s+1], x[s+2], height).
    void unpackZRotation(const ccMulticameraLayout& layout, const double* x, long k, double height);
    // Arbitrary plate a.
    void unpackArbitrary(const ccMulticameraLayout& layout, const double* x, long a,
                         long unitValIndex);
    // Every block; Z-rotation pose 0 is the identity.
    void unpackAll(const ccMulticameraLayout& layout, const double* x,
                   const std::vector<long>& cameraUnitValIndices,
                   const std::vector<long>& arbitraryUnitValIndices,
                   const std::vector<double>& heights);

    void toParams(ccCameraCalibrationMultiplateMulticameraZRotationAndArbitraryParams& out) const;

  private:
    std::vector<double> coefficients_;  // scratch for unpackCamera
};
