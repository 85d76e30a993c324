#pragma once

// The implementation behind the kernel containers (platform/kernel/containers.h), for platform
// .cpp files only: the library and applications never include it.
//
// A new container type takes two lines: CSTD_VECTOR_DECLARE(name, element) in the record's
// header, and in its .cpp one of
//   CSTD_VECTOR_DEFINE(name, ccKernelPlainElement<element>)        plain value records
//   CSTD_VECTOR_DEFINE(name, ccKernelVectorElement<inner>)         containers of containers
//   CSTD_VECTOR_DEFINE(name, ccKernelRecordElement<element, construct, destruct, copy>)
//                                                                   records owning resources
// The element policy says how an element is made, destroyed and copied; every container
// function is written once, here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/base/status.h"
#include "platform/kernel/containers.h"

// Live-container count behind cstd_vector_liveCount (defined in containers.cpp).
extern std::atomic<int64_t> ccKernelVectorLiveCount;

// Elements that are plain values: zero-filled when made, copied bitwise, nothing to destroy.
template <class T>
struct ccKernelPlainElement {
    static constexpr bool plain = true;
    static int32_t construct(T* e) {
        *e = T{};
        return CSYS_STATUS_OK;
    }
    static int32_t destruct(T*) { return CSYS_STATUS_OK; }
    static int32_t copy(T* dst, const T* src) {
        *dst = *src;
        return CSYS_STATUS_OK;
    }
};

// Elements that are themselves kernel containers: made empty, destroyed with their destruct
// function, copied deeply through their own pushBack.
template <class Inner>
struct ccKernelVectorElement {
    using Traits = ccKernelVectorTraits<Inner>;
    static constexpr bool plain = false;
    static int32_t construct(Inner* e) {
        *e = Inner{};
        return Traits::construct(e, 0);
    }
    static int32_t destruct(Inner* e) { return Traits::destruct(e); }
    static int32_t copy(Inner* dst, const Inner* src) {
        const typename Traits::element* begin = nullptr;
        size_t size = 0;
        int32_t status = Traits::getBeginSizeConst(src, &begin, &size);
        if (status < 0) {
            return status;
        }
        *dst = Inner{};
        status = Traits::construct(dst, size);
        for (size_t i = 0; status >= 0 && i < size; ++i) {
            status = Traits::pushBack(dst, begin + i);
        }
        if (status < 0) {
            Traits::destruct(dst);
        }
        return status;
    }
};

// Elements that are kernel records with their own construct, destruct and copy functions
// (copy makes dst, which is not yet constructed, a deep copy of src; on failure it leaves
// nothing to destroy).
template <class T, int32_t (*Construct)(T*), int32_t (*Destruct)(T*), int32_t (*Copy)(T*, const T*)>
struct ccKernelRecordElement {
    static constexpr bool plain = false;
    static int32_t construct(T* e) { return Construct(e); }
    static int32_t destruct(T* e) { return Destruct(e); }
    static int32_t copy(T* dst, const T* src) { return Copy(dst, src); }
};

// Every container function, once, over a std::vector held through the record's opaque pointer.
template <class Container, class Ops>
struct ccKernelVectorImpl {
    using T = typename ccKernelVectorTraits<Container>::element;
    using Storage = std::vector<T>;

    // Marks a constructed record; a zero-filled or garbage record does not carry it.
    static constexpr uint64_t kLive = 0x63737464'76656331ull;

    static Storage* storage(const Container* v) {
        return v->state_ == kLive && v->opaque_ != nullptr ? static_cast<Storage*>(v->opaque_)
                                                           : nullptr;
    }

    // Runs f, turning the exceptions of the standard containers into statuses: the functions
    // are called from C-style code and never throw.
    template <class F>
    static int32_t guarded(F&& f) noexcept {
        try {
            return f();
        } catch (const std::bad_alloc&) {
            return CSYS_STATUS_OUT_OF_MEMORY;
        } catch (const std::length_error&) {
            return CSYS_STATUS_OUT_OF_MEMORY;
        } catch (...) {
            return CSYS_STATUS_FAILURE;
        }
    }

    // Destroys elements [from, size) and drops them; returns the first negative status.
    static int32_t truncate(Storage& s, size_t from) {
        int32_t first = CSYS_STATUS_OK;
        if constexpr (!Ops::plain) {
            for (size_t i = s.size(); i > from; --i) {
                const int32_t status = Ops::destruct(&s[i - 1]);
                if (status < 0 && first >= 0) {
                    first = status;
                }
            }
        }
        s.resize(from);  // no allocation on shrink
        return first;
    }

