#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/export.h"
#include "platform/base/linear_xform.h"
#include "platform/base/persistent.h"
#include "platform/base/vector.h"
#include "platform/base/xform.h"

// A binary stream that either stores or loads: the same operator|| call writes a value when the
// archive is storing and reads it back into the same variable when it is loading, so a class
// writes one function for both directions.
//
// Layout: fixed, little-endian, no padding and no stream header, whatever the host.
//   bool                  1 byte, 0 or 1 (loading any other value is a format error)
//   unsigned char         1 byte
//   int32_t, uint32_t     4 bytes (two's complement for signed values)
//   long, unsigned long   4 bytes, as int32_t / uint32_t: a value outside the 32-bit range cannot
//                         be stored (format error); loading sign- or zero-extends
//   double                8 bytes, the IEEE 754 binary64 bit pattern (NaN payloads kept)
//   std::wstring          uint32_t count, then each character as a 32-bit code unit (UTF-32LE:
//                         wchar_t holds code points on this platform)
//   std::string           uint32_t byte count, then the bytes (UTF-8 by convention)
//   ccVector<2>, <3>      x, y (, z) as doubles
//   cc1Xform              scale, then offset, as doubles
//   ccXform<3>            the 3x3 matrix row by row, then the translation x, y, z: 12 doubles
//   ccPersistent*         one tag byte: 0 a null pointer; 1 a new object, followed by its type
//                         name (as std::string: the stable name of cc_Instantiator) and its
//                         content (dispatchSerialize); 2 an object already stored in the same
//                         top-level operation, followed by its uint32_t index among the objects
//                         of that operation, counted in the order their content was completed
//                         (an object cannot contain itself: storing a cycle throws
//                         ccInvariantFailure)
//   ccPersistent&         the content alone (dispatchSerialize), no tag and no type name
//
// Loading is bounds-checked: every read is checked against the bytes remaining, every length
// against the remaining bytes and a cap before anything is allocated, so a truncated or hostile
// archive raises ccArchive::FormatError and never reads past its data. A value is assigned to the
// caller's variable only once it has been read completely.
//
// Top-level operations: storing or loading a ccPersistent (by pointer or by reference) from
// outside any other such operation starts a new pass: the visited set of
// ccPersistent::haveVisited and the table of objects for back references are cleared. An object
// destroyed during a pass leaves both, so a new object at its address is never taken for it (a
// back reference to it is a format error). An archive is used by one thread at a time; it is
// neither copyable nor movable.
class CC_PLATFORM_API ccArchive {
  public:
    enum class Direction { eStoring, eLoading };

    // The deepest nesting of persistent objects inside one another (each pointer or reference
    // operation, a null pointer included, is one level) that loading and storing accept; deeper
    // data raises FormatError instead of exhausting the stack. Each level costs the archive about
    // 400 bytes of stack in an optimised build (several times that under AddressSanitizer), plus
    // what the class's own serialisation takes: the deepest load of a small class fits in 64 KiB,
    // so a thread with 128 KiB of stack can load any archive.
    static constexpr int kMaxNestingDepth = 128;

    // A memory archive that stores: bytes() is what has been written.
    ccArchive();
    // A memory archive that loads from the given bytes (held by the archive).
    explicit ccArchive(std::vector<unsigned char> bytes);
    ccArchive(const unsigned char* data, std::size_t size);
    // An archive over an open stream, which the caller keeps open and closes; storing writes at
    // the stream's position, loading reads from it. Throws IOError for a null stream.
    ccArchive(std::FILE* file, Direction direction);
    // An archive on a file it opens (storing: created or truncated) and closes when destroyed.
    // Throws IOError when the file cannot be opened.
    ccArchive(const std::filesystem::path& path, Direction direction);
    ~ccArchive();

    ccArchive(const ccArchive&) = delete;
    ccArchive& operator=(const ccArchive&) = delete;

