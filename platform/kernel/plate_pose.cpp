/*
 * Finds the rigid pose that fits known 3D points to their images in one or more calibrated
 * cameras, by refining a starting pose supplied by the caller. The first part manages the lifetime
 * of the camera and point set records, with a negative status meaning failure throughout. A camera
 * must be constructed and given its calibration before it can take part in a pose computation. The
 * computation pairs cameras with point sets by index, checks them, pools the points to see whether
 * they fix a pose, refines, and writes its outputs last.
 */
#include "platform/kernel/plate_pose.h"

#include <cmath>
#include <new>
#include <vector>

#include "platform/base/status.h"
#include "platform/kernel/calib2_distortion.h"
#include "platform/kernel/containers_template.h"
#include "platform/kernel/planar_geometry.h"
#include "platform/kernel/pose_refine.h"

int32_t c3d_cameraCalib_construct(c3d_cameraCalib* camera) {
    if (camera == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *camera = c3d_cameraCalib{};
    return ccal_xformCalib2_construct(&camera->calib);
}

int32_t c3d_cameraCalib_destruct(c3d_cameraCalib* camera) {
    if (camera == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The status is kept while calibSet is cleared, so a destroyed camera no longer passes the
    // calibSet test in computePlatePose, even if destroying the calibration reported an error.
    const int32_t status = ccal_xformCalib2_destruct(&camera->calib);
    camera->calibSet = 0;
    return status;
}

// The target is reset before the source is read, so the two must be different objects. The region
// and calibSet are copied only after the calibration, so a failed copy leaves them at their reset
// defaults.
int32_t c3d_cameraCalib_constructCopy(c3d_cameraCalib* camera, const c3d_cameraCalib* source) {
    if (camera == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *camera = c3d_cameraCalib{};
    const int32_t status = ccal_xformCalib2_constructCopy(&camera->calib, &source->calib);
    if (status < 0) {
        return status;
    }
    camera->roiX = source->roiX;
    camera->roiY = source->roiY;
    camera->roiWidth = source->roiWidth;
    camera->roiHeight = source->roiHeight;
    camera->calibSet = source->calibSet;
    return CSYS_STATUS_OK;
}

// Width and height may be zero but not negative; x and y are taken as given.
int32_t c3d_cameraCalib_setCalib2RoiRaw2D(c3d_cameraCalib* camera, const ccal_xformCalib2* calib,
                                          int32_t x, int32_t y, int32_t width, int32_t height) {
    if (camera == nullptr || calib == nullptr || width < 0 || height < 0) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The calibration is copied first: if that fails, the region and calibSet keep their previous
    // values.
    const int32_t status = ccal_xformCalib2_copy(&camera->calib, calib);
    if (status < 0) {
        return status;
    }
    camera->roiX = x;
    camera->roiY = y;
    camera->roiWidth = width;
    camera->roiHeight = height;
    camera->calibSet = 1;
    return CSYS_STATUS_OK;
}

int32_t c3d_pointSet2D3D_construct(c3d_pointSet2D3D* set) {
    if (set == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    *set = c3d_pointSet2D3D{};
    int32_t status = cstd_vector_cmath_vect_construct(&set->image, 0);
    if (status >= 0) {
        status = cstd_vector_cmath_vect3_construct(&set->physical, 0);
    }
    if (status >= 0) {
        status = cstd_vectord_construct(&set->weights, 0);
    }
    // The record was reset to its defaults above, so the destructor finds the containers that were
    // not reached in that state, not with indeterminate contents.
    if (status < 0) {
        c3d_pointSet2D3D_destruct(set);
    }
    return status;
}

int32_t c3d_pointSet2D3D_destruct(c3d_pointSet2D3D* set) {
    if (set == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // All three containers are destroyed even when an earlier one fails; the status returned is
    // the first failure in the order image, physical, weights.
    int32_t status = cstd_vector_cmath_vect_destruct(&set->image);
    const int32_t s2 = cstd_vector_cmath_vect3_destruct(&set->physical);
    const int32_t s3 = cstd_vectord_destruct(&set->weights);
    if (status >= 0) {
        status = s2 < 0 ? s2 : s3;
    }
    return status;
}

namespace {

// Appends every element of src to the constructed dst.
template <class Container>
int32_t appendAll(Container* dst, const Container* src) {
    using Traits = ccKernelVectorTraits<Container>;
    // The start pointer and size are read once, so dst must not be src: appending could move the
    // elements being read. The loop stops at the first failed append, and dst keeps what it
    // already received.
    const typename Traits::element* begin = nullptr;
    size_t n = 0;
    int32_t status = Traits::getBeginSizeConst(src, &begin, &n);
    for (size_t i = 0; status >= 0 && i < n; ++i) {
        status = Traits::pushBack(dst, begin + i);
    }
    return status;
}

}  // namespace

// Copies element by element into freshly constructed containers, so the two records share no
// storage. The set must not be its own source, because constructing it discards the old contents.
int32_t c3d_pointSet2D3D_constructCopy(c3d_pointSet2D3D* set, const c3d_pointSet2D3D* source) {
    if (set == nullptr || source == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    int32_t status = c3d_pointSet2D3D_construct(set);
    if (status >= 0) {
        status = appendAll(&set->image, &source->image);
    }
    if (status >= 0) {
        status = appendAll(&set->physical, &source->physical);
    }
    if (status >= 0) {
        status = appendAll(&set->weights, &source->weights);
    }
    if (status < 0) {
        c3d_pointSet2D3D_destruct(set);
    }
    return status;
}

// The vectors are given the records' own construct, destruct and copy functions because the
// records hold members that need them; a plain byte copy would leave two records destroying the
// same containers.
CSTD_VECTOR_DEFINE(cstd_vector_c3d_cameraCalib,
                   ccKernelRecordElement<c3d_cameraCalib, c3d_cameraCalib_construct,
                                         c3d_cameraCalib_destruct, c3d_cameraCalib_constructCopy>)
CSTD_VECTOR_DEFINE(cstd_vector_c3d_pointSet2D3D,
                   ccKernelRecordElement<c3d_pointSet2D3D, c3d_pointSet2D3D_construct,
                                         c3d_pointSet2D3D_destruct, c3d_pointSet2D3D_constructCopy>)

namespace {

bool finite(const cmath_xform3Linear& x) {
    for (double v : x.m) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    for (double v : x.t) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// The result and record are written only after every step has succeeded, so on failure both keep
// their old contents.
int32_t computePlatePose(const cstd_vector_c3d_cameraCalib* cameras,
                         const cstd_vector_c3d_pointSet2D3D* pointSets,
                         const cmath_xform3Rigid* start, cmath_xform3Rigid* result,
                         c3d_computePhys3DResult* record) {
    const c3d_cameraCalib* cams = nullptr;
    size_t nCams = 0;
    const c3d_pointSet2D3D* sets = nullptr;
    size_t nSets = 0;
    int32_t status = cstd_vector_c3d_cameraCalib_getBeginSizeConst(cameras, &cams, &nCams);
    if (status < 0) {
        return status;
    }
    status = cstd_vector_c3d_pointSet2D3D_getBeginSizeConst(pointSets, &sets, &nSets);
    if (status < 0) {
        return status;
    }
    // Camera i observes point set i, so the counts must match.
    if (nCams != nSets) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    std::vector<ccPoseRefineCamera> views(nCams);
    std::vector<cmath_vect3> allPoints;
    std::vector<double> allWeights;
    for (size_t i = 0; i < nCams; ++i) {
        const c3d_cameraCalib& cam = cams[i];
        const ccal_xformCalib2Intrinsic& intrinsic = cam.calib.intrinsic;
        // More parameters than the model needs are accepted, fewer are not: for a model needing 5,
        // a count of 4 is refused and 6 passes.
        if (cam.calibSet != 1 || intrinsic.model == 7 ||
            intrinsic.nParams < ccal_xformCalib2_paramArraySize(intrinsic.model)) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        const cmath_vect* image = nullptr;
        const cmath_vect3* physical = nullptr;
        const double* weights = nullptr;
        size_t nImage = 0;
        size_t nPhysical = 0;
        size_t nWeights = 0;
        if ((status = cstd_vector_cmath_vect_getBeginSizeConst(&sets[i].image, &image, &nImage)) <
                0 ||
            (status = cstd_vector_cmath_vect3_getBeginSizeConst(&sets[i].physical, &physical,
                                                                &nPhysical)) < 0 ||
            (status = cstd_vectord_getBeginSizeConst(&sets[i].weights, &weights, &nWeights)) < 0) {
            return status;
        }
        if (nImage != nPhysical || nImage != nWeights) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        // Points of zero weight must still have finite coordinates, but they are not pooled for
        // the shape test below.
        for (size_t j = 0; j < nImage; ++j) {
            if (!std::isfinite(image[j].x) || !std::isfinite(image[j].y) ||
                !std::isfinite(physical[j].x) || !std::isfinite(physical[j].y) ||
                !std::isfinite(physical[j].z) || !std::isfinite(weights[j]) || weights[j] < 0.0) {
                return CSYS_STATUS_INVALID_ARGUMENT;
            }
            if (weights[j] > 0.0) {
                allPoints.push_back(physical[j]);
                allWeights.push_back(weights[j]);
            }
        }
        // The view borrows the intrinsics and the three arrays, so the caller's cameras and point
        // sets must stay unchanged until the refinement returns.
        ccPoseRefineCamera& view = views[i];
        view.intrinsic = &intrinsic;
        if ((status = ccal_xformCalib2Extrinsic_getXform3Linear(&cam.calib.extrinsic,
                                                                &view.cameraFromWorld)) < 0) {
            return status;
        }
        view.image = image;
        view.points = physical;
        view.weights = weights;
        view.count = nImage;
    }
    // Three points off one line fix a rigid pose; fewer, or a line, leave it free.
    const ccPointSetFrame shape =
        cfPointSetFrame(allPoints.data(), allWeights.data(), allPoints.size());
    // The test is on the pool, so a single camera may contribute fewer than three points. The
    // count alone is not enough: two plate points seen by two cameras count as 4 but lie on one
    // line and are refused. A planar set passes.
    if (shape.count < 3 || shape.shape == ccPointSetShape::eDegenerate ||
        shape.shape == ccPointSetShape::eCollinear) {
        return CSYS_STATUS_PLATE_POSE_FAILED;
    }
    cmath_xform3Linear pose;
    if ((status = cmath_xform3Rigid_getXform3Linear(start, &pose)) < 0) {
        return status;
    }
    // A non-finite start is the caller's error, whereas a non-finite pose after refinement is
    // reported as a failed pose.
    if (!finite(pose)) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The pose goes in as the start and comes back refined. Any finite outcome is accepted
    // whatever its size, so callers must judge the fit from the residual in the record.
    const ccPoseRefineResult refined = cfRefineRigidPose(views, &pose);
    if (!finite(pose) || !std::isfinite(refined.finalRms)) {
        return CSYS_STATUS_PLATE_POSE_FAILED;
    }
    cmath_xform3Rigid out;
    // These two codes are translated because the rejected matrix came from the refinement, not
    // from the caller; other errors pass through unchanged.
    if ((status = cmath_xform3Rigid_construct(&out)) < 0 ||
        (status = cmath_xform3Rigid_setXform3Linear(&out, &pose)) < 0) {
        return status == CSYS_STATUS_NON_FINITE || status == CSYS_STATUS_SINGULAR
                   ? CSYS_STATUS_PLATE_POSE_FAILED
                   : status;
    }
    *result = out;
    record->initialRms = refined.initialRms;
    record->residual = refined.finalRms;
    record->iterations = refined.iterations;
    record->observations = static_cast<int32_t>(refined.observations);
    return CSYS_STATUS_OK;
}

}  // namespace

int32_t c3d_computePhys3DFromModel3DUsingPointsRaw2DInternal_(
    const cstd_vector_c3d_cameraCalib* cameras, const cstd_vector_c3d_pointSet2D3D* pointSets,
    int32_t mode, const cmath_xform3Rigid* start, cmath_xform3Rigid* result,
    c3d_computePhys3DResult* record, void* reserved) {
    // Only mode 1 is accepted, and reserved must be null.
    if (cameras == nullptr || pointSets == nullptr || start == nullptr || result == nullptr ||
        record == nullptr || mode != 1 || reserved != nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    // The vectors used in the computation can throw when memory runs out; exceptions are turned
    // into status codes here so that none reaches the caller.
    try {
        return computePlatePose(cameras, pointSets, start, result, record);
    } catch (const std::bad_alloc&) {
        return CSYS_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return CSYS_STATUS_FAILURE;
    }
}
