#pragma once

#include <cstddef>
#include <utility>

#include "platform/base/exception.h"
#include "platform/kernel/containers.h"

// Owns one kernel container (platform/kernel/containers.h) for C++ callers: constructed by the
// constructor, destructed by the destructor on every path, exceptions included, so library code
// never leaks a container. Every negative kernel status is raised with cfThrowExceptionOnFailure;
// the destructor never throws (a failing destruct is ignored there).
//
//   ccKernelVector<cstd_vectord> heights;
//   heights.pushBack(1.5);
//   cfThrowExceptionOnFailure(someKernelCall(heights.get()));
//
// Movable (the source is left holding no container), not copyable.
template <class Container>
class ccKernelVector {
  public:
    using Traits = ccKernelVectorTraits<Container>;
    using element = typename Traits::element;

    explicit ccKernelVector(size_t capacity = 0) {
        cfThrowExceptionOnFailure(Traits::construct(&v_, capacity));
    }
    ~ccKernelVector() { Traits::destruct(&v_); }

    ccKernelVector(const ccKernelVector&) = delete;
    ccKernelVector& operator=(const ccKernelVector&) = delete;
    ccKernelVector(ccKernelVector&& other) noexcept : v_(std::exchange(other.v_, Container{})) {}
    ccKernelVector& operator=(ccKernelVector&& other) noexcept {
        if (this != &other) {
            Traits::destruct(&v_);
            v_ = std::exchange(other.v_, Container{});
        }
        return *this;
    }

    // The container itself, to pass to kernel functions. Null-free; a moved-from wrapper hands
    // out a zero-filled record, which the kernel functions reject with CSYS_STATUS_NOT_SET.
    Container* get() noexcept { return &v_; }
    const Container* get() const noexcept { return &v_; }

    size_t size() const {
        const element* begin = nullptr;
        size_t n = 0;
        cfThrowExceptionOnFailure(Traits::getBeginSizeConst(&v_, &begin, &n));
        return n;
    }
    // The elements (null when empty); invalidated by resize and pushBack.
    element* data() {
        element* begin = nullptr;
        cfThrowExceptionOnFailure(Traits::getBegin(&v_, &begin));
        return begin;
    }
    const element* data() const {
        const element* begin = nullptr;
        size_t n = 0;
        cfThrowExceptionOnFailure(Traits::getBeginSizeConst(&v_, &begin, &n));
        return begin;
    }
    void resize(size_t n) { cfThrowExceptionOnFailure(Traits::resize(&v_, n)); }
    void pushBack(const element& e) { cfThrowExceptionOnFailure(Traits::pushBack(&v_, &e)); }

  private:
    Container v_{};
};
