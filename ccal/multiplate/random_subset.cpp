/*
 * Cuts a correspondence list down to a given size by a partial shuffle that stops once the kept
 * positions are filled.
 */
#include "ccal/multiplate/random_subset.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/base/exception.h"

void cfRandomSubsetCorrespondences(const std::vector<ccCrspPairWeighted>& list,
                                   ccRandomUniform& generator, int limit,
                                   std::vector<ccCrspPairWeighted>& out) {
    if (limit < 0) {
        throw ccInvariantFailure(L"limit < 0");
    }
    // Working on a copy leaves out untouched if a draw throws.
    std::vector<ccCrspPairWeighted> subset = list;
    const size_t n = subset.size();
    const size_t N = static_cast<size_t>(limit);
    if (n > N) {
        for (size_t k = 0; k < N; ++k) {
            // Drawing from k upward never touches positions 0 to k - 1, so no element is taken
            // twice.
            size_t j = static_cast<size_t>(
                generator.next(static_cast<double>(k), static_cast<double>(n - 1)));
            // The draw lies below its upper bound; the clamp keeps a rounding at the bound in
            // range.
            j = std::min(j, n - 1);
            std::swap(subset[k], subset[j]);
        }
        subset.resize(N);
    }
    out = std::move(subset);
}