    static int32_t construct(Container* v, size_t capacity) {
        if (v == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        *v = Container{};
        return guarded([&] {
            auto s = std::make_unique<Storage>();
            s->reserve(capacity);
            v->opaque_ = s.release();
            v->state_ = kLive;
            ccKernelVectorLiveCount.fetch_add(1, std::memory_order_relaxed);
            return CSYS_STATUS_OK;
        });
    }

    static int32_t destruct(Container* v) {
        if (v == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        if (v->state_ == 0 && v->opaque_ == nullptr) {
            return CSYS_STATUS_OK;
        }
        Storage* s = storage(v);
        if (s == nullptr) {
            return CSYS_STATUS_NOT_SET;
        }
        const int32_t status = truncate(*s, 0);
        std::unique_ptr<Storage> owned(s);
        *v = Container{};
        ccKernelVectorLiveCount.fetch_sub(1, std::memory_order_relaxed);
        return status;
    }

    static int32_t resize(Container* v, size_t n) {
        if (v == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        Storage* s = storage(v);
        if (s == nullptr) {
            return CSYS_STATUS_NOT_SET;
        }
        const size_t old = s->size();
        if (n <= old) {
            return truncate(*s, n);
        }
        return guarded([&] {
            if constexpr (Ops::plain) {
                s->resize(n);  // value-initialised: zero-filled records
                return CSYS_STATUS_OK;
            } else {
                s->reserve(n);  // the only allocation: the loop below cannot throw
                for (size_t i = old; i < n; ++i) {
                    T e{};
                    const int32_t status = Ops::construct(&e);
                    if (status < 0) {
                        truncate(*s, old);
                        return status;
                    }
                    s->push_back(e);
                }
                return CSYS_STATUS_OK;
            }
        });
    }

    static int32_t getBegin(Container* v, T** begin) {
        if (v == nullptr || begin == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        Storage* s = storage(v);
        if (s == nullptr) {
            return CSYS_STATUS_NOT_SET;
        }
        *begin = s->data();
        return CSYS_STATUS_OK;
    }

    static int32_t getBeginSizeConst(const Container* v, const T** begin, size_t* size) {
        if (v == nullptr || begin == nullptr || size == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        const Storage* s = storage(v);
        if (s == nullptr) {
            return CSYS_STATUS_NOT_SET;
        }
        *begin = s->data();
        *size = s->size();
        return CSYS_STATUS_OK;
    }

    static int32_t pushBack(Container* v, const T* element) {
        if (v == nullptr || element == nullptr) {
            return CSYS_STATUS_INVALID_ARGUMENT;
        }
        Storage* s = storage(v);
        if (s == nullptr) {
            return CSYS_STATUS_NOT_SET;
        }
        // The copy is made before any reallocation, so element may live in s itself.
        T e{};
        const int32_t status = Ops::copy(&e, element);
        if (status < 0) {
            return status;
        }
        const int32_t pushed = guarded([&] {
            s->push_back(e);
            return CSYS_STATUS_OK;
        });
        if (pushed < 0) {
            Ops::destruct(&e);
        }
        return pushed;
    }
};

// Defines the C functions of a container declared with CSTD_VECTOR_DECLARE; the element policy
// may contain commas.
#define CSTD_VECTOR_DEFINE(Name, ...)                                                             \
    namespace {                                                                                   \
    using Name##_impl = ccKernelVectorImpl<Name, __VA_ARGS__>;                                    \
    }                                                                                             \
    int32_t Name##_construct(Name* v, size_t capacity) {                                          \
        return Name##_impl::construct(v, capacity);                                               \
    }                                                                                             \
    int32_t Name##_destruct(Name* v) {                                                            \
        return Name##_impl::destruct(v);                                                          \
    }                                                                                             \
    int32_t Name##_resize(Name* v, size_t n) {                                                    \
        return Name##_impl::resize(v, n);                                                         \
    }                                                                                             \
    int32_t Name##_getBegin(Name* v, Name##_impl::T** begin) {                                    \
        return Name##_impl::getBegin(v, begin);                                                   \
    }                                                                                             \
    int32_t Name##_getBeginSizeConst(const Name* v, const Name##_impl::T** begin, size_t* size) { \
        return Name##_impl::getBeginSizeConst(v, begin, size);                                    \
    }                                                                                             \
    int32_t Name##_pushBack(Name* v, const Name##_impl::T* element) {                             \
        return Name##_impl::pushBack(v, element);                                                 \
    }
