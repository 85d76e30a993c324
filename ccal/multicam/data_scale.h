#pragma once

#include "ccal/multicamera.h"

// The data scale of the weighted flows: lengths are multiplied by a factor that brings the plate
// points to a spread of order one, so that the solvers see unknowns of similar size whatever
// the caller's units, and the result is scaled back (a record's lengths by
// cfScaleCalibrationParams, ccal/platerig/refinement_layers.h).

// The scale from the spread of the plate points: the X and Y coordinates of every plate point of
// every list of both inputs, as two samples each, in one running statistic (Z is not used);
// L = the number of per-camera lists, empty lists included. With fewer than 3 samples or a
// standard deviation that is not positive the scale is 1; otherwise sqrt(count / L) / stdDev *
// 15 / sqrt(12). Throws ccInvariantFailure for a non-finite coordinate.
double cfCalibrationDataScale(const ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                              const ccMulticameraArbitraryPlatesWeighted& arbitraryPlates);

// Multiplies every plate point (all three coordinates) and every plate height by s, in place;
// image positions and weights stay.
void cfScaleCalibrationData(ccMulticameraZRotationGroupsWeighted& zRotationGroups,
                            ccMulticameraArbitraryPlatesWeighted& arbitraryPlates, double s);
