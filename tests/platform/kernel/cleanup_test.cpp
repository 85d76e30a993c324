#include "platform/kernel/cleanup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/core/cleanup_object.h"
#include "platform/kernel/containers.h"

namespace {

// A kernel object that logs its destruction and answers with a chosen status.
struct Logged {
    // Not owned; the objects of one test share a log so that their order can be read from it.
    std::vector<int>* log;
    int id;
    int32_t status = CSYS_STATUS_OK;
};

// Logs before returning, so a destructor that reports failure still shows up as having run.
int32_t destructLogged(void* object) {
    const auto* o = static_cast<Logged*>(object);
    o->log->push_back(o->id);
    return o->status;
}

int32_t constructFailing(Logged*) {
    return CSYS_STATUS_OUT_OF_MEMORY;
}

int32_t destructThrowing(void* object) {
    destructLogged(object);
    throw std::runtime_error("destructor failed");
}

TEST(CleanupList, RunsEveryDestructorInReverseAndReturnsTheFirstFailure) {
    std::vector<int> log;
    Logged a{&log, 1};
    Logged b{&log, 2, CSYS_STATUS_SINGULAR};
    Logged c{&log, 3};
    Logged d{&log, 4, CSYS_STATUS_UNSTABLE};
    Logged e{&log, 5};

    // A zero-filled list is a valid empty one and needs no construct call.
    csys_cleanupList list = {};
    ASSERT_EQ(csys_cleanupPush_(&list, &a, destructLogged), CSYS_STATUS_OK);
    ASSERT_EQ(csys_cleanupPush_(&list, &b, destructLogged), CSYS_STATUS_OK);
    ASSERT_EQ(csys_cleanupPush_(&list, &c, destructThrowing), CSYS_STATUS_OK);
    ASSERT_EQ(csys_cleanupPush_(&list, &d, destructLogged), CSYS_STATUS_OK);
    ASSERT_EQ(csys_cleanupPush_(&list, &e, destructLogged), CSYS_STATUS_OK);
    EXPECT_TRUE(log.empty());

    // d fails first in running order; c's exception and b's failure do not stop the rest.
    EXPECT_EQ(csys_cleanupExecute_(&list), CSYS_STATUS_UNSTABLE);
    EXPECT_EQ(log, (std::vector<int>{5, 4, 3, 2, 1}));

    // The list is empty and usable again.
    EXPECT_EQ(csys_cleanupExecute_(&list), CSYS_STATUS_OK);
    EXPECT_EQ(log.size(), 5u);
    // With the throwing destructor alone, the exception surfaces as CSYS_STATUS_FAILURE; in the
    // first run d's earlier failure took precedence.
    ASSERT_EQ(csys_cleanupPush_(&list, &c, destructThrowing), CSYS_STATUS_OK);
    EXPECT_EQ(csys_cleanupExecute_(&list), CSYS_STATUS_FAILURE);
    EXPECT_EQ(log.back(), 3);
    EXPECT_EQ(list.entries_, nullptr);
}

// A destructor that registers more clean-up while the list runs: that work runs too.
struct Chained {
    csys_cleanupList* list;
    Logged* next;
};

int32_t destructChained(void* object) {
    const auto* o = static_cast<Chained*>(object);
    return csys_cleanupPush_(o->list, o->next, destructLogged);
}

// The chained entry is the newest and runs first. It pushes `late` on top of `first`, hence 9
// before 1.
TEST(CleanupList, WorkRegisteredDuringExecutionAlsoRuns) {
    std::vector<int> log;
    Logged late{&log, 9};
    Logged first{&log, 1};
    csys_cleanupList list = {};
    Chained chained{&list, &late};
    ASSERT_EQ(csys_cleanupPush_(&list, &first, destructLogged), CSYS_STATUS_OK);
    ASSERT_EQ(csys_cleanupPush_(&list, &chained, destructChained), CSYS_STATUS_OK);
    EXPECT_EQ(csys_cleanupExecute_(&list), CSYS_STATUS_OK);
    EXPECT_EQ(log, (std::vector<int>{9, 1}));
}

// The list takes charge of the object even when the push fails: with a null list it is destructed
// on the spot, so the caller must not do it again. Without an object or a destructor there is
// nothing to run, and the log stays at one entry.
TEST(CleanupList, AFailedRegistrationDestroysTheObjectAtOnce) {
    std::vector<int> log;
    Logged a{&log, 1};
    csys_cleanupList list = {};
    EXPECT_EQ(csys_cleanupPush_(nullptr, &a, destructLogged), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(csys_cleanupPush_(&list, nullptr, destructLogged), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(csys_cleanupPush_(&list, &a, nullptr), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(list.entries_, nullptr);
    EXPECT_EQ(csys_cleanupExecute_(nullptr), CSYS_STATUS_INVALID_ARGUMENT);
}

// The guard destroys real kernel objects when an exception unwinds past it, last made first,
// each while it is still alive (its state is read by the destruct function), and nothing twice
// after the normal path ran the list.
TEST(CleanupObject, DestroysWhatRemainsWhenAnExceptionUnwinds) {
    const int64_t live = cstd_vector_liveCount();
    std::vector<int> log;
    try {
        cc_CleanupObject guard;
        guard.make<&cstd_vectord_construct, &cstd_vectord_destruct>(size_t{3});
        guard.adopt<&destructLogged>(Logged{&log, 7});
        guard.make<&cstd_vector_cmath_vect_construct, &cstd_vector_cmath_vect_destruct>(size_t{0});
        guard.adopt<&destructLogged>(Logged{&log, 8});
        EXPECT_EQ(cstd_vector_liveCount(), live + 2);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(cstd_vector_liveCount(), live);
    EXPECT_EQ(log, (std::vector<int>{8, 7}));

    log.clear();
    {
        cc_CleanupObject guard;
        guard.adopt<&destructLogged>(Logged{&log, 7});
        guard.execute();
        EXPECT_EQ(log, std::vector<int>{7});
    }
    EXPECT_EQ(log, std::vector<int>{7});
}

// A construction that fails registers nothing and is raised; what was made before it is
// destroyed by the unwinding guard.
TEST(CleanupObject, AFailedConstructionIsRaisedAndTheRestIsReleased) {
    const int64_t live = cstd_vector_liveCount();
    std::vector<int> log;
    const auto makeThree = [&log] {
        cc_CleanupObject guard;
        guard.make<&cstd_vectord_construct, &cstd_vectord_destruct>(size_t{2});
        guard.adopt<&destructLogged>(Logged{&log, 1});
        guard.make<&constructFailing, &destructLogged>();
    };
    EXPECT_THROW(makeThree(), ccException);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(cstd_vector_liveCount(), live);
}

TEST(MemoryCopy, CopiesOverlappingRegionsAndRejectsNullPointers) {
    struct Case {
        size_t dst, src, bytes;
        const char* expected;
    };
    // For {4, 0, 6} an ascending byte loop would reread bytes it had already overwritten and give
    // 0123012301 instead of 0123012345.
    const Case cases[] = {
        {0, 4, 6,
         "456789"
         "6789"},  // backward overlap
        {4, 0, 6,
         "0123"
         "012345"},               // forward overlap
        {2, 2, 5, "0123456789"},  // onto itself
        {0, 9, 0, "0123456789"},  // nothing
    };
    for (const Case& c : cases) {
        char buffer[11] = "0123456789";
        EXPECT_EQ(csys_memory_copy(buffer + c.dst, buffer + c.src, c.bytes), CSYS_STATUS_OK);
        EXPECT_STREQ(buffer, c.expected) << c.dst << " <- " << c.src;
    }

    char dst[4] = "abc";
    EXPECT_EQ(csys_memory_copy(nullptr, dst, 3), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(csys_memory_copy(dst, nullptr, 3), CSYS_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(dst, "abc");
    // Null pointers are accepted when there are no bytes to copy.
    EXPECT_EQ(csys_memory_copy(nullptr, nullptr, 0), CSYS_STATUS_OK);
}

}  // namespace
