#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <utility>

#include "platform/base/exception.h"

// Intrusive reference counting. A class that is shared through handles derives from ccRepBase,
// which holds its count; ccPtrHandle<T> and ccPtrHandle_const<T> hold a pointer to a heap object
// of such a class and delete it (through T's destructor, which must be virtual for objects of a
// derived class) when the last handle lets go.
//
// A handle made from a heap object counts 1; every copy adds one. Because the count lives in the
// object, two handles made separately from the same pointer share it safely. Counting is atomic,
// so handles to one object may be copied and destroyed on several threads at once. Copying or
// assigning a counted object never copies its count: a copy starts uncounted. Only heap objects
// (new) may be given to a handle. Dereferencing a null handle throws ccInvariantFailure.
class ccRepBase {
  public:
    // The number of handles holding this object.
    long refCount() const noexcept { return count_.load(std::memory_order_acquire); }

  protected:
    ccRepBase() noexcept = default;
    ccRepBase(const ccRepBase&) noexcept {}
    ccRepBase& operator=(const ccRepBase&) noexcept { return *this; }
    ~ccRepBase() = default;

  private:
    template <class>
    friend class ccPtrHandle;
    template <class>
    friend class ccPtrHandle_const;

    void addRef() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when the caller held the last reference.
    bool release() const noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    mutable std::atomic<long> count_{0};
};

template <class T>
class ccPtrHandle_const;

// A counted handle with non-const access.
template <class T>
class ccPtrHandle {
  public:
    ccPtrHandle() noexcept = default;
    ccPtrHandle(std::nullptr_t) noexcept {}
    // Takes a heap object (or null).
    explicit ccPtrHandle(T* object) noexcept : p_(object) { acquire(); }
    ccPtrHandle(const ccPtrHandle& other) noexcept : p_(other.p_) { acquire(); }
    ccPtrHandle(ccPtrHandle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    requires std::convertible_to<U*, T*> ccPtrHandle(const ccPtrHandle<U>& other)
    noexcept : p_(other.get()) { acquire(); }
    ~ccPtrHandle() { drop(); }

    ccPtrHandle& operator=(ccPtrHandle other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const { return checked(); }
    T& operator*() const { return *checked(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { ccPtrHandle().swap(*this); }
    void swap(ccPtrHandle& other) noexcept { std::swap(p_, other.p_); }
    long useCount() const noexcept { return p_ == nullptr ? 0 : p_->refCount(); }

    friend bool operator==(const ccPtrHandle& a, const ccPtrHandle& b) noexcept {
        return a.p_ == b.p_;
    }

  private:
    void acquire() const noexcept {
        if (p_ != nullptr) {
            static_cast<const ccRepBase*>(p_)->addRef();
        }
    }
    void drop() noexcept {
        if (p_ != nullptr && static_cast<const ccRepBase*>(p_)->release()) {
            delete p_;
        }
        p_ = nullptr;
    }
    T* checked() const {
        if (p_ == nullptr) {
            throw ccInvariantFailure(L"ccPtrHandle: null handle dereferenced");
        }
        return p_;
    }

    T* p_ = nullptr;
};

// A counted handle with const access; made from a const heap object or from any handle whose
// object converts.
template <class T>
class ccPtrHandle_const {
  public:
    ccPtrHandle_const() noexcept = default;
    ccPtrHandle_const(std::nullptr_t) noexcept {}
    explicit ccPtrHandle_const(const T* object) noexcept : p_(object) { acquire(); }
    ccPtrHandle_const(const ccPtrHandle_const& other) noexcept : p_(other.p_) { acquire(); }
    ccPtrHandle_const(ccPtrHandle_const&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    requires std::convertible_to<const U*, const T*> ccPtrHandle_const(
        const ccPtrHandle_const<U>& other)
    noexcept : p_(other.get()) { acquire(); }
    template <class U>
    requires std::convertible_to<U*, const T*> ccPtrHandle_const(const ccPtrHandle<U>& other)
    noexcept : p_(other.get()) { acquire(); }
    ~ccPtrHandle_const() { drop(); }

    ccPtrHandle_const& operator=(ccPtrHandle_const other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    const T* get() const noexcept { return p_; }
    const T* operator->() const { return checked(); }
    const T& operator*() const { return *checked(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { ccPtrHandle_const().swap(*this); }
    void swap(ccPtrHandle_const& other) noexcept { std::swap(p_, other.p_); }
    long useCount() const noexcept { return p_ == nullptr ? 0 : p_->refCount(); }

    friend bool operator==(const ccPtrHandle_const& a, const ccPtrHandle_const& b) noexcept {
        return a.p_ == b.p_;
    }

  private:
    void acquire() const noexcept {
        if (p_ != nullptr) {
            static_cast<const ccRepBase*>(p_)->addRef();
        }
    }
    void drop() noexcept {
        if (p_ != nullptr && static_cast<const ccRepBase*>(p_)->release()) {
            delete p_;
        }
        p_ = nullptr;
    }
    const T* checked() const {
        if (p_ == nullptr) {
            throw ccInvariantFailure(L"ccPtrHandle_const: null handle dereferenced");
        }
        return p_;
    }

    const T* p_ = nullptr;
};
