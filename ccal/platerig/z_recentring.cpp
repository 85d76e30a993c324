/*
 * Shifts each Z-rotation plate's angle out of its pose before a solve and back in afterwards, with
 * turns_ matched to the plates by position.
 */
#include "ccal/platerig/z_recentring.h"

ccZRecentring::ccZRecentring(std::vector<cc3ZRotationXform>& poses) {
    turns_.reserve(poses.size());
    for (cc3ZRotationXform& pose : poses) {
        turns_.push_back(cc3ZRotationXform(pose.angle(), ccVector<3>()).xform());
        // A pose at angle 0.5 stores that turn and is left at 0.
        pose = cc3ZRotationXform(pose.xform() * turns_.back().inverse());
    }
}

void ccZRecentring::turnPoints(size_t k, std::vector<ccCrspPairWeighted>& points) const {
    for (ccCrspPairWeighted& c : points) {
        c.physical3D(turns_[k] * c.physical3D());
    }
}

void ccZRecentring::restore(std::vector<cc3ZRotationXform>& poses) const {
    for (size_t k = 0; k < poses.size() && k < turns_.size(); ++k) {
        poses[k] = cc3ZRotationXform(poses[k].xform() * turns_[k]);
    }
}
