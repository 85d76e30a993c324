#pragma once

#include <string>

#include "ccal/export.h"
#include "platform/base/archive.h"
#include "platform/base/exception.h"

// The shape shared by the library's error families. A family is a scope class without data
// (cc_MulticameraCalibrationDefs, ...) that nests an abstract Errors class and its leaf classes:
//
//   ccPersistent <- ccException <- ccExceptionWithString <- Family::Errors <- Family::Leaf
//
// so a leaf is caught by a handler for the leaf, its family's Errors, ccExceptionWithString,
// ccException, ccPersistent or std::exception (what() is the message in UTF-8). No class adds
// data: the message is the whole state. Only leaves are ever created.
//
// Archive layout of an error object: the leaf's version byte (0), the Errors version byte (0),
// then the ccExceptionWithString part (its own version byte 0 and the message). Loading a version
// byte other than 0 throws ccArchive::UnknownVersion(type name of the class whose byte it is, 0)
// and reads nothing further. The type names are the qualified class names
// ("cc_MulticameraCalibrationDefs::BadParams", "cc_MulticameraCalibrationDefs::Errors"), which
// are also the names the archive records for a leaf stored by pointer.

// Family::Errors: constructed only by its leaves; errorNumber and suicideAndRethrow stay pure.
// serialize_(ar, version) checks a version byte the caller has read (0 or UnknownVersion) and
// then runs the base's content, with no version byte and no visited bookkeeping of its own.
#define CCAL_ERRORS_BASE_CLASS                                 \
    class CCAL_API Errors : public ccExceptionWithString {     \
      public:                                                  \
        Errors(const Errors& other);                           \
        Errors(Errors&& other) noexcept;                       \
        Errors& operator=(const Errors& other);                \
        Errors& operator=(Errors&& other) noexcept;            \
        ~Errors() override;                                    \
        long errorNumber() const override = 0;                 \
        void suicideAndRethrow() override = 0;                 \
                                                               \
      protected:                                               \
        explicit Errors(const std::wstring& message = L"");    \
        void dispatchSerialize(ccArchive& ar) override;        \
        void serialize_(ccArchive& ar, unsigned char version); \
    };

// A leaf of the family: a message constructor (the raise sites pass the violated condition, the
// default empty message is what make() uses), copy and move that keep the leaf type, its
// constant errorNumber, and suicideAndRethrow: called on a heap object (one make() built and an
// archive filled), it deletes the object and throws a copy of it as the leaf class. sExemplar
// registers make() with the archive's type registry when the library loads.
#define CCAL_ERROR_LEAF(Leaf)                                  \
    class CCAL_API Leaf : public Errors {                      \
      public:                                                  \
        explicit Leaf(const std::wstring& message = L"");      \
        Leaf(const Leaf& other);                               \
        Leaf(Leaf&& other) noexcept;                           \
        Leaf& operator=(const Leaf& other);                    \
        Leaf& operator=(Leaf&& other) noexcept;                \
        ~Leaf() override;                                      \
        long errorNumber() const override;                     \
        void suicideAndRethrow() override;                     \
        static cc_Instantiator sExemplar;                      \
                                                               \
      protected:                                               \
        void dispatchSerialize(ccArchive& ar) override;        \
        void serialize_(ccArchive& ar, unsigned char version); \
                                                               \
      private:                                                 \
        static ccPersistent* make();                           \
    };

// The scope class's own members: it has no data, and copying or assigning it does nothing.
#define CCAL_ERROR_FAMILY_SCOPE(Family)         \
    Family() = default;                         \
    Family(const Family&) = default;            \
    Family(Family&&) = default;                 \
    Family& operator=(const Family&) = default; \
    Family& operator=(Family&&) = default;
