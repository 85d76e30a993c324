#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

#include "platform/base/export.h"
#include "platform/base/persistent.h"

// The platform's exception hierarchy.
//
// ccPersistent <- ccException <- ccExceptionWithString <- every concrete exception class.
// ccException is also a std::exception: what() is the message in UTF-8, so applications can
// catch generically. Every exception has an error number (a 32-bit value carried in a long) and
// can rethrow itself as its most-derived type (suicideAndRethrow, for objects re-created from an
// archive). The message is archived with the object.
class CC_PLATFORM_API ccException : public ccPersistent, public std::exception {
  public:
    ccException() = default;
    ccException(const ccException&) = default;
    ccException(ccException&&) = default;
    ccException& operator=(const ccException&) = default;
    ccException& operator=(ccException&&) = default;
    ~ccException() override;

    // The class's error number, a 32-bit value.
    virtual long errorNumber() const = 0;
    // Called on a heap object: deletes it and throws a copy of it as its most-derived type.
    virtual void suicideAndRethrow() = 0;
    // Writes the message to a wide stream (nothing for a bare ccException).
    virtual void message_(std::wostream& os) const;

    const char* what() const noexcept override;
};

// An exception with a wide-character message.
class CC_PLATFORM_API ccExceptionWithString : public ccException {
  public:
    explicit ccExceptionWithString(const std::wstring& message = L"");
    ccExceptionWithString(const ccExceptionWithString&) = default;
    ccExceptionWithString(ccExceptionWithString&&) = default;
    ccExceptionWithString& operator=(const ccExceptionWithString&) = default;
    ccExceptionWithString& operator=(ccExceptionWithString&&) = default;
    ~ccExceptionWithString() override;

    const std::wstring& message() const { return message_text_; }
    void message_(std::wostream& os) const override;
    const char* what() const noexcept override;

  protected:
    // Archive layout: one version byte (0), then the message as a wide string. Loading replaces
    // the message only once it has been read completely.
    void dispatchSerialize(ccArchive& ar) override;

  private:
    void setMessage(const std::wstring& message);

    std::wstring message_text_;
    std::string utf8_;  // what(): the message in UTF-8
};

// Declares the members every concrete exception class has: its number, suicideAndRethrow and
// archive support (a version byte of its own, 0, then its base's content; make() is its factory
// for cc_Instantiator: every concrete platform exception is registered, so it round-trips
// through an archive by pointer).
#define CC_PLATFORM_EXCEPTION_MEMBERS(Class)        \
  public:                                           \
    long errorNumber() const override;              \
    void suicideAndRethrow() override;              \
    static ccPersistent* make();                    \
                                                    \
  protected:                                        \
    void dispatchSerialize(ccArchive& ar) override; \
                                                    \
  public:

// An internal consistency check failed, or data that cannot be calibrated. Number 0x10001001.
class CC_PLATFORM_API ccInvariantFailure : public ccExceptionWithString {
  public:
    explicit ccInvariantFailure(const std::wstring& message = L"")
        : ccExceptionWithString(message) {}
    CC_PLATFORM_EXCEPTION_MEMBERS(ccInvariantFailure)
};

// A failure the platform cannot name more precisely; its message carries the status
// ("ccUnknownError: Internal error code: 0x80000584"). Number 0x10001002.
class CC_PLATFORM_API ccUnknownError : public ccExceptionWithString {
  public:
    explicit ccUnknownError(const std::wstring& message = L"") : ccExceptionWithString(message) {}
    CC_PLATFORM_EXCEPTION_MEMBERS(ccUnknownError)
};

// The running operation was stopped on request (csys_attention_check). Number 0x10001003.
class CC_PLATFORM_API ccOperationCancelled : public ccExceptionWithString {
  public:
    explicit ccOperationCancelled(const std::wstring& message = L"operation cancelled")
        : ccExceptionWithString(message) {}
    CC_PLATFORM_EXCEPTION_MEMBERS(ccOperationCancelled)
};

// Numerical failures.
struct CC_PLATFORM_API ccMathError {
    // A matrix or linear system is singular or too ill-conditioned to solve. Number 0x10001101.
    class CC_PLATFORM_API Singular : public ccExceptionWithString {
      public:
        explicit Singular(const std::wstring& message = L"") : ccExceptionWithString(message) {}
        CC_PLATFORM_EXCEPTION_MEMBERS(Singular)
    };
};

// The pose of a plate could not be computed from the cameras that see it. Number 0x1000AD28.
class CC_PLATFORM_API ccPlatePoseFailure : public ccExceptionWithString {
  public:
    explicit ccPlatePoseFailure(const std::wstring& message = L"")
        : ccExceptionWithString(message) {}
    CC_PLATFORM_EXCEPTION_MEMBERS(ccPlatePoseFailure)
};

// Error numbers of the platform's exception classes.
inline constexpr long ccInvariantFailureNumber = 0x10001001;
inline constexpr long ccUnknownErrorNumber = 0x10001002;
inline constexpr long ccOperationCancelledNumber = 0x10001003;
inline constexpr long ccMathErrorSingularNumber = 0x10001101;
inline constexpr long ccNMMatrixUnstableNumber = 0x10001102;
inline constexpr long ccArchiveUnknownVersionNumber = 0x10001201;
inline constexpr long ccArchiveFormatErrorNumber = 0x10001202;
inline constexpr long ccArchiveIOErrorNumber = 0x10001203;
inline constexpr long ccPlatePoseFailureNumber = 0x1000AD28;

// Throws the exception for a negative kernel status; returns for a status >= 0.
//  1. The converters registered for the status's range, in registration order: each either
//     throws or returns.
//  2. The platform's own statuses (platform/base/status.h): singular, cancelled, unstable,
//     plate-pose failure, invalid argument, non-finite input.
//  3. Otherwise ccUnknownError "ccUnknownError: Internal error code: 0x%08X" (eight upper-case
//     hex digits of the 32-bit status).
CC_PLATFORM_API void cfThrowExceptionOnFailure(int32_t status);

// A converter receives a negative status and throws, or returns to leave it to the next
// converter and then to the platform. Range N covers the negative statuses s with
// ((uint32_t)s & 0x7FFFFFFF) >> 5 == N: 32 statuses a range (range 128 is 0x80001000-0x8000101F).
// Registering the same (range, converter) twice is harmless: it is kept once.
using ccExceptionConverter = void (*)(int32_t status);
CC_PLATFORM_API void cfRegisterExceptionConverter(long range, ccExceptionConverter converter);

// The range a status belongs to, as cfRegisterExceptionConverter counts them.
constexpr long cfExceptionConverterRange(int32_t status) {
    return static_cast<long>((static_cast<uint32_t>(status) & 0x7FFFFFFFu) >> 5);
}
