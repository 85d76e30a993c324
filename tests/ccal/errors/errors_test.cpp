/*
 * Checks the exception classes of the calibration code and the conversion of line-scan status
 * values into them. leaves() lists each concrete class with its name and number, and each entry
 * carries a closure that runs checkLeaf for its types, so one loop covers them all. checkLeaf
 * follows an object through copying, throwing, storing in an archive and re-creation by its
 * registered name; the name given in the table therefore has to match the registration exactly.
 * The converter tests then raise statuses directly and through the platform, and check which
 * exception arrives and with what message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ccal/errors/line_scan_status_converter.h"
#include "ccal/line_scan_camera_errors.h"
#include "ccal/line_scan_xform_errors.h"
#include "ccal/multicamera_errors.h"
#include "ccal/telecentric_camera_errors.h"
#include "ccal/telecentric_errors.h"
#include "platform/base/archive.h"
#include "platform/base/exception.h"
#include "platform/base/status.h"

namespace {

// One leaf class with what the library promises about it; check runs every type-specific
// expectation on it.
struct LeafCase {
    const char* name;
    const char* errorsName;
    long number;
    // Hides the class types behind a plain function, which lets entries for unrelated templates'
    // instances share one vector.
    std::function<void()> check;
};

std::vector<unsigned char> storeByPointer(ccPersistent* object) {
    ccArchive ar;
    // The static type here is the base pointer, so the archive has to record the class name
    // itself; without it loadByPointer could not tell which leaf to create.
    ar || object;
    return ar.bytes();
}

// The caller owns the returned object. A version the classes do not know leaves this function as
// an exception, before the check that all bytes were consumed.
ccPersistent* loadByPointer(const std::vector<unsigned char>& bytes) {
    ccArchive ar(bytes);
    ccPersistent* loaded = nullptr;
    ar || loaded;
    EXPECT_EQ(ar.remaining(), 0u);
    return loaded;
}

// Exposes the protected serialize_ of a leaf and of its Errors.
template <class Leaf, class Errors>
struct SerializeProbe : Leaf {
    // The qualified calls in this probe switch off virtual dispatch. That way the version check of
    // Leaf and the one of Errors can each be reached separately, although a normal call would
    // always start at the leaf.
    void leaf(ccArchive& ar, unsigned char version) { Leaf::serialize_(ar, version); }
    void errors(ccArchive& ar, unsigned char version) { Errors::serialize_(ar, version); }
};

// Runs in a fixed order, since the later steps reuse the bytes stored in the middle. A failed
// ASSERT returns from this function only, so the loop over the table goes on with the next class.
template <class Leaf, class Errors>
void checkLeaf(const char* name, const char* errorsName, long number) {
    static_assert(std::is_base_of_v<Errors, Leaf>);
    // Being abstract, Errors can be caught but never created or thrown by itself; an exception
    // caught as Errors is thus always one of the concrete classes.
    static_assert(std::is_abstract_v<Errors>);
    const std::wstring message = L"poses.size() < 2 \u00e9";

    // The number, kept through copy, move and both assignments.
    const Leaf original(message);
    Leaf copied(original);
    // copied is not looked at after this line, because it has been moved from. Its message is
    // checked through moved, which covers the copy and the move together.
    Leaf moved(std::move(copied));
    Leaf assigned;
    assigned = original;
    Leaf moveAssigned;
    moveAssigned = Leaf(message);
    for (const Leaf* e :
         std::initializer_list<const Leaf*>{&original, &moved, &assigned, &moveAssigned}) {
        EXPECT_EQ(e->errorNumber(), number);
        // The same call through the base class: code that only knows ccException must read the
        // leaf's number and not a general one.
        EXPECT_EQ(static_cast<const ccException*>(e)->errorNumber(), number);
        EXPECT_EQ(e->message(), message);
    }
    // The wide character U+00E9 becomes the two bytes C3 A9, so what() delivers UTF-8. A message
    // of plain ASCII would not show which encoding is used.
    EXPECT_EQ(std::string(original.what()), "poses.size() < 2 \xc3\xa9");

    // Every handler of the hierarchy catches it.
    const std::vector<std::function<bool()>> handlers = {
        [&] {
            // Each function throws a new Leaf and returns only from its handler. If the class did
            // not derive from the type named there, the exception would escape and fail the test.
            try {
                throw Leaf(message);
            } catch (const Leaf& e) {
                return e.message() == message;
            }
        },
        [&] {
            try {
                throw Leaf(message);
            } catch (const Errors& e) {
                return e.errorNumber() == number;
            }
        },
        [&] {
            try {
                throw Leaf(message);
            } catch (const ccExceptionWithString& e) {
                return e.message() == message;
            }
        },
        [&] {
            try {
                throw Leaf(message);
            } catch (const ccException& e) {
                return e.errorNumber() == number;
            }
        },
        [&] {
            try {
                throw Leaf(message);
            } catch (const ccPersistent& e) {
                // Catching by reference keeps the whole object, and typeid of a reference to a
                // polymorphic class gives the type that was thrown, not ccPersistent.
                return typeid(e) == typeid(Leaf);
            }
        },
        [&] {
            try {
                throw Leaf(message);
            } catch (const std::exception& e) {
                return std::strcmp(e.what(), original.what()) == 0;
            }
        },
    };
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        EXPECT_TRUE(handlers[i]()) << "handler " << i;
    }

    // Stored by pointer: the record names the class and the content follows the documented
    // layout; loading re-creates the leaf through its registration.
    Leaf stored(message);
    const std::vector<unsigned char> bytes = storeByPointer(&stored);
    const std::size_t nameLength = std::strlen(name);
    // The name begins at offset 5, after one byte and four more, and payload is the first offset
    // behind it. For "cc2XformLineScanDefs::BadParams" with its 31 characters, payload is 36, so
    // the leaf version is at 36 and the Errors version at 37.
    const std::size_t payload = 1 + 4 + nameLength;
    // Guards the reads below: with fewer bytes the name or one of the three version bytes would be
    // taken from beyond the end of the vector.
    ASSERT_GE(bytes.size(), payload + 3);
    EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + payload), name);
    EXPECT_EQ(bytes[payload], 0);      // leaf version
    EXPECT_EQ(bytes[payload + 1], 0);  // Errors version
    EXPECT_EQ(bytes[payload + 2], 0);  // ccExceptionWithString version, then the message
    {
        std::unique_ptr<ccPersistent> loaded(loadByPointer(bytes));
        const Leaf* leaf = dynamic_cast<const Leaf*>(loaded.get());
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(typeid(*leaf), typeid(Leaf));
        EXPECT_EQ(leaf->message(), message);
        EXPECT_EQ(leaf->errorNumber(), number);
    }

    // A version byte of 1 in the leaf, or only in Errors, names that class.
    for (auto [offset, expected] : {std::pair{payload, name}, {payload + 1, errorsName}}) {
        // A new copy for each round, so that only one version byte is wrong at a time. With both
        // patched, the leaf's check would come first and the one in Errors would not be tested.
        std::vector<unsigned char> patched = bytes;
        patched[offset] = 1;
        try {
            // Loading is expected to throw, and then delete is not reached. Should it succeed
            // after all, the object is freed before the failure is recorded.
            delete loadByPointer(patched);
            ADD_FAILURE() << "no exception for " << expected;
        } catch (const ccArchive::UnknownVersion& e) {
            EXPECT_EQ(e.name(), expected);
            // Zero although the byte in the archive is 1: number() does not report the version
            // that was read.
            EXPECT_EQ(e.number(), 0);
        }
    }

    // suicideAndRethrow on the heap object that loading made.
    ccPersistent* heap = loadByPointer(bytes);
    try {
        // heap stays a raw pointer and is not deleted here, since the call takes over the object.
        // It may therefore only be made on an object from the heap, and heap must not be used
        // afterwards; a unique_ptr would free it a second time.
        dynamic_cast<Leaf&>(*heap).suicideAndRethrow();
        ADD_FAILURE() << "no exception";
    } catch (const Errors& e) {
        // The handler names the base class, yet the type is still Leaf: the rethrow passes on the
        // complete object and does not cut it down to Errors.
        EXPECT_EQ(typeid(e), typeid(Leaf));
        EXPECT_EQ(e.message(), message);
    }

    // What make() builds: an empty message.
    std::unique_ptr<ccPersistent> made(cc_Instantiator::create(name));
    const Leaf* blank = dynamic_cast<const Leaf*>(made.get());
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->message().empty());
    EXPECT_EQ(blank->errorNumber(), number);

    // serialize_ checks the version it is given and writes no version byte of its own.
    SerializeProbe<Leaf, Errors> probe;
    for (auto [call, expected] : {std::pair{&SerializeProbe<Leaf, Errors>::leaf, name},
                                  {&SerializeProbe<Leaf, Errors>::errors, errorsName}}) {
        ccArchive bad;
        try {
            (probe.*call)(bad, 1);
            ADD_FAILURE() << "no exception for " << expected;
        } catch (const ccArchive::UnknownVersion& e) {
            EXPECT_EQ(e.name(), expected);
        }
        // The check has to come before any output. A version byte or part of a message written
        // ahead of the exception would leave a damaged archive behind.
        EXPECT_TRUE(bad.bytes().empty());
    }
    ccArchive good;
    // The leaf's own version is passed as an argument and does not appear in the bytes. The six
    // zeros are one byte for the Errors version, one for the ccExceptionWithString version, and
    // four for an empty message.
    probe.leaf(good, 0);  // Errors' version byte, then the ccExceptionWithString part
    const std::vector<unsigned char> expected = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(good.bytes(), expected);
}

template <class Leaf, class Errors>
LeafCase leaf(const char* name, const char* errorsName, long number) {
    // Captures by value because the closure outlives this call. Copying the two name pointers is
    // enough as long as they point to string literals, as they do in the table.
    return {name, errorsName, number, [=] { checkLeaf<Leaf, Errors>(name, errorsName, number); }};
}

using MC = cc_MulticameraCalibrationDefs;
using TC = cc_TelecentricCalibrationDefs;
using CTC = ccCalibrateTelecentricCameraDefs;
using CLS = ccCalibrateLineScanCameraDefs;
using XLS = cc2XformLineScanDefs;

// The table is built on the first call and shared afterwards. Its order matters:
// NumbersAreTheTable compares it entry by entry with its own list, so a new class goes to the same
// position in both.
const std::vector<LeafCase>& leaves() {
    static const std::vector<LeafCase> table = {
        leaf<MC::BadParams, MC::Errors>("cc_MulticameraCalibrationDefs::BadParams",
                                        "cc_MulticameraCalibrationDefs::Errors", 0x1000AE80),
        leaf<MC::NotImplemented, MC::Errors>("cc_MulticameraCalibrationDefs::NotImplemented",
                                             "cc_MulticameraCalibrationDefs::Errors", 0x1000AE81),
        leaf<MC::TooFewCorrespondences, MC::Errors>(
            "cc_MulticameraCalibrationDefs::TooFewCorrespondences",
            "cc_MulticameraCalibrationDefs::Errors", 0x1000AE82),
        leaf<TC::BadParams, TC::Errors>("cc_TelecentricCalibrationDefs::BadParams",
                                        "cc_TelecentricCalibrationDefs::Errors", 0x1000AE40),
        leaf<TC::TooFewCorrespondences, TC::Errors>(
            "cc_TelecentricCalibrationDefs::TooFewCorrespondences",
            "cc_TelecentricCalibrationDefs::Errors", 0x1000AE41),
        leaf<CTC::BadParams, CTC::Errors>("ccCalibrateTelecentricCameraDefs::BadParams",
                                          "ccCalibrateTelecentricCameraDefs::Errors", 0x1000B600),
        leaf<CTC::InsufficientPoses, CTC::Errors>(
            "ccCalibrateTelecentricCameraDefs::InsufficientPoses",
            "ccCalibrateTelecentricCameraDefs::Errors", 0x1000B601),
        leaf<CLS::BadParams, CLS::Errors>("ccCalibrateLineScanCameraDefs::BadParams",
                                          "ccCalibrateLineScanCameraDefs::Errors", 0x1000B400),
        leaf<CLS::InsufficientPoints, CLS::Errors>(
            "ccCalibrateLineScanCameraDefs::InsufficientPoints",
            "ccCalibrateLineScanCameraDefs::Errors", 0x1000B401),
        leaf<XLS::InsufficientPoints, XLS::Errors>("cc2XformLineScanDefs::InsufficientPoints",
                                                   "cc2XformLineScanDefs::Errors", 0x1000AA00),
        leaf<XLS::BadParams, XLS::Errors>("cc2XformLineScanDefs::BadParams",
                                          "cc2XformLineScanDefs::Errors", 0x1000AA01),
    };
    return table;
}

TEST(ErrorClasses, EveryLeafKeepsItsNumberNameAndArchiveForm) {
    for (const LeafCase& c : leaves()) {
        SCOPED_TRACE(c.name);
        // Loading and creation by name in check depend on this registration, so a missing one is
        // reported here under its plain cause first.
        EXPECT_TRUE(cc_Instantiator::isRegistered(c.name));
        c.check();
    }
}

// The numbers of the table, also in decimal, as the 32-bit signed values they are.
TEST(ErrorClasses, NumbersAreTheTable) {
    const std::vector<std::pair<long, long>> hexAndDecimal = {
        {0x1000AE80, 268480128}, {0x1000AE81, 268480129}, {0x1000AE82, 268480130},
        {0x1000AE40, 268480064}, {0x1000AE41, 268480065}, {0x1000B600, 268482048},
        {0x1000B601, 268482049}, {0x1000B400, 268481536}, {0x1000B401, 268481537},
        {0x1000AA00, 268478976}, {0x1000AA01, 268478977},
    };
    // Must stop the test on a mismatch, because the loop uses the same index for both lists. It
    // also catches a class that was added to only one of them.
    ASSERT_EQ(hexAndDecimal.size(), leaves().size());
    for (std::size_t i = 0; i < leaves().size(); ++i) {
        EXPECT_EQ(leaves()[i].number, hexAndDecimal[i].first);
        EXPECT_EQ(leaves()[i].number, hexAndDecimal[i].second);
        // long can be wider than 32 bits. The number has to survive the cast unchanged, which
        // holds for 0x1000AE80 = 268480128 and would fail from 0x80000000 upwards.
        EXPECT_EQ(static_cast<std::int32_t>(leaves()[i].number), leaves()[i].number);
    }
}

// The line-scan kernel's statuses, as 32-bit values: directly through the converter and end to
// end through cfThrowExceptionOnFailure, which finds the converter registered at load time.
TEST(LineScanStatusConverter, TurnsTheKernelStatusesIntoTheirExceptions) {
    struct Case {
        std::uint32_t status;
        // Receives the exception as its base class and finds the concrete type by dynamic_cast. An
        // ASSERT inside leaves only this function, so the other ways of raising the status are
        // still tried.
        std::function<void(const ccException&)> expect;
    };
    const std::vector<Case> cases = {
        {0x80001000u,
         [](const ccException& e) {
             const auto* bad = dynamic_cast<const CLS::BadParams*>(&e);
             ASSERT_NE(bad, nullptr);
             EXPECT_EQ(bad->message(), L"imagePoints.size() != physicalPoints.size()");
         }},
        {0x80001001u,
         [](const ccException& e) {
             const auto* few = dynamic_cast<const CLS::InsufficientPoints*>(&e);
             ASSERT_NE(few, nullptr);
             EXPECT_EQ(few->message(), L"imagePoints.size() < 4");
         }},
        {0x80001002u,
         [](const ccException& e) {
             const auto* singular = dynamic_cast<const ccMathError::Singular*>(&e);
             ASSERT_NE(singular, nullptr);
             EXPECT_EQ(singular->message(),
                       L"singular matrix: the points do not determine the line-scan camera");
         }},
    };
    for (const Case& c : cases) {
        const auto status = static_cast<std::int32_t>(c.status);
        // Failures are negative as signed values: 0x80001000 becomes -2147479552. The statuses are
        // written unsigned in the table because their hexadecimal form does not fit into a
        // positive 32-bit int.
        ASSERT_LT(status, 0);
        EXPECT_EQ(cfExceptionConverterRange(status), ccLineScanCalibrationStatusRange);
        // Each status is raised in three ways, and each must give the same exception. The
        // functions capture status by reference, which is fine since they run within this pass of
        // the loop.
        for (const auto& raise : std::vector<std::function<void()>>{
                 [&] { cfConvertLineScanCalibrationStatus(status); },
                 [&] { cfThrowExceptionOnFailure(status); },
                 // A status that travelled in a long comes back to the same 32-bit value.
                 [&] { cfThrowExceptionOnFailure(csys_status_from(static_cast<long>(status))); },
             }) {
            try {
                raise();
                // Records the failure and carries on, so one silent way of raising does not hide
                // the result of the others.
                ADD_FAILURE() << std::hex << c.status << ": no exception";
            } catch (const ccException& e) {
                c.expect(e);
            }
        }
    }
}

TEST(LineScanStatusConverter, LeavesOtherStatusesToThePlatform) {
    // The converter reports "not mine" by returning without an exception. 0x80001003 is the value
    // right after the last one it converts, so a range test in place of exact matches would show
    // up here.
    for (std::uint32_t status : {0x80001003u, 0x8000101Fu, 0x80000584u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_NO_THROW(cfConvertLineScanCalibrationStatus(static_cast<std::int32_t>(status)))
            << std::hex << status;
    }
    // In range 128 but unlisted: the platform's own handling applies.
    try {
        cfThrowExceptionOnFailure(static_cast<std::int32_t>(0x80001003u));
        FAIL() << "no exception";
    } catch (const ccUnknownError& e) {
        // The unlisted status must appear in the message in full, in hexadecimal and with its
        // upper bits, not as a negative decimal number.
        EXPECT_EQ(e.message(), L"ccUnknownError: Internal error code: 0x80001003");
    }
    // Zero means success, so the function has to return normally; callers can pass it each status
    // without testing it first.
    EXPECT_NO_THROW(cfThrowExceptionOnFailure(0));
}

}  // namespace
