#pragma once

#include <vector>

#include "platform/core/crsp_pair.h"
#include "platform/core/random.h"

// At most limit correspondences of a list, drawn without replacement: out is a copy of the list,
// and when the list is longer than limit, positions k = 0 ... limit - 1 are swapped in turn with
// position trunc(generator.next(k, n - 1)) and the first limit kept. A list of at most limit
// elements comes back unchanged and draws nothing, so the subsets of a sequence of lists depend
// only on the generator's seed and the list sizes. out may be the list itself. Throws
// ccInvariantFailure for a negative limit.
void cfRandomSubsetCorrespondences(const std::vector<ccCrspPairWeighted>& list,
                                   ccRandomUniform& generator, int limit,
                                   std::vector<ccCrspPairWeighted>& out);
