#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/exception.h"
#include "platform/kernel/cleanup.h"

// Owns kernel objects for one operation and destroys them together: whatever is still registered
// when the guard leaves its scope, by return or by an exception unwinding, is destroyed then,
// last made first.
//
// The guard holds the objects themselves, not pointers to objects declared beside it: an object
// lives exactly as long as the guard, so its destruct function can never run on an object whose
// lifetime has already ended (as it would for a stack object declared after the guard, which an
// unwinding exception destroys first).
//
//   cc_CleanupObject guard;
//   auto& start = guard.make<&cmath_xform3Rigid_construct, &cmath_xform3Rigid_destruct>();
//   auto& image = guard.make<&cstd_vector_cmath_vect_construct,
//   &cstd_vector_cmath_vect_destruct>(n);
//   ...
//   guard.execute();  // the normal path: destroy now and see a failure
//
// The destructor never throws; a failure it meets is dropped, so call execute() on the normal
// path to see it. Objects made by the guard stay addressable until the guard itself goes, also
// after execute() (their kernel state is destroyed then; read results before). One guard belongs
// to one operation on one thread.
class cc_CleanupObject {
  public:
    cc_CleanupObject() noexcept = default;
    // The list runs first, while every object is alive; the storage goes with the members after.
    ~cc_CleanupObject() { csys_cleanupExecute_(&list_); }

    cc_CleanupObject(const cc_CleanupObject&) = delete;
    cc_CleanupObject& operator=(const cc_CleanupObject&) = delete;

    // Makes a kernel object of type T in the guard's storage, value-initialised, then constructed
    // with int32_t Construct(T*, args...) and registered with int32_t Destruct(T*). A failing
    // construction is raised with cfThrowExceptionOnFailure and registers nothing; a failing
    // registration destroys the object at once and is raised the same way.
    template <auto Construct, auto Destruct, class... Args>
    auto& make(Args&&... args) {
        using T = typename FirstParameter<decltype(Construct)>::type;
        T& object = store(T{});
        cfThrowExceptionOnFailure(Construct(&object, std::forward<Args>(args)...));
        registerObject<Destruct>(&object);
        return object;
    }

    // Takes a kernel object that is already constructed (moved into the guard's storage) and
    // registers it with int32_t Destruct(T*); returns the guard's copy.
    template <auto Destruct, class T>
    T& adopt(T value) {
        T& object = store(std::move(value));
        registerObject<Destruct>(&object);
        return object;
    }

    // Runs the list now and raises its first failure.
    void execute() { cfThrowExceptionOnFailure(csys_cleanupExecute_(&list_)); }

  private:
    template <class F>
    struct FirstParameter;
    template <class R, class T, class... Rest>
    struct FirstParameter<R (*)(T*, Rest...)> {
        using type = T;
    };
    template <class R, class T, class... Rest>
    struct FirstParameter<R (*)(T*, Rest...) noexcept> {
        using type = T;
    };

    struct Slot {
        virtual ~Slot() = default;
    };
    template <class T>
    struct SlotOf final : Slot {
        explicit SlotOf(T v) : value(std::move(v)) {}
        T value;
    };

    template <class T>
    T& store(T value) {
        auto slot = std::make_unique<SlotOf<T>>(std::move(value));
        T& object = slot->value;
        storage_.push_back(std::move(slot));
        return object;
    }

    template <auto Destruct, class T>
    void registerObject(T* object) {
        const csys_cleanupDestructFn thunk = [](void* p) -> int32_t {
            return Destruct(static_cast<T*>(p));
        };
        cfThrowExceptionOnFailure(csys_cleanupPush_(&list_, object, thunk));
    }

    // Freed after the destructor's body has run the list.
    std::vector<std::unique_ptr<Slot>> storage_;
    csys_cleanupList list_ = {};
};
