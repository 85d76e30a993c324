/*
 * Defines the container functions, one macro line per type, and holds the counter they all share.
 * The element policy in each line decides whether elements are plain values or inner containers
 * that must be built, copied and destroyed in turn.
 */
#include "platform/kernel/containers.h"

#include "platform/kernel/containers_template.h"

// Inner containers count too: constructing an empty vector of vectors and resizing it to 3 adds 4.
std::atomic<int64_t> ccKernelVectorLiveCount{0};

CSTD_VECTOR_DEFINE(cstd_vectord, ccKernelPlainElement<double>)
CSTD_VECTOR_DEFINE(cstd_vector_cmath_vect, ccKernelPlainElement<cmath_vect>)
CSTD_VECTOR_DEFINE(cstd_vector_cmath_vect3, ccKernelPlainElement<cmath_vect3>)
CSTD_VECTOR_DEFINE(cstd_vector_cmath_xform3Linear, ccKernelPlainElement<cmath_xform3Linear>)
CSTD_VECTOR_DEFINE(cstd_vector_ccal_crspPair2D3DWeighted,
                   ccKernelPlainElement<ccal_crspPair2D3DWeighted>)
CSTD_VECTOR_DEFINE(cstd_vector_vector_ccal_crspPair2D3DWeighted,
                   ccKernelVectorElement<cstd_vector_ccal_crspPair2D3DWeighted>)
CSTD_VECTOR_DEFINE(cstd_vector_vector_vector_ccal_crspPair2D3DWeighted,
                   ccKernelVectorElement<cstd_vector_vector_ccal_crspPair2D3DWeighted>)

int32_t cstd_vectord_resizeFill(cstd_vectord* v, size_t n, double value) {
    using Impl = ccKernelVectorImpl<cstd_vectord, ccKernelPlainElement<double>>;
    if (v == nullptr) {
        return CSYS_STATUS_INVALID_ARGUMENT;
    }
    Impl::Storage* s = Impl::storage(v);
    if (s == nullptr) {
        return CSYS_STATUS_NOT_SET;
    }
    return Impl::guarded([&] {
        s->reserve(n);  // may throw; the contents change only after it succeeded
        s->assign(n, value);
        return CSYS_STATUS_OK;
    });
}

int64_t cstd_vector_liveCount(void) {
    // Relaxed order is enough for a plain tally, since no other data is published through it.
    return ccKernelVectorLiveCount.load(std::memory_order_relaxed);
}
