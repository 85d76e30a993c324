#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/matrix.h"
#include "platform/base/vector.h"
#include "platform/core/kernel_vector.h"
#include "platform/core/pair.h"
#include "platform/kernel/line_scan.h"

// A known line-scan world for the tests: a camera we place above or below a flat target, a
// conveyor that moves it, and the image of a planar grid. The camera's projection is written out
// here from its definition (scan line where the point crosses the viewing plane, then the pinhole
// and the lens along the sensor), independently of the kernel code under test.
namespace cctest {

// How to place the camera. Angles in degrees.
struct LineScanSetup {
    std::string name = "tilted";
    double height = 600.0;           // distance of the camera centre from the target plane
    double lineAngle = 15.0;         // the imaged line's direction in the target plane, from +X
    double viewingPlaneTilt = 10.0;  // the viewing plane's tilt from the target normal
    double opticalAxisTilt = 20.0;   // the optical axis' tilt within the viewing plane
    bool cameraAbove = false;        // the camera on the +Z side of the target (else -Z)
    bool sensorReversed = false;     // the camera turned half a turn about its optical axis
    double focalPx = 5000.0;         // pixels per unit at Z = 1
    double principalPx = 2040.5;     // the pixel on the optical axis (the lens centre)
    double k1 = -0.05;  // lens: x = x~ (1 + k1 x~^2 + k2 x~^4), x~ = (u - principal) / f
    double k2 = 0.0;
    ccVector<3> motion{0.006, 0.1, 0.0};  // client units per scan line: not along Y
    ccVector<2> lookAt{100.0, 50.0};      // the target point on the optical axis at scan line 0
};

// The setups the tests run by default: tilted views from both sides, a reversed sensor, a
// camera in the fit's own gauge (viewing plane perpendicular), a straight view.
std::vector<LineScanSetup> lineScanSetups();

struct SyntheticLineScanCamera {
    int sensorPixels = 4096;
    double focalPx = 5000.0;
    double principalPx = 2048.0;
    double k1 = 0.0;
    double k2 = 0.0;
    ccMatrix<3> rotation;  // client -> camera: rows are the camera axes in client coordinates
    ccVector<3> centre;    // the camera centre at scan line 0
    ccVector<3> motion;    // per scan line

    // World point -> (sensor pixel, scan line).
    ccVector<2> project(const ccVector<3>& world) const;
    ccVector<2> project(const ccVector<2>& client) const {
        return project(ccVector<3>(client.x(), client.y(), 0.0));
    }
    // Image point -> client point where its viewing ray meets Z = 0.
    ccVector<2> backProject(const ccVector<2>& image) const;

    // The camera as the kernel's record.
    clnsc_lineScanCameraUnconstrainedCalibrationParams params() const;
    // The distance from the camera centre to the target line it images at scan line 0.
    double distanceToImagedLine() const;
};

SyntheticLineScanCamera makeLineScanCamera(const LineScanSetup& setup);

// Correspondences in the forms the entry points take.
struct LineScanData {
    std::vector<ccVector<2>> image;   // (sensor pixel, scan line), with noise if asked
    std::vector<ccVector<2>> client;  // target points (X, Y)
    std::vector<ccPair<ccVector<2>>> pairs() const;
    ccKernelVector<cstd_vector_cmath_vect> kernelImage() const;
    ccKernelVector<cstd_vector_cmath_vect> kernelClient() const;
};

// The target grid of the given pitch that the camera sees: every grid point imaged on sensor
// pixels [margin, sensorPixels - margin] and scan lines [0, scanLines]. Gaussian noise of noisePx
// per axis is added to the image points (seeded, reproducible).
LineScanData observeLineScanGrid(const SyntheticLineScanCamera& camera, double pitch = 25.0,
                                 double scanLines = 3000.0, double noisePx = 0.0, uint64_t seed = 1,
                                 double margin = 20.0);

}  // namespace cctest
