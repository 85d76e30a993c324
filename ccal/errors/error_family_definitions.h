/*
 * Generates the member functions that the error families have in common. The base macro defines
 * Family::Errors over ccExceptionWithString and the leaf macro defines one concrete exception over
 * Errors, so a family uses the first once and the second once per leaf, at namespace scope in a
 * single source file. Serialising runs down the chain: leaf version, Errors version, then the
 * ccExceptionWithString part. Both macro levels accept only version 0 and otherwise throw
 * ccArchive::UnknownVersion with their own class name. An object already marked as visited is
 * skipped, and the mark is set only after the base part has succeeded.
 */
#pragma once

#include <new>

#include "ccal/error_family.h"

// Out-of-line members of the error families declared with CCAL_ERRORS_BASE_CLASS and
// CCAL_ERROR_LEAF. The registrations (sExemplar) are all in registrations.cpp, in load order.

#define CCAL_DEFINE_ERRORS_BASE(Family)                                                     \
    Family::Errors::Errors(const std::wstring& message) : ccExceptionWithString(message) {} \
    Family::Errors::Errors(const Errors& other) = default;                                  \
    Family::Errors::Errors(Errors&& other) noexcept = default;                              \
    Family::Errors& Family::Errors::operator=(const Errors& other) = default;               \
    Family::Errors& Family::Errors::operator=(Errors&& other) noexcept = default;           \
    Family::Errors::~Errors() = default;                                                    \
    void Family::Errors::dispatchSerialize(ccArchive& ar) {                                 \
        if (ccPersistent::haveVisited(this, sizeof(*this))) {                               \
            return;                                                                         \
        }                                                                                   \
        unsigned char version = 0;                                                          \
        ar || version;                                                                      \
        if (version != 0) {                                                                 \
            throw ccArchive::UnknownVersion(#Family "::Errors", 0);                         \
        }                                                                                   \
        ccExceptionWithString::dispatchSerialize(ar);                                       \
        ccPersistent::setVisited(this, sizeof(*this));                                      \
    }                                                                                       \
    void Family::Errors::serialize_(ccArchive& ar, unsigned char version) {                 \
        if (version != 0) {                                                                 \
            throw ccArchive::UnknownVersion(#Family "::Errors", 0);                         \
        }                                                                                   \
        ccExceptionWithString::dispatchSerialize(ar);                                       \
    }

// errorNumber returns the number given, so a leaf defined with 0x1000B400 reports 0x1000B400.
// suicideAndRethrow copies the object to the stack before deleting it, since its members are gone
// after the delete; the object must come from new, and the caller must not use it again. Throwing
// the local Leaf keeps the concrete type, so a handler for Leaf or for Errors matches. make
// returns null when the allocation fails, because of std::nothrow. serialize_ takes a version that
// is already known, while dispatchSerialize passes its own version through the archive and keeps
// the visited marks.
#define CCAL_DEFINE_ERROR_LEAF(Family, Leaf, number)                        \
    Family::Leaf::Leaf(const std::wstring& message) : Errors(message) {}    \
    Family::Leaf::Leaf(const Leaf& other) = default;                        \
    Family::Leaf::Leaf(Leaf&& other) noexcept = default;                    \
    Family::Leaf& Family::Leaf::operator=(const Leaf& other) = default;     \
    Family::Leaf& Family::Leaf::operator=(Leaf&& other) noexcept = default; \
    Family::Leaf::~Leaf() = default;                                        \
    long Family::Leaf::errorNumber() const {                                \
        return number;                                                      \
    }                                                                       \
    void Family::Leaf::suicideAndRethrow() {                                \
        Leaf local(*this);                                                  \
        delete this;                                                        \
        throw local;                                                        \
    }                                                                       \
    void Family::Leaf::dispatchSerialize(ccArchive& ar) {                   \
        if (ccPersistent::haveVisited(this, sizeof(*this))) {               \
            return;                                                         \
        }                                                                   \
        unsigned char version = 0;                                          \
        ar || version;                                                      \
        if (version != 0) {                                                 \
            throw ccArchive::UnknownVersion(#Family "::" #Leaf, 0);         \
        }                                                                   \
        Errors::dispatchSerialize(ar);                                      \
        ccPersistent::setVisited(this, sizeof(*this));                      \
    }                                                                       \
    void Family::Leaf::serialize_(ccArchive& ar, unsigned char version) {   \
        if (version != 0) {                                                 \
            throw ccArchive::UnknownVersion(#Family "::" #Leaf, 0);         \
        }                                                                   \
        Errors::dispatchSerialize(ar);                                      \
    }                                                                       \
    ccPersistent* Family::Leaf::make() {                                    \
        return new (std::nothrow) Leaf();                                   \
    }
