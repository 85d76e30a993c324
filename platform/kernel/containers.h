#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"
#include "platform/kernel/cmath_types.h"

// The kernel's typed vectors. Each container type is a small complete struct that the caller
// holds by value; its fields are private to the functions below, which are its only legal users.
//
// Lifecycle
//   _construct(v, capacity)   makes an empty container with room for capacity elements (0 is
//                             fine). Construct a fresh, zero-filled or destructed record only:
//                             constructing a live container leaks its contents. On failure the
//                             record is left zero-filled, so destructing it is a harmless no-op.
//   _destruct(v)              destroys the elements (inner containers included) and frees the
//                             storage; the record becomes zero-filled. Destructing a zero-filled
//                             or already destructed record is a no-op that returns 0.
//
// Access (all need a constructed container)
//   _resize(v, n)             size n: new elements are zero-filled (inner containers are
//                             constructed empty); on shrink the removed elements are destroyed.
//   _getBegin(v, &p)          p = the first element (null when the container is empty).
//   _getBeginSizeConst(v, &p, &n)  read-only begin and the size.
//   _pushBack(v, &e)          appends a copy of e; an inner container is copied deeply, so the
//                             caller keeps and must still destruct its own e. e may be an
//                             element of v itself.
// Element pointers are invalidated by _resize and _pushBack, as for std::vector.
//
// Statuses (platform/base/status.h): 0 on success; CSYS_STATUS_INVALID_ARGUMENT for a null
// pointer; CSYS_STATUS_NOT_SET for a record that is not a constructed container (zero-filled,
// destructed, or recognisably garbage); CSYS_STATUS_OUT_OF_MEMORY when storage cannot be had.
// On failure the container and every output are unchanged. The functions never throw.
// Separate containers may be used on separate threads; one container is not thread-safe.
//
// A container of another record type is declared with one line, CSTD_VECTOR_DECLARE(name,
// element), beside that record, and defined with one line in the record's .cpp file
// (platform/kernel/containers_template.h says how).

// The private fields of every container record.
#define CSTD_VECTOR_FIELDS \
    void* opaque_;         \
    uint64_t state_

#define CSTD_VECTOR_DECLARE(Name, Element)                                                      \
    extern "C" {                                                                                \
    struct Name {                                                                               \
        CSTD_VECTOR_FIELDS;                                                                     \
    };                                                                                          \
    CC_PLATFORM_API int32_t Name##_construct(Name* v, size_t capacity);                         \
    CC_PLATFORM_API int32_t Name##_destruct(Name* v);                                           \
    CC_PLATFORM_API int32_t Name##_resize(Name* v, size_t n);                                   \
    CC_PLATFORM_API int32_t Name##_getBegin(Name* v, Element** begin);                          \
    CC_PLATFORM_API int32_t Name##_getBeginSizeConst(const Name* v, const Element** begin,      \
                                                     size_t* size);                             \
    CC_PLATFORM_API int32_t Name##_pushBack(Name* v, const Element* element);                   \
    }                                                                                           \
    template <>                                                                                 \
    struct ccKernelVectorTraits<Name> {                                                         \
        using element = Element;                                                                \
        static int32_t construct(Name* v, size_t capacity) {                                    \
            return Name##_construct(v, capacity);                                               \
        }                                                                                       \
        static int32_t destruct(Name* v) { return Name##_destruct(v); }                         \
        static int32_t resize(Name* v, size_t n) { return Name##_resize(v, n); }                \
        static int32_t getBegin(Name* v, Element** begin) { return Name##_getBegin(v, begin); } \
        static int32_t getBeginSizeConst(const Name* v, const Element** begin, size_t* size) {  \
            return Name##_getBeginSizeConst(v, begin, size);                                    \
        }                                                                                       \
        static int32_t pushBack(Name* v, const Element* element) {                              \
            return Name##_pushBack(v, element);                                                 \
        }                                                                                       \
    }

// The functions of a container type, by type, for generic C++ callers (ccKernelVector in
// platform/core/kernel_vector.h, nested containers). Specialised by CSTD_VECTOR_DECLARE.
template <class Container>
struct ccKernelVectorTraits;

CSTD_VECTOR_DECLARE(cstd_vectord, double);
CSTD_VECTOR_DECLARE(cstd_vector_cmath_vect, cmath_vect);
CSTD_VECTOR_DECLARE(cstd_vector_cmath_vect3, cmath_vect3);
CSTD_VECTOR_DECLARE(cstd_vector_cmath_xform3Linear, cmath_xform3Linear);
CSTD_VECTOR_DECLARE(cstd_vector_ccal_crspPair2D3DWeighted, ccal_crspPair2D3DWeighted);
// One inner vector per plate (or per camera); the three-deep form is group -> camera -> record.
CSTD_VECTOR_DECLARE(cstd_vector_vector_ccal_crspPair2D3DWeighted,
                    cstd_vector_ccal_crspPair2D3DWeighted);
CSTD_VECTOR_DECLARE(cstd_vector_vector_vector_ccal_crspPair2D3DWeighted,
                    cstd_vector_vector_ccal_crspPair2D3DWeighted);

extern "C" {
// Size n with every element equal to value (the old contents are replaced, not kept).
CC_PLATFORM_API int32_t cstd_vectord_resizeFill(cstd_vectord* v, size_t n, double value);

// The number of kernel containers constructed and not yet destructed, over all container types
// and threads: a leak check for tests of code that must release its containers on every path.
CC_PLATFORM_API int64_t cstd_vector_liveCount(void);
}
