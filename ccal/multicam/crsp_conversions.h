#pragma once

#include "ccal/multicamera.h"

// The two correspondence conventions of the multi-camera inputs, converted with their layout
// kept (groups, cameras, order and plate heights): unweighted pairs get weight 1.0; weighted
// correspondences drop their weights.
ccMulticameraZRotationGroupsWeighted cfWeightedCopy(const ccMulticameraZRotationGroups& groups);
ccMulticameraArbitraryPlatesWeighted cfWeightedCopy(const ccMulticameraArbitraryPlates& plates);
ccMulticameraZRotationGroups cfUnweightedCopy(const ccMulticameraZRotationGroupsWeighted& groups);
ccMulticameraArbitraryPlates cfUnweightedCopy(const ccMulticameraArbitraryPlatesWeighted& plates);
