#pragma once

#include "problem.h"

// What each kind of problem needs before a calibration can start, checked in the tool so that a
// shortfall is named in the user's terms: which camera, which plate pose, how many points it
// has and how many the calibration needs (the library's own condition follows as a detail).
// Every coordinate must also lie within +-1e9: beyond that the squared errors the solvers sum
// overflow. Faults are ccToolInputError (exit status 2).
void cfCheckProblemCounts(const ccProblem& problem);

// The smallest usable view of each kind, in points.
// plates without start calibrations: a view the coarse estimate uses
inline constexpr size_t kMinCoarseViewPoints = 10;
inline constexpr size_t kMinLinkViewPoints = 9;  // pose: a view that links camera and plate
inline constexpr size_t kMinSinglePoints = 6;    // single: the world correspondences
inline constexpr size_t kMinTelecentricPoses = 2;
inline constexpr size_t kMinTelecentricPoints = 4;  // over all poses
inline constexpr size_t kMinLineScanPoints = 4;
inline constexpr double kCoordinateLimit = 1e9;
