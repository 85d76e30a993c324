/*
 * Turns negative status codes into typed exceptions and supplies those exceptions' messages and
 * rethrow behaviour. A status goes first to the converters registered for its range, then to a
 * switch over the platform's own codes, and ends as ccUnknownError if neither throws. The
 * converter table is shared between threads, so both registration and lookup hold
 * convertersMutex() while touching it.
 */
#include "platform/base/exception.h"

#include <cstdio>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/base/archive.h"
#include "platform/base/nm_matrix.h"
#include "platform/base/status.h"

namespace {

// Wide strings hold UTF-32 code points on this platform; what() hands out UTF-8.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        // The unsigned cast turns a negative wchar_t into a huge value, which the upper bound
        // below then catches.
        auto cp = static_cast<uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;  // not a code point: the replacement character
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give the bytes E2
            // 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

struct ConverterEntry {
    long range;
    ccExceptionConverter converter;
};

// The registry is reached from other libraries' static initialisers, so it is a function-local
// static (constructed on first use, whatever the initialisation order of the libraries).
std::vector<ConverterEntry>& converters() {
    static std::vector<ConverterEntry> table;
    return table;
}

// Function-local like the table, since registration may lock it during static initialisation. It
// is not recursive.
std::mutex& convertersMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ccException::~ccException() = default;

void ccException::message_(std::wostream&) const {}

const char* ccException::what() const noexcept {
    return "ccException";
}

ccExceptionWithString::ccExceptionWithString(const std::wstring& message) {
    setMessage(message);
}

ccExceptionWithString::~ccExceptionWithString() = default;

// Sets both forms of the message together so that they cannot disagree. Converting here also keeps
// allocation, which can throw, out of the noexcept what().
void ccExceptionWithString::setMessage(const std::wstring& message) {
    message_text_ = message;
    utf8_ = toUtf8(message);
}

void ccExceptionWithString::message_(std::wostream& os) const {
    os << message_text_;
}

// The pointer is good only until the message is replaced or the exception is destroyed.
const char* ccExceptionWithString::what() const noexcept {
    return utf8_.c_str();
}

// errorNumber and suicideAndRethrow of the platform's concrete exception classes, the archive's
// own included; their archive members are with the archive (exception_archive.cpp).
#define CC_PLATFORM_EXCEPTION_DEFINE(Class, number) \
    long Class::errorNumber() const {               \
        return number;                              \
    }                                               \
    void Class::suicideAndRethrow() {               \
        Class copy(*this);                          \
        delete this;                                \
        throw copy;                                 \
    }

// Each class needs its own expansion because throw uses the static type: a subclass that merely
// inherited suicideAndRethrow would be sliced to its parent. The copy comes before the delete,
// which destroys the members it reads.
CC_PLATFORM_EXCEPTION_DEFINE(ccInvariantFailure, ccInvariantFailureNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccUnknownError, ccUnknownErrorNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccOperationCancelled, ccOperationCancelledNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccMathError::Singular, ccMathErrorSingularNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccPlatePoseFailure, ccPlatePoseFailureNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccNMMatrix::unstableErr, ccNMMatrixUnstableNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccArchive::FormatError, ccArchiveFormatErrorNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccArchive::IOError, ccArchiveIOErrorNumber)
CC_PLATFORM_EXCEPTION_DEFINE(ccArchive::UnknownVersion, ccArchiveUnknownVersionNumber)

#undef CC_PLATFORM_EXCEPTION_DEFINE

void cfRegisterExceptionConverter(long range, ccExceptionConverter converter) {
    if (converter == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(convertersMutex());
    // Only a match of both fields is a duplicate, so a converter may serve several ranges and a
    // range may have several converters.
    for (const ConverterEntry& entry : converters()) {
        if (entry.range == range && entry.converter == converter) {
            return;
        }
    }
    converters().push_back({range, converter});
}

void cfThrowExceptionOnFailure(int32_t status) {
    if (status >= 0) {
        return;
    }

    // 1. Registered converters for the status's range, in registration order.
    std::vector<ccExceptionConverter> candidates;
    {
        // For 0x80000584, dropping the sign bit leaves 0x584, and 0x584 >> 5 is range 44.
        const long range = cfExceptionConverterRange(status);
        // The lock covers only the copying. A converter called with it held would deadlock if it
        // registered another converter.
        std::lock_guard<std::mutex> lock(convertersMutex());
        for (const ConverterEntry& entry : converters()) {
            if (entry.range == range) {
                candidates.push_back(entry.converter);
            }
        }
    }
    // Running before the switch lets a converter replace the platform's own exception for a status
    // in its range. The first one to throw ends the search.
    for (const ccExceptionConverter converter : candidates) {
        converter(status);
    }

    // 2. The platform's own statuses.
    switch (status) {
        case CSYS_STATUS_SINGULAR:
            throw ccMathError::Singular(L"singular matrix");
        case CSYS_STATUS_CANCELLED:
            throw ccOperationCancelled();
        case CSYS_STATUS_UNSTABLE:
            throw ccNMMatrix::unstableErr(L"no finite step");
        case CSYS_STATUS_PLATE_POSE_FAILED:
            throw ccPlatePoseFailure(L"plate pose could not be computed");
        case CSYS_STATUS_INVALID_ARGUMENT:
            throw ccInvariantFailure(L"invalid argument");
        case CSYS_STATUS_NON_FINITE:
            throw ccInvariantFailure(L"non-finite value");
        default:
            break;
    }

    // 3. Anything else carries its status.
    wchar_t text[64];
    // The size counts wide characters, not bytes; this text needs 48 with its terminator. The cast
    // to uint32_t prints a negative status as its 32-bit pattern.
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"ccUnknownError: Internal error code: 0x%08X",
                  static_cast<unsigned>(static_cast<uint32_t>(status)));
    throw ccUnknownError(text);
}
