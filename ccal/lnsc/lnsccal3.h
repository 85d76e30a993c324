#pragma once

#include "ccal/line_scan.h"
#include "platform/base/archive.h"
#include "platform/base/xform.h"
#include "platform/kernel/line_scan.h"

// The archive block of the line-scan camera parameters: a version byte (0; another raises
// ccArchive::UnknownVersion ("ccal/lnsc/lnsccal3", 306)), the lens block (lnscdist.h), the camera
// pose inverse as a ccXform<3> (the rotation matrix of its unit quaternion and the translation),
// the scanner motion as a ccVector<3>. Loading replaces camera only once the block is complete
// and valid (see cfLineScanPoseFromXform; non-finite values raise ccArchive::FormatError).
// With archived (may be null), the block keeps the exact matrix it loaded: storing a pose whose
// rotation is still the one that matrix gave writes that matrix back (see
// cc_LineScanArchivedRotation), and loading records the matrix and its rotation there.
void cfArchiveLineScanCameraParams(ccArchive& ar,
                                   clnsc_lineScanCameraUnconstrainedCalibrationParams& camera,
                                   cc_LineScanArchivedRotation* archived = nullptr);

// The matrix to store for pose: the archived matrix when pose's rotation is still the one it was
// loaded as, else computed (the matrix of its quaternion), with computed's translation.
ccXform<3> cfArchivedPoseMatrix(const cc_LineScanArchivedRotation& archived,
                                const cmath_xform3Rigid& pose, const ccXform<3>& computed);
// Records that the stored pose (as the archive held it) loaded as loaded.
void cfRememberArchivedPose(cc_LineScanArchivedRotation& archived, const cmath_xform3Rigid& loaded,
                            const ccXform<3>& stored);

// The pose of an archive: the quaternion of a proper rotation matrix (orthonormal to 1e-9 with
// determinant +1) and the translation. Anything else, non-finite values included, raises
// ccArchive::FormatError.
cmath_xform3Rigid cfLineScanPoseFromXform(const ccXform<3>& pose);
// The archived form of a pose: its rotation matrix and translation.
ccXform<3> cfLineScanPoseToXform(const cmath_xform3Rigid& pose);
