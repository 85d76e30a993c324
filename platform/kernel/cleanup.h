#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"

// The clean-up list: kernel objects registered with their destruct functions right after they
// are made, destroyed together at the end, last registered first.
//
//   csys_cleanupList list = {};          // a value-initialised list is empty and ready
//   cmath_xform3Rigid start;
//   cfThrowExceptionOnFailure(cmath_xform3Rigid_construct(&start));
//   cfThrowExceptionOnFailure(csys_cleanupPush_(&list, &start, destructThunk));
//   ...
//   cfThrowExceptionOnFailure(csys_cleanupExecute_(&list));
//
// Every registered object must stay alive until the list has run. C++ code uses the guard of
// platform/core/cleanup_object.h, which holds a list together with the objects it destroys and
// runs what remains when an exception leaves the scope.
//
// A list must start value-initialised (= {}); it holds storage only while it has entries. It is
// not thread-safe: one list belongs to one operation on one thread.
extern "C" {

// The list record; its field is private to the functions below.
struct csys_cleanupList {
    void* entries_;
};

// A destruct function: takes the registered object, returns a status.
typedef int32_t (*csys_cleanupDestructFn)(void* object);

// Registers object with its destruct function. On success the list owns the duty to destroy it.
// On failure (CSYS_STATUS_INVALID_ARGUMENT for a null list, object or function;
// CSYS_STATUS_OUT_OF_MEMORY) the object, if it and its function are not null, is destroyed at
// once, so that registering right after construction never leaks on any path.
CC_PLATFORM_API int32_t csys_cleanupPush_(csys_cleanupList* list, void* object,
                                          csys_cleanupDestructFn destruct);

// Runs the registered destruct functions in reverse order of registration and empties the list
// (it may be used again). Every function runs, whatever the others return; the result is the
// first negative status in the order they ran, else 0. An exception escaping a destruct
// function is caught and counts as CSYS_STATUS_FAILURE. Objects registered while the list runs
// are run too. CSYS_STATUS_INVALID_ARGUMENT for a null list.
CC_PLATFORM_API int32_t csys_cleanupExecute_(csys_cleanupList* list);

// Copies bytes from src to dst; the regions may overlap (memmove). A zero-byte copy succeeds
// with any pointers; otherwise CSYS_STATUS_INVALID_ARGUMENT for a null pointer.
CC_PLATFORM_API int32_t csys_memory_copy(void* dst, const void* src, size_t bytes);
}
