#pragma once

#include <cstdint>

#include "platform/base/exception.h"
#include "platform/kernel/cleanup.h"

// Guards a kernel clean-up list (platform/kernel/cleanup.h): whatever is still registered when
// the guard leaves its scope, by return or by an exception unwinding, is destroyed then. The
// destructor never throws; a failure it meets is dropped, so call execute() (or
// csys_cleanupExecute_) on the normal path to see it. The list must outlive the guard.
class cc_CleanupObject {
  public:
    explicit cc_CleanupObject(csys_cleanupList& list) noexcept : list_(list) {}
    ~cc_CleanupObject() { csys_cleanupExecute_(&list_); }

    cc_CleanupObject(const cc_CleanupObject&) = delete;
    cc_CleanupObject& operator=(const cc_CleanupObject&) = delete;

    // Registers object with its typed kernel destruct function, int32_t Destruct(T*):
    //   guard.push<&cmath_xform3Rigid_destruct>(&start);
    // A failure destroys the object at once and is raised with cfThrowExceptionOnFailure.
    template <auto Destruct, class T>
    void push(T* object) {
        const csys_cleanupDestructFn thunk = [](void* p) -> int32_t {
            return Destruct(static_cast<T*>(p));
        };
        cfThrowExceptionOnFailure(csys_cleanupPush_(&list_, object, thunk));
    }

    // Runs the list now and raises its first failure.
    void execute() { cfThrowExceptionOnFailure(csys_cleanupExecute_(&list_)); }

  private:
    csys_cleanupList& list_;
};
