#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/xform.h"
#include "platform/core/crsp_pair.h"
#include "platform/core/zrotation_xform.h"

// The re-centring layer of every plate-rig refinement: each Z-rotation plate's angle moves into
// its plate points (P -> Rz P, pose -> pose Rz^-1), so that every plate enters the solver at
// angle 0 (where tan(theta / 2) is best conditioned), and back onto the refined poses.
class ccZRecentring {
  public:
    // Re-centres the poses in place and keeps their turns.
    explicit ccZRecentring(std::vector<cc3ZRotationXform>& poses);
    // Turns plate k's points.
    void turnPoints(size_t k, std::vector<ccCrspPairWeighted>& points) const;
    // Gives refined poses their turns back (any pose beyond the kept turns stays as it is).
    void restore(std::vector<cc3ZRotationXform>& poses) const;

  private:
    std::vector<ccXform<3>> turns_;
};
