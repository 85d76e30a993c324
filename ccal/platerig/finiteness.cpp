/*
 * Screens calibration inputs for NaN and infinities with std::isfinite, building the
 * correspondence, pose and model checks on the two vector overloads.
 */
#include "ccal/platerig/finiteness.h"

#include <cmath>

bool cfIsFinite(const ccVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
}

bool cfIsFinite(const ccVector<3>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool cfIsFiniteCorrespondence(const ccVector<2>& image, const ccVector<3>& plate) {
    return cfIsFinite(image) && cfIsFinite(plate);
}

// Tests finiteness alone: an all-zero or non-unit quaternion still passes.
bool cfIsFinitePose(const cc3QuaternionXform& pose) {
    const cc3Quaternion& q = pose.quaternion();
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) &&
           std::isfinite(q[3]) && cfIsFinite(pose.translation());
}

bool cfIsFinitePose(const cc3ZRotationXform& pose) {
    return std::isfinite(pose.angle()) && cfIsFinite(pose.translation());
}

bool cfIsFiniteModel(const ccPhysicalAtZEquals1FromImageParams& model) {
    bool ok = std::isfinite(model.cameraScale().first()) &&
              std::isfinite(model.cameraScale().second()) && std::isfinite(model.cameraSkew()) &&
              cfIsFinite(model.cameraTranslation()) && cfIsFinite(model.centerOfExpansion());
    // After the first non-finite value ok stays false, so later parameters cannot turn the answer
    // back; an empty list leaves the result to the fixed values.
    for (double p : model.lensDistParams()) {
        ok = ok && std::isfinite(p);
    }
    return ok;
}
