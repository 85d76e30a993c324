/*
 * Exercises the kernel's C-style container calls, and the scoped wrapper over them, by building
 * containers of plain records and of other containers and reading them back. Small helpers make
 * recognisable records, compare them bytewise and copy a container's elements out through the
 * const accessor. Several tests note the live-container count first and compare with it later, so
 * a leaked or doubly released container shows as a wrong number. A record must pass through
 * construct before the other calls accept it and through destruct at the end, which the wrapper
 * does on scope exit.
 */
#include "platform/kernel/containers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/status.h"
#include "platform/core/kernel_vector.h"

namespace {

// Every plain record is a run of doubles; sample(k) fills them with distinct values.
template <class T>
T sample(int k) {
    // The size must be a whole number of doubles, or the array below would be smaller than T and
    // the copy would read past its end.
    static_assert(sizeof(T) % sizeof(double) == 0);
    double values[sizeof(T) / sizeof(double)];
    for (size_t j = 0; j < sizeof(T) / sizeof(double); ++j) {
        // Values are multiples of 0.25, which a double holds exactly, so a bytewise comparison is
        // reliable. For k = 2 the record starts 2.25, 2.5, 2.75; the first value differs for
        // different k, and with k >= 0 none is zero, so a sample can't pass for a zero-filled
        // element.
        values[j] = k + 0.25 * static_cast<double>(j + 1);
    }
    T record;
    // Copying bytes fills the record without knowing its members, which lets one helper serve all
    // the plain types.
    std::memcpy(&record, values, sizeof(T));
    return record;
}

template <class T>
bool sameBytes(const T& a, const T& b) {
    // Needs no operator== on T. It is stricter than comparing doubles, since 0.0 and -0.0 differ
    // here, and it relies on the records having no padding with stray bytes.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Returns a snapshot that stays valid when the container later reallocates. If the elements are
// containers themselves, the snapshot holds copies of their records, not new containers: use them
// only while the outer container is alive and unchanged, and don't destruct them.
template <class Container>
std::vector<typename ccKernelVectorTraits<Container>::element> contents(const Container& v) {
    using Traits = ccKernelVectorTraits<Container>;
    const typename Traits::element* begin = nullptr;
    size_t size = 0;
    // EXPECT is used because ASSERT needs a function returning void. If the call fails without
    // writing, the null pointer and zero size yield an empty vector.
    EXPECT_EQ(Traits::getBeginSizeConst(&v, &begin, &size), CSYS_STATUS_OK);
    return {begin, begin + size};
}

// Empty fixture: it only carries the container type, so that the same test body runs once per type
// in the list below.
template <class Container>
class PlainContainer : public ::testing::Test {};

using PlainContainers =
    ::testing::Types<cstd_vectord, cstd_vector_cmath_vect, cstd_vector_cmath_vect3,
                     cstd_vector_cmath_xform3Linear, cstd_vector_ccal_crspPair2D3DWeighted>;
TYPED_TEST_SUITE(PlainContainer, PlainContainers);

TYPED_TEST(PlainContainer, PushResizeAndShrinkKeepTheElementsInOrder) {
    using Traits = ccKernelVectorTraits<TypeParam>;
    using T = typename Traits::element;
    // Counts are compared relative to this baseline, so containers alive elsewhere don't disturb
    // the test.
    const int64_t live = cstd_vector_liveCount();

    TypeParam v;
    ASSERT_EQ(Traits::construct(&v, 0), CSYS_STATUS_OK);
    // A container counts as live from construct onwards, even with no elements and no capacity.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1);
    EXPECT_TRUE(contents(v).empty());

    for (int k = 0; k < 3; ++k) {
        const T e = sample<T>(k);
        ASSERT_EQ(Traits::pushBack(&v, &e), CSYS_STATUS_OK);
    }
    // Appending an element of the container itself, whatever the reallocation does.
    T* begin = nullptr;
    ASSERT_EQ(Traits::getBegin(&v, &begin), CSYS_STATUS_OK);
    // The argument points into v's own storage, so its value has to be taken before a reallocation
    // releases that storage. The new fourth element must equal the second one, sample(1).
    ASSERT_EQ(Traits::pushBack(&v, begin + 1), CSYS_STATUS_OK);

    ASSERT_EQ(Traits::resize(&v, 7), CSYS_STATUS_OK);
    std::vector<T> got = contents(v);
    ASSERT_EQ(got.size(), 7u);
    // Three pushes gave k = 0, 1, 2, and the self-append repeated index 1, hence the final 1.
    const int expectedK[] = {0, 1, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(sameBytes(got[i], sample<T>(expectedK[i]))) << i;
    }
    // Growing from 4 to 7 added indices 4 to 6, which must read as zero bytes and not as leftover
    // memory.
    for (size_t i = 4; i < 7; ++i) {
        EXPECT_TRUE(sameBytes(got[i], T{})) << "new element " << i << " is not zero-filled";
    }

    // Writes through getBegin land in the container.
    ASSERT_EQ(Traits::getBegin(&v, &begin), CSYS_STATUS_OK);
    // The pointer was fetched again because the pushes and the resize may have moved the storage.
    // Index 5 is one of the zero-filled elements, so a lost write would be noticed.
    begin[5] = sample<T>(9);
    // Shrinking from 7 to 6 drops index 6 only, which leaves the element just written as the last
    // one.
    ASSERT_EQ(Traits::resize(&v, 6), CSYS_STATUS_OK);
    got = contents(v);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_TRUE(sameBytes(got[5], sample<T>(9)));
    EXPECT_TRUE(sameBytes(got[0], sample<T>(0)));

    ASSERT_EQ(Traits::destruct(&v), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

// Capacity is not size: 16 reserved slots still read as empty. Unlike resize, resizeFill
// overwrites the elements that were already there, so the 3.0 pushed first must vanish and not
// survive as the first of four.
TEST(KernelContainer, ConstructWithCapacityIsEmptyAndResizeFillReplacesEverything) {
    cstd_vectord v;
    ASSERT_EQ(cstd_vectord_construct(&v, 16), CSYS_STATUS_OK);
    EXPECT_TRUE(contents(v).empty());
    const double first = 3.0;
    ASSERT_EQ(cstd_vectord_pushBack(&v, &first), CSYS_STATUS_OK);
    ASSERT_EQ(cstd_vectord_resizeFill(&v, 4, 1.0), CSYS_STATUS_OK);
    EXPECT_EQ(contents(v), std::vector<double>(4, 1.0));
    // Shrinking overwrites too: the two remaining elements become -0.5 and don't keep their 1.0.
    ASSERT_EQ(cstd_vectord_resizeFill(&v, 2, -0.5), CSYS_STATUS_OK);
    EXPECT_EQ(contents(v), std::vector<double>(2, -0.5));
    EXPECT_EQ(cstd_vectord_destruct(&v), CSYS_STATUS_OK);
}

// Null pointers, records never constructed, destructed records and garbage: each call fails
// with its status (or is the documented no-op) and writes nothing.
TEST(KernelContainer, RejectsNullUnconstructedAndDestructedRecords) {
    const double value = 1.0;
    // These odd values are markers for the output arguments. They are never dereferenced, only
    // compared at the end to show that no failing call wrote to them.
    double* begin = reinterpret_cast<double*>(0x1);
    const double* cbegin = reinterpret_cast<const double*>(0x1);
    size_t size = 77;

    // The calls on this container pass a null for one argument at a time, so a rejection can be
    // traced to that argument.
    cstd_vectord live;
    ASSERT_EQ(cstd_vectord_construct(&live, 0), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vectord_construct(nullptr, 0), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_destruct(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_resize(nullptr, 3), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_resizeFill(nullptr, 3, 1.0), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_getBegin(nullptr, &begin), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_getBegin(&live, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_getBeginSizeConst(nullptr, &cbegin, &size),
              CSYS_STATUS_INVALID_ARGUMENT);
    // The other output is valid here and must stay untouched as well: the container is empty, so a
    // partial write would turn size from 77 into 0.
    EXPECT_EQ(cstd_vectord_getBeginSizeConst(&live, nullptr, &size), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_getBeginSizeConst(&live, &cbegin, nullptr),
              CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_pushBack(nullptr, &value), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(cstd_vectord_pushBack(&live, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(contents(live).empty());
    ASSERT_EQ(cstd_vectord_destruct(&live), CSYS_STATUS_OK);

    // Three kinds of record that hold no container follow: zero-filled, already destructed, and
    // filled with arbitrary values.
    cstd_vectord zeroFilled{};
    cstd_vectord destructed;
    ASSERT_EQ(cstd_vectord_construct(&destructed, 4), CSYS_STATUS_OK);
    ASSERT_EQ(cstd_vectord_destruct(&destructed), CSYS_STATUS_OK);
    double somewhere = 0.0;
    cstd_vectord garbage;
    // Pointing at a real local makes a write through the garbage pointer visible, because
    // somewhere is checked to be still 0.0 afterwards.
    garbage.opaque_ = &somewhere;
    garbage.state_ = 0x5a5a5a5a5a5a5a5aull;

    // A non-null record without a container gives NOT_SET, which keeps it distinct from the
    // INVALID_ARGUMENT of a null pointer.
    for (cstd_vectord* v : {&zeroFilled, &destructed, &garbage}) {
        EXPECT_EQ(cstd_vectord_resize(v, 3), CSYS_STATUS_NOT_SET);
        EXPECT_EQ(cstd_vectord_resizeFill(v, 3, 1.0), CSYS_STATUS_NOT_SET);
        EXPECT_EQ(cstd_vectord_getBegin(v, &begin), CSYS_STATUS_NOT_SET);
        EXPECT_EQ(cstd_vectord_getBeginSizeConst(v, &cbegin, &size), CSYS_STATUS_NOT_SET);
        EXPECT_EQ(cstd_vectord_pushBack(v, &value), CSYS_STATUS_NOT_SET);
    }
    EXPECT_EQ(begin, reinterpret_cast<double*>(0x1));
    EXPECT_EQ(cbegin, reinterpret_cast<const double*>(0x1));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(somewhere, 0.0);

    // Double destruct and destruct of a zero-filled record are no-ops; garbage is refused.
    EXPECT_EQ(cstd_vectord_destruct(&destructed), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vectord_destruct(&zeroFilled), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vectord_destruct(&garbage), CSYS_STATUS_NOT_SET);
    // Refusing the garbage record also means leaving it alone: its pointer is neither released nor
    // cleared.
    EXPECT_EQ(garbage.opaque_, &somewhere);
}

TEST(KernelContainer, AllocationFailureLeavesTheContainerAsItWas) {
    // On a 64-bit platform this is 2^63 - 1 elements. At 8 bytes each the byte count doesn't fit
    // in size_t, so the request can't be met whatever memory the machine has.
    const size_t tooMany = SIZE_MAX / 2;
    const int64_t live = cstd_vector_liveCount();

    cstd_vectord v;
    EXPECT_EQ(cstd_vectord_construct(&v, tooMany), CSYS_STATUS_OUT_OF_MEMORY);
    // A failed construct must not be counted as a live container.
    EXPECT_EQ(cstd_vector_liveCount(), live);
    EXPECT_EQ(cstd_vectord_destruct(&v), CSYS_STATUS_OK);  // left zero-filled

    // The same record can be constructed again after the failed attempt and the destruct that did
    // nothing.
    ASSERT_EQ(cstd_vectord_construct(&v, 0), CSYS_STATUS_OK);
    ASSERT_EQ(cstd_vectord_resizeFill(&v, 3, 2.0), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vectord_resize(&v, tooMany), CSYS_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(cstd_vectord_resizeFill(&v, tooMany, 5.0), CSYS_STATUS_OUT_OF_MEMORY);
    // Both failures must leave the three 2.0 values. For resizeFill this means that no 5.0 may be
    // written before the larger storage has been obtained.
    EXPECT_EQ(contents(v), std::vector<double>(3, 2.0));
    ASSERT_EQ(cstd_vectord_destruct(&v), CSYS_STATUS_OK);

    cstd_vector_vector_ccal_crspPair2D3DWeighted nested;
    ASSERT_EQ(cstd_vector_vector_ccal_crspPair2D3DWeighted_construct(&nested, 0), CSYS_STATUS_OK);
    ASSERT_EQ(cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(&nested, 2), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vector_vector_ccal_crspPair2D3DWeighted_resize(&nested, tooMany),
              CSYS_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(contents(nested).size(), 2u);
    // One outer and two inner containers make 3; v was destructed earlier. A failed growth that
    // left behind inner containers it had begun to construct would raise this number.
    EXPECT_EQ(cstd_vector_liveCount(), live + 3);
    ASSERT_EQ(cstd_vector_vector_ccal_crspPair2D3DWeighted_destruct(&nested), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

using Records = cstd_vector_ccal_crspPair2D3DWeighted;
using PerCamera = cstd_vector_vector_ccal_crspPair2D3DWeighted;
using PerGroup = cstd_vector_vector_vector_ccal_crspPair2D3DWeighted;

// The values identify their place: record(1, 2, 12) is {102, 6, 12, 24, 3, 1}. A list copied to
// the wrong group or camera therefore fails the comparison even where its length is right.
ccal_crspPair2D3DWeighted record(int group, int camera, int k) {
    return {100.0 * group + camera, 0.5 * k, 1.0 * k, 2.0 * k, 3.0 * group, 1.0};
}

// Fills groups x cameras inner vectors of group*10 + camera + 1 records each.
void fill(PerGroup& v, int groups, int cameras) {
    // v must be constructed and empty on entry, since the pushes below append to whatever lists
    // exist. A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::resize(&v, groups), CSYS_STATUS_OK);
    PerCamera* perCamera = nullptr;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::getBegin(&v, &perCamera), CSYS_STATUS_OK);
    for (int g = 0; g < groups; ++g) {
        // Growing the outer container has already constructed its elements, so the inner ones are
        // resized directly, without a construct call.
        ASSERT_EQ(ccKernelVectorTraits<PerCamera>::resize(&perCamera[g], cameras), CSYS_STATUS_OK);
        Records* lists = nullptr;
        ASSERT_EQ(ccKernelVectorTraits<PerCamera>::getBegin(&perCamera[g], &lists), CSYS_STATUS_OK);
        for (int c = 0; c < cameras; ++c) {
            // Lengths depend on the position: group 0, camera 0 gets 1 record, while group 1,
            // camera 2 gets 13. Swapped lists thus show up by size as well.
            for (int k = 0; k < g * 10 + c + 1; ++k) {
                const ccal_crspPair2D3DWeighted r = record(g, c, k);
                ASSERT_EQ(ccKernelVectorTraits<Records>::pushBack(&lists[c], &r), CSYS_STATUS_OK);
            }
        }
    }
}

// Mirrors fill, going down through snapshots at each level. Sizes are asserted before indexing, so
// a short list ends the check and isn't read out of range.
void expectFilled(const PerGroup& v, int groups, int cameras) {
    const std::vector<PerCamera> perCamera = contents(v);
    ASSERT_EQ(perCamera.size(), static_cast<size_t>(groups));
    for (int g = 0; g < groups; ++g) {
        const std::vector<Records> lists = contents(perCamera[g]);
        ASSERT_EQ(lists.size(), static_cast<size_t>(cameras));
        for (int c = 0; c < cameras; ++c) {
            const std::vector<ccal_crspPair2D3DWeighted> records = contents(lists[c]);
            ASSERT_EQ(records.size(), static_cast<size_t>(g * 10 + c + 1));
            for (size_t k = 0; k < records.size(); ++k) {
                EXPECT_TRUE(sameBytes(records[k], record(g, c, static_cast<int>(k))));
            }
        }
    }
}

// The live count sees every inner container: growth constructs them, shrinking and destruct
// destroy them, three levels down.
TEST(KernelContainer, NestedContainersAreConstructedAndDestroyedWithTheirOuter) {
    const int64_t live = cstd_vector_liveCount();
    PerGroup v;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::construct(&v, 0), CSYS_STATUS_OK);
    fill(v, 3, 2);
    // 1 outer, 3 groups and 3 * 2 lists: 10 more than the baseline.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1 + 3 + 3 * 2);
    expectFilled(v, 3, 2);

    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::resize(&v, 1), CSYS_STATUS_OK);
    // Dropping two groups must also destroy their two lists each, leaving 1 + 1 + 2 = 4.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1 + 1 + 2);
    expectFilled(v, 1, 2);

    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::resize(&v, 2), CSYS_STATUS_OK);
    // The regrown group adds only itself, 1 + 2 + 2 = 5: the two lists all belong to group 0.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1 + 2 + 2);
    // Group 1 held two lists before the shrink, so finding them here would mean that old contents
    // had come back.
    EXPECT_TRUE(contents(contents(v)[1]).empty()) << "a grown inner container is not empty";

    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::destruct(&v), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

// pushBack of a container copies it deeply: the copy survives changes to and destruction of
// the source, and a container may append one of its own elements.
TEST(KernelContainer, PushBackOfAContainerCopiesItDeeply) {
    const int64_t live = cstd_vector_liveCount();
    PerGroup source;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::construct(&source, 0), CSYS_STATUS_OK);
    fill(source, 2, 3);

    PerGroup outer;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::construct(&outer, 0), CSYS_STATUS_OK);
    PerCamera* sourceGroups = nullptr;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::getBegin(&source, &sourceGroups), CSYS_STATUS_OK);
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::pushBack(&outer, &sourceGroups[0]), CSYS_STATUS_OK);
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::pushBack(&outer, &sourceGroups[1]), CSYS_STATUS_OK);

    // Change the source, then drop it: the copies keep the original records.
    Records* lists = nullptr;
    ASSERT_EQ(ccKernelVectorTraits<PerCamera>::getBegin(&sourceGroups[1], &lists), CSYS_STATUS_OK);
    ccal_crspPair2D3DWeighted* records = nullptr;
    ASSERT_EQ(ccKernelVectorTraits<Records>::getBegin(&lists[2], &records), CSYS_STATUS_OK);
    // Changes a value deep inside group 1 and, on the next line, the length of another list there.
    // A copy sharing storage at either level would show one of the two.
    records[0].weight = -7.0;
    ASSERT_EQ(ccKernelVectorTraits<Records>::resize(&lists[0], 0), CSYS_STATUS_OK);
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::destruct(&source), CSYS_STATUS_OK);
    expectFilled(outer, 2, 3);

    PerCamera* own = nullptr;
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::getBegin(&outer, &own), CSYS_STATUS_OK);
    // The source lies inside outer's own storage, so growth and the deep copy have to work
    // together: the nested lists must still be readable when they are copied.
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::pushBack(&outer, &own[1]), CSYS_STATUS_OK);
    const std::vector<PerCamera> groups = contents(outer);
    ASSERT_EQ(groups.size(), 3u);
    const std::vector<Records> appended = contents(groups[2]);
    ASSERT_EQ(appended.size(), 3u);
    // Group 1, camera 2 was filled with 1 * 10 + 2 + 1 = 13 records, so index 12 is the last.
    EXPECT_EQ(contents(appended[2]).size(), 13u);
    EXPECT_TRUE(sameBytes(contents(appended[2])[12], record(1, 2, 12)));

    // 1 outer, 3 groups and three lists in each group make 13; source is gone and no longer
    // counts.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1 + 3 + 3 * 3);
    ASSERT_EQ(ccKernelVectorTraits<PerGroup>::destruct(&outer), CSYS_STATUS_OK);
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

TEST(KernelVector, ReleasesItsContainerWhenAnExceptionLeavesTheScope) {
    const int64_t live = cstd_vector_liveCount();
    try {
        ccKernelVector<PerGroup> v;
        // The wrapper hands out its record through get(), so the plain calls work on it while
        // ownership stays with the wrapper.
        fill(*v.get(), 2, 2);
        EXPECT_EQ(cstd_vector_liveCount(), live + 1 + 2 + 4);
        // Thrown while v is in scope: unwinding runs its destructor before the handler, which must
        // release all 7 containers.
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

TEST(KernelVector, AccessorsRaiseKernelFailuresAndMovesTransferOwnership) {
    const int64_t live = cstd_vector_liveCount();
    // The argument is a capacity, not a size: two pushes and resize(3) give 3 elements, not more.
    ccKernelVector<cstd_vectord> a(4);
    a.pushBack(1.0);
    a.pushBack(2.0);
    a.resize(3);
    ASSERT_EQ(a.size(), 3u);
    a.data()[2] = 4.0;
    EXPECT_EQ(contents(*a.get()), (std::vector<double>{1.0, 2.0, 4.0}));
    // The wrapper turns the failing status into an exception, and the container keeps its three
    // elements as with the plain call.
    EXPECT_THROW(a.resize(SIZE_MAX / 2), ccException);
    EXPECT_EQ(a.size(), 3u);

    ccKernelVector<cstd_vectord> b(std::move(a));
    // Moving hands over the existing container, so the count stays at one.
    EXPECT_EQ(cstd_vector_liveCount(), live + 1);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_THROW(a.size(), ccException);  // moved-from: holds no container
    // Default construction already makes a container, so the assignment below has to release it
    // before or after taking over b's. Otherwise the count would stay at live + 2.
    ccKernelVector<cstd_vectord> c;
    c = std::move(b);
    EXPECT_EQ(cstd_vector_liveCount(), live + 1);
    EXPECT_EQ(c.data()[0], 1.0);
}

}  // namespace
