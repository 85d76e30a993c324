#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// Closed-form pieces of the pose and calibration fits: the shape of a point set, the normalised
// direct linear transforms (plane homography, 3x4 projection), the nearest rotation, pose
// recovery from a homography or a projection, and Zhang's closed-form intrinsics.
//
// Conventions. Matrices are row-major arrays. A rigid transform is a cmath_xform3Linear whose
// matrix is a rotation: p -> R p + t. "Z = 1 points" are undistorted viewing-ray positions
// (X/Z, Y/Z) in the camera frame; a pose maps plate (or plane) coordinates to camera
// coordinates, the camera looking along +Z. Points with a weight <= 0 take no part in any fit.
// Nothing here throws: failures are reported by the return value.

// How a point set spans space, from the eigenvalues l0 <= l1 <= l2 of its scatter matrix:
// planar when l0 <= 1e-10 l2, collinear when l1 <= 1e-10 l2, degenerate when it has no extent.
enum class ccPointSetShape { eDegenerate, eCollinear, ePlanar, eGeneral };

struct ccPointSetFrame {
    ccPointSetShape shape = ccPointSetShape::eDegenerate;
    // A rigid frame of the set: origin at the centroid, x and y along the directions of largest
    // and second-largest spread, z = x cross y (the plane normal of a planar set). Maps frame
    // coordinates to the points' coordinates.
    cmath_xform3Linear frameToPoints{};
    size_t count = 0;  // points with a positive weight
};

// weights may be null (every point counts).
CC_PLATFORM_API ccPointSetFrame cfPointSetFrame(const cmath_vect3* points, const double* weights,
                                                size_t n);

// The homography H with to ~ H (from.x, from.y, 1), by the normalised direct linear transform
// (Hartley): both sets centred and scaled to a mean distance of sqrt(2), the weighted algebraic
// error minimised, H denormalised and scaled to unit Frobenius norm. false when fewer than 4
// points count, when the points do not determine H (collinear sets), or on non-finite input.
CC_PLATFORM_API bool cfHomographyDlt(const cmath_vect* from, const cmath_vect* to,
                                     const double* weights, size_t n, double H[9]);

// The 3x4 projection P with to ~ P (from, 1), by the normalised direct linear transform (3D
// points scaled to a mean distance of sqrt(3)). Needs 6 points that are not coplanar; false
// otherwise.
CC_PLATFORM_API bool cfProjectionDlt(const cmath_vect3* from, const cmath_vect* to,
                                     const double* weights, size_t n, double P[12]);

// The rotation nearest to M in the Frobenius norm (the orthogonal polar factor, made proper).
// false for non-finite M.
CC_PLATFORM_API bool cfNearestRotation(const double M[9], double R[9]);

// The plane-to-camera pose of a homography H from plane points (x, y) to Z = 1 points,
// H ~ [r1 r2 t]: scale = the mean length of h1 and h2, R = the rotation nearest to
// [h1 h2 h1 x h2] / scale, t = h3 / scale, with the overall sign that puts the plane origin in
// front of the camera. false for a degenerate or non-finite H.
CC_PLATFORM_API bool cfPoseFromPlaneHomography(const double H[9], cmath_xform3Linear* pose);

// The camera pose of a projection P ~ [R | t] of 3D points to Z = 1 points: the overall scale is
// the cube root of det P[:, 0:3], R the nearest rotation to P[:, 0:3] / scale, t = P[:, 3] /
// scale. false for a degenerate or non-finite P.
CC_PLATFORM_API bool cfPoseFromProjection(const double P[12], cmath_xform3Linear* pose);

// The closed-form pose of a camera from points and their Z = 1 positions. Points that are
// planar, or fewer than 6, are fitted by a homography in the frame of their best plane (the
// frame of cfPointSetFrame), the others by the 3x4 transform projected onto a rotation. The
// result is a start for an iterative fit. false when fewer than 4 points count, when they are
// collinear, or when the linear fit fails.
CC_PLATFORM_API bool cfPoseFromZ1Points(const cmath_vect3* points, const cmath_vect* z1,
                                        const double* weights, size_t n, cmath_xform3Linear* pose);

// A small rigid motion applied to a pose, as the iterative fits step: the rotation vector
// delta[0..2] turns the posed points about `pivot` (in the pose's output frame), delta[3..5]
// then translates them: R' = exp([w]x) R, t' = exp([w]x) (t - pivot) + pivot + delta[3..5].
// Turning about the points' own centre keeps the rotation and translation steps decoupled.
CC_PLATFORM_API void cfApplyPoseIncrement(const double delta[6], const double pivot[3],
                                          cmath_xform3Linear* pose);

// The intrinsic linear map of a pinhole camera: pixel = [[fx, skew], [0, fy]] (x, y) + (ox, oy)
// for a Z = 1 point (x, y).
struct ccPinholeIntrinsics {
    double fx = 1.0;
    double fy = 1.0;
    double skew = 0.0;
    double ox = 0.0;
    double oy = 0.0;
};

// Which intrinsic values a closed-form estimate (and the refinement started from it) may
// determine. Zhang's constraints number two per planar view and five per non-planar view: five
// or more fix every value, four (two planar views) fix all but the skew, which is then zero,
// fewer fix only a common focal length, the skew being zero and the principal point given.
enum class ccIntrinsicFreedom { eFull, eZeroSkew, eSquarePixelsFixedCentre };

CC_PLATFORM_API ccIntrinsicFreedom cfIntrinsicFreedomForViews(size_t planarViews,
                                                              size_t nonPlanarViews);

// Whether the planes of planar views are all parallel: their unit normals within `tolerance`
// radians of the first one's (either sign). Parallel planes give Zhang's constraints of one view
// however many they are, so a calibration from them has the freedom of one view.
CC_PLATFORM_API bool cfPlanesParallel(const std::vector<std::array<double, 3>>& normals,
                                      double tolerance);

// The vanishing line H^-T (0, 0, 1) of a plane-to-pixel homography, in the conditioned image
// coordinates of cfZhangIntrinsics (centre, scale): the plane's normal direction seen through
// an identity camera, the same for parallel planes whatever the camera.
CC_PLATFORM_API std::array<double, 3> cfVanishingLine(const double H[9], const double centre[2],
                                                      double scale);

// Zhang's closed form. Each plane-to-pixel homography H = [h1 h2 h3] gives h1' B h2 = 0 and
// h1' B h1 = h2' B h2 on B = K^-T K^-1; each 3x4 pixel projection P = K [R | t] gives the five
// equations of the orthogonality of R's columns. The system is solved for B (its eigenvector of
// smallest eigenvalue, or the least-squares focal length in the square-pixel form) in image
// coordinates centred at `centre` and divided by `scale` (a length of the image, e.g. half its
// diagonal, for conditioning); K is then the inverse of the Cholesky factor of B. In the
// square-pixel form `centre` is the principal point. false when B is not positive definite or
// the input is not finite.
CC_PLATFORM_API bool cfZhangIntrinsics(const std::vector<std::array<double, 9>>& homographies,
                                       const std::vector<std::array<double, 12>>& projections,
                                       ccIntrinsicFreedom freedom, const double centre[2],
                                       double scale, ccPinholeIntrinsics* K);
