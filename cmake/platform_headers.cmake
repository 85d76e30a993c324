# The platform's layers, bottom first. A file may include the headers of its own layer and of the
# layers beneath it, never of a layer above (checked by cmake/check_platform_headers.cmake):
#   base    what both libraries are written in: the export mark, statuses and the stop request,
#           exceptions and persistence, the vector, matrix and rotation types, the dense matrix
#           and the Levenberg-Marquardt solver;
#   kernel  the plain-function kernels on their C records, and the pose and distortion numerics
#           they share with the core (planar geometry, rigid pose refinement, the intrinsic
#           Jacobians, polynomial roots);
#   core    the core library's classes, built on kernel records (the calibration transform, poses,
#           statistics, progress), and the telecentric kernel, which is computed by the core's
#           telecentric fit.
set(CCAL_PLATFORM_LAYERS base kernel core)

# The platform headers that are installed: exactly those the public headers (include/ccal/*.h)
# reach through their includes, so that an installed consumer compiles and nothing else is
# shipped. A public header that starts to include another platform header fails the
# Platform.InstalledHeadersArePublicClosure test until the header is listed here.
set(CCAL_PLATFORM_INSTALLED_HEADERS
    platform/base/archive.h
    platform/base/exception.h
    platform/base/export.h
    platform/base/linear_xform.h
    platform/base/matrix.h
    platform/base/persistent.h
    platform/base/quaternion.h
    platform/base/vector.h
    platform/base/xform.h
    platform/core/angle_vect.h
    platform/core/calib2.h
    platform/core/crsp_pair.h
    platform/core/pair.h
    platform/core/ptr_handle.h
    platform/core/quaternion_xform.h
    platform/core/xform_base.h
    platform/core/zrotation_xform.h
    platform/kernel/cmath.h
    platform/kernel/cmath_types.h
    platform/kernel/containers.h
    platform/kernel/line_scan.h
    platform/kernel/xform_calib2.h)
