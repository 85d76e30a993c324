#pragma once

// Heap accounting for the tests that require an operation to allocate nothing, or nothing that
// grows with its input. heap_count.cpp replaces the global operator new and operator delete of
// the executable it is linked into (tests/CMakeLists.txt links it only into the executables that
// use it) and counts every call of operator new; the array and nothrow forms of the standard
// library go through it, the aligned forms do not.
namespace cctest {

// The calls of the global operator new in this executable so far, over all threads.
long heapAllocations();

// The calls of operator new made while f runs.
template <typename F>
long heapAllocationsOf(F&& f) {
    const long before = heapAllocations();
    f();
    return heapAllocations() - before;
}

}  // namespace cctest