    Direction direction() const { return direction_; }
    bool isStoring() const { return direction_ == Direction::eStoring; }
    bool isLoading() const { return direction_ == Direction::eLoading; }

    // The bytes of a memory archive (written so far, or being loaded). Throws ccInvariantFailure
    // for a file archive.
    const std::vector<unsigned char>& bytes() const;
    // Bytes written or read so far by this archive.
    std::uint64_t position() const;
    // Loading: the bytes left to read (UINT64_MAX when a stream's size cannot be known).
    std::uint64_t remaining() const;
    // Storing to a file: pushes buffered data to the file; throws IOError on failure.
    void flush();
    // Closes a file this archive opened (flushing first); throws IOError on failure. Later
    // operations throw IOError. Does nothing for other archives.
    void close();

    // Loading: throws FormatError unless count items of at least bytesPerItem bytes each can still
    // be read. For callers that read a count before allocating a container.
    void checkLoadable(std::uint64_t count, std::size_t bytesPerItem) const;

    ccArchive& operator||(bool& value);
    ccArchive& operator||(double& value);
    ccArchive& operator||(std::int32_t& value);
    ccArchive& operator||(std::uint32_t& value);
    ccArchive& operator||(long& value);
    ccArchive& operator||(unsigned long& value);
    ccArchive& operator||(std::wstring& value);
    ccArchive& operator||(std::string& value);

    // A persistent object with its type: storing writes the object *object points to (or null);
    // loading creates a new object of the stored type through the cc_Instantiator registry, lets
    // its dispatchSerialize fill it and hands it to the caller, who owns it (the previous value
    // of object is overwritten, not deleted; a back reference yields the pointer loaded before).
    // On any failure the caller's pointer is unchanged and nothing leaks. Throws FormatError for
    // an unknown type name or malformed data, ccInvariantFailure when storing an object whose
    // type is not registered.
    ccArchive& operator||(ccPersistent*& object);
    // The same for a pointer to a class derived from ccPersistent: loading also checks that the
    // stored object is a T (FormatError otherwise).
    template <class T>
    requires(std::derived_from<T, ccPersistent> && !std::same_as<T, ccPersistent>) ccArchive&
    operator||(T*& object);
    // The content of an existing object, without its type: storing runs its dispatchSerialize,
    // loading runs reInit, then dispatchSerialize (as loadSimple does). A failed load may leave
    // the object partly loaded; classes that must not be half-loaded read into locals first.
    ccArchive& operator||(ccPersistent& object);

    // The archive met data it cannot load: truncated, malformed, an unknown type name, a length
    // beyond what the data holds. Number 0x10001202.
    class CC_PLATFORM_API FormatError : public ccExceptionWithString {
      public:
        explicit FormatError(const std::wstring& message = L"") : ccExceptionWithString(message) {}
        CC_PLATFORM_EXCEPTION_MEMBERS(FormatError)
    };

    // The file under an archive could not be opened, read or written. Number 0x10001203.
    class CC_PLATFORM_API IOError : public ccExceptionWithString {
      public:
        explicit IOError(const std::wstring& message = L"") : ccExceptionWithString(message) {}
        CC_PLATFORM_EXCEPTION_MEMBERS(IOError)
    };

    // A class level met a stored version it does not know. Built either with the class's type
    // name and 0, or with a source name and a number that places the check ("ccal/lnsc/xflnsc",
    // 34). name() is a narrow (ASCII/UTF-8) string; the message reads
    // "ccArchive::UnknownVersion: <name> <number>". Number 0x10001201.
    class CC_PLATFORM_API UnknownVersion : public ccExceptionWithString {
      public:
        UnknownVersion();
        UnknownVersion(const std::string& name, long number);
        UnknownVersion(const char* name, long number);

        const std::string& name() const { return name_; }
        long number() const { return number_; }

        CC_PLATFORM_EXCEPTION_MEMBERS(UnknownVersion)

      private:
        std::string name_;
        long number_ = 0;
    };

