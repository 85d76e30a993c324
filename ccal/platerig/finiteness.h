#pragma once

#include "ccal/camera_model.h"
#include "platform/base/vector.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/quaternion_xform.h"
#include "platform/core/zrotation_xform.h"

// The finiteness predicates of every plate-rig input check: whether every value of a point, a
// correspondence (its coordinates; the weight is the weighted checks' own question), a pose, an
// intrinsic model (scales, skew, translation, centre and distortion parameters) is finite.
bool cfIsFinite(const ccVector<2>& v);
bool cfIsFinite(const ccVector<3>& v);
bool cfIsFiniteCorrespondence(const ccVector<2>& image, const ccVector<3>& plate);
bool cfIsFinitePose(const cc3QuaternionXform& pose);
bool cfIsFinitePose(const cc3ZRotationXform& pose);
bool cfIsFiniteModel(const ccPhysicalAtZEquals1FromImageParams& model);
