#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// Direct linear transforms that tolerate gross outliers among their correspondences (a plane
// homography, a 3x4 projection): the plain normalised DLT (cfHomographyDlt, cfProjectionDlt)
// when every point agrees with it, otherwise a least-median-of-squares consensus on minimal
// sets (4 points, 6 points) followed by the same DLT on the points it keeps.
//
// Distances are transfer errors |to_j - H(from_j)| in the units of `to` (pixels for a
// plate-to-image map). The robust scale of a set of n residuals is Rousseeuw's
// s = 1.4826 (1 + 5 / (n - p)) sqrt(median r^2), p the minimal set's size; a point agrees when
// r <= max(k s, floor).
//
// The result is deterministic: the minimal sets come from a fixed-seed generator private to
// the call (no global state, no threads), so the same input gives bit-identical output.

// Settings of the consensus; the defaults are those of the planar calibration (pixels).
struct ccRobustDltSettings {
    // k of the agreement test r <= max(k s, floor). 2.5 is Rousseeuw's cut for a Gaussian
    // scatter; the floor keeps exact data (s near zero) from rejecting its own rounding.
    double scales = 2.5;
    double floor = 1.0;
    // The plain fit is kept, without any consensus, when all its residuals are within
    // max(checkScales s, floor): a generous test, because a lens's distortion bends a plate's
    // image away from a homography smoothly (corner residuals a few times the median) and
    // clean data must keep today's fit exactly.
    double checkScales = 8.0;
    // A fit pulled by its outliers inflates its own scale: where the largest residual exceeds
    // suspectScales s (a Gaussian scatter stays near 2, a lens's bending up to about 5), up to
    // reweightedChecks Cauchy-reweighted refits repeat the check without most of the pull.
    double suspectScales = 3.0;
    int32_t reweightedChecks = 3;
    // The number of minimal sets adapts to the inlier ratio for this confidence of drawing one
    // set free of outliers, between these bounds.
    double confidence = 0.999;
    int32_t minIterations = 50;
    int32_t maxIterations = 500;
    // Fewer points than this (or than the minimal set and 4 more) never run the consensus: a
    // median of so few means little.
    size_t minPointsForConsensus = 8;
};

struct ccRobustDltReport {
    bool consensus = false;  // the plain fit had outliers and the consensus ran
    size_t counted = 0;      // points with a positive weight
    size_t inliers = 0;      // points kept in the final fit
    int32_t iterations = 0;  // minimal sets drawn
    double scale = 0.0;      // robust scale of the residuals that decided the inliers
};

// The homography H with to ~ H (from.x, from.y, 1) from the points that agree with the
// consensus, in the same normalised form as cfHomographyDlt (unit Frobenius norm).
//
// *inliers (when not null) gets one flag per point: 1 for a point with a positive weight that
// the final fit used, 0 otherwise. When the plain fit already agrees with every point, or no
// consensus is found (fewer than 4 agreeing points, every minimal set degenerate), H is exactly
// the plain cfHomographyDlt of all points and every counted point is flagged. false (and
// nothing written) exactly when cfHomographyDlt fails on all points: fewer than 4 points, a
// collinear set, non-finite input.
CC_PLATFORM_API bool cfRobustHomography(const cmath_vect* from, const cmath_vect* to,
                                        const double* weights, size_t n,
                                        const ccRobustDltSettings& settings, double H[9],
                                        std::vector<unsigned char>* inliers,
                                        ccRobustDltReport* report = nullptr);

// The same for the 3x4 projection P with to ~ P (from, 1), on 6-point minimal sets (those
// cfProjectionDlt refuses, coplanar ones among them, are skipped); false (and nothing written)
// exactly when cfProjectionDlt fails on all points.
CC_PLATFORM_API bool cfRobustProjection(const cmath_vect3* from, const cmath_vect* to,
                                        const double* weights, size_t n,
                                        const ccRobustDltSettings& settings, double P[12],
                                        std::vector<unsigned char>* inliers,
                                        ccRobustDltReport* report = nullptr);

// The transfer error |to - H (from, 1)| of one correspondence; +inf when H sends `from` to
// infinity.
CC_PLATFORM_API double cfHomographyTransferError(const double H[9], const cmath_vect& from,
                                                 const cmath_vect& to);

// The transfer error |to - P (from, 1)| of a 3x4 projection; +inf when P sends `from` to
// infinity.
CC_PLATFORM_API double cfProjectionTransferError(const double P[12], const cmath_vect3& from,
                                                 const cmath_vect& to);

// Rousseeuw's robust scale 1.4826 (1 + 5 / (n - p)) sqrt(median r^2) of residuals r (all of
// them, n = r.size()) for a model of p parameters; 0 for n <= p.
CC_PLATFORM_API double cfRobustScale(std::vector<double> residuals, size_t p);
