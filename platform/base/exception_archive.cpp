// Archive support of the platform's exception classes, and their registration with the type
// registry so that an exception stored by pointer is re-created as its own class.
#include <new>

#include "platform/base/archive.h"
#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"

// One routine serves both directions: ar || value writes when saving and reads when loading. A
// part already marked as visited is skipped.
void ccExceptionWithString::dispatchSerialize(ccArchive& ar) {
    if (haveVisited(this, sizeof(ccExceptionWithString))) {
        return;
    }
    unsigned char version = 0;
    // Saving writes the 0 set above and loading overwrites it, so the check below can fail only on
    // loading.
    ar || version;
    if (version != 0) {
        throw ccArchive::UnknownVersion("ccExceptionWithString", 0);
    }
    // Loading goes through a local and setMessage so that the UTF-8 text behind what() changes
    // along with the wide one.
    std::wstring text = message_text_;
    ar || text;
    if (ar.isLoading()) {
        setMessage(text);
    }
    setVisited(this, sizeof(ccExceptionWithString));
}

// Every concrete platform exception: a version byte of its own, then its base.
#define CC_PLATFORM_EXCEPTION_ARCHIVE(Class, Base, name) \
    void Class::dispatchSerialize(ccArchive& ar) {       \
        if (haveVisited(this, sizeof(Class))) {          \
            return;                                      \
        }                                                \
        unsigned char version = 0;                       \
        ar || version;                                   \
        if (version != 0) {                              \
            throw ccArchive::UnknownVersion(name, 0);    \
        }                                                \
        Base::dispatchSerialize(ar);                     \
        setVisited(this, sizeof(Class));                 \
    }                                                    \
    ccPersistent* Class::make() {                        \
        return new (std::nothrow) Class();               \
    }

// The macro marks the object visited only after its base has run. ccInvariantFailure adds no data
// members, so it shares address and size with its base part; marking it first would make the
// base's own check return early and lose the message. make() returns null when the object's memory
// cannot be allocated, though building its strings may still throw.
CC_PLATFORM_EXCEPTION_ARCHIVE(ccInvariantFailure, ccExceptionWithString, "ccInvariantFailure")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccUnknownError, ccExceptionWithString, "ccUnknownError")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccOperationCancelled, ccExceptionWithString, "ccOperationCancelled")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccMathError::Singular, ccExceptionWithString, "ccMathError::Singular")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccPlatePoseFailure, ccExceptionWithString, "ccPlatePoseFailure")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccNMMatrix::unstableErr, ccExceptionWithString,
                              "ccNMMatrix::unstableErr")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccArchive::FormatError, ccExceptionWithString,
                              "ccArchive::FormatError")
CC_PLATFORM_EXCEPTION_ARCHIVE(ccArchive::IOError, ccExceptionWithString, "ccArchive::IOError")

#undef CC_PLATFORM_EXCEPTION_ARCHIVE

namespace {

// Widens the name char by char without decoding, which suits ASCII names. The name ccUnknownError
// with number 0 gives "ccArchive::UnknownVersion: ccUnknownError 0".
std::wstring unknownVersionMessage(const std::string& name, long number) {
    return L"ccArchive::UnknownVersion: " + std::wstring(name.begin(), name.end()) + L" " +
           std::to_wstring(number);
}

}  // namespace

ccArchive::UnknownVersion::UnknownVersion() = default;

ccArchive::UnknownVersion::UnknownVersion(const std::string& name, long number)
    : ccExceptionWithString(unknownVersionMessage(name, number)), name_(name), number_(number) {}

// A std::string must not be built from a null pointer, so null becomes an empty name before
// delegating.
ccArchive::UnknownVersion::UnknownVersion(const char* name, long number)
    : UnknownVersion(std::string(name == nullptr ? "" : name), number) {}

// Layout: version byte 0, the ccExceptionWithString part, then the name and the number.
void ccArchive::UnknownVersion::dispatchSerialize(ccArchive& ar) {
    if (haveVisited(this, sizeof(UnknownVersion))) {
        return;
    }
    unsigned char version = 0;
    ar || version;
    if (version != 0) {
        throw UnknownVersion("ccArchive::UnknownVersion", 0);
    }
    // The message comes back from its own archived text; it is not rebuilt from the name and
    // number that follow.
    ccExceptionWithString::dispatchSerialize(ar);
    // The locals keep name_ and number_ a matching pair if either read throws. The message has
    // already been loaded by then.
    std::string name = name_;
    long number = number_;
    ar || name || number;
    name_ = std::move(name);
    number_ = number;
    setVisited(this, sizeof(UnknownVersion));
}

ccPersistent* ccArchive::UnknownVersion::make() {
    return new (std::nothrow) UnknownVersion();
}

namespace {

// These objects exist for their constructors, which run during static initialisation and tie each
// class's type to its factory. A new concrete exception class needs an entry here besides its
// archive members. Static initialisers in other files cannot rely on these having run.
const cc_Instantiator kInvariantFailure(typeid(ccInvariantFailure), &ccInvariantFailure::make);
const cc_Instantiator kUnknownError(typeid(ccUnknownError), &ccUnknownError::make);
const cc_Instantiator kOperationCancelled(typeid(ccOperationCancelled),
                                          &ccOperationCancelled::make);
const cc_Instantiator kSingular(typeid(ccMathError::Singular), &ccMathError::Singular::make);
const cc_Instantiator kPlatePoseFailure(typeid(ccPlatePoseFailure), &ccPlatePoseFailure::make);
const cc_Instantiator kUnstable(typeid(ccNMMatrix::unstableErr), &ccNMMatrix::unstableErr::make);
const cc_Instantiator kFormatError(typeid(ccArchive::FormatError), &ccArchive::FormatError::make);
const cc_Instantiator kIOError(typeid(ccArchive::IOError), &ccArchive::IOError::make);
const cc_Instantiator kUnknownVersion(typeid(ccArchive::UnknownVersion),
                                      &ccArchive::UnknownVersion::make);

}  // namespace