  private:
    friend class ccPersistent;
    friend CC_PLATFORM_API ccArchive& operator||(ccArchive& ar, unsigned char& value);
    struct Backend;
    class MemoryBackend;
    class FileBackend;
    class Operation;

    ccArchive(std::unique_ptr<Backend> backend, Direction direction);
    static std::unique_ptr<Backend> openStream(std::FILE* file, Direction direction);
    static std::unique_ptr<Backend> openPath(const std::filesystem::path& path,
                                             Direction direction);

    ccPersistent* loadObject();
    // An object record's start: null, an object loaded before, or a new blank object whose
    // content follows (created, owned by the caller).
    struct LoadStart {
        ccPersistent* object = nullptr;
        bool created = false;
    };
    [[gnu::noinline]] LoadStart loadRecordStart();
    void storeObject(const ccPersistent* object);
    void write(const void* data, std::size_t size);
    void read(void* data, std::size_t size);

    static bool currentHasVisited(const void* object, std::size_t size);
    static void currentSetVisited(const void* object, std::size_t size);
    static void currentForget(const ccPersistent* object) noexcept;

    struct State;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<State> state_;
    Direction direction_;
};

// One byte, unsigned.
CC_PLATFORM_API ccArchive& operator||(ccArchive& ar, unsigned char& value);

// Geometry values, in the layout documented above. Loading assigns only a complete value.
inline ccArchive& operator||(ccArchive& ar, ccVector<2>& v) {
    double x = v.x(), y = v.y();
    ar || x || y;
    v = ccVector<2>(x, y);
    return ar;
}

inline ccArchive& operator||(ccArchive& ar, ccVector<3>& v) {
    double x = v.x(), y = v.y(), z = v.z();
    ar || x || y || z;
    v = ccVector<3>(x, y, z);
    return ar;
}

inline ccArchive& operator||(ccArchive& ar, cc1Xform& xform) {
    double scale = xform.scale(), offset = xform.offset();
    ar || scale || offset;
    xform = cc1Xform(scale, offset);
    return ar;
}

inline ccArchive& operator||(ccArchive& ar, ccXform<3>& xform) {
    ccMatrix<3> m = xform.matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            ar || m(r, c);
        }
    }
    ccVector<3> t = xform.translation();
    ar || t;
    xform = ccXform<3>(m, t);
    return ar;
}

template <class T>
requires(std::derived_from<T, ccPersistent> &&
         !std::same_as<T, ccPersistent>) ccArchive& ccArchive::operator||(T*& object) {
    if (isStoring()) {
        ccPersistent* base = object;
        return *this || base;
    }
    ccPersistent* loaded = nullptr;
    *this || loaded;
    if (loaded == nullptr) {
        object = nullptr;
        return *this;
    }
    T* typed = dynamic_cast<T*>(loaded);
    if (typed == nullptr) {
        delete loaded;
        throw FormatError(L"ccArchive: the stored object is not of the expected type");
    }
    object = typed;
    return *this;
}

// The registry of persistent types. A class registers itself with a static object,
//     cc_Instantiator MyClass::sExemplar(typeid(MyClass), &MyClass::make);
// whose construction (static initialisation of the library that defines the class) records the
// class's stable name and factory. The stable name is the demangled, fully qualified class name
// ("cc2XformLineScan", "cc_MulticameraCalibrationDefs::BadParams"), the same for every compiler
// of the platform. Registering the same type again is harmless; a second type with an already
// registered name is ignored (the first stays). Registrations are never removed.
class CC_PLATFORM_API cc_Instantiator {
  public:
    using Factory = ccPersistent* (*)();

    cc_Instantiator(const std::type_info& type, Factory make);

    // The stable name of a type, registered or not.
    static std::string typeName(const std::type_info& type);
    static bool isRegistered(const std::string& name);
    // A new blank object of the registered type name (owned by the caller), or null when the name
    // is unknown or the factory yields nothing.
    static ccPersistent* create(const std::string& name);
};
