/*
 * Turns numbers, strings and polymorphic objects into a fixed byte format and back, with one
 * operator|| serving both directions. Numbers and strings become bytes that pass through
 * ccArchive::write and read, which check for truncation, advance the position and hand the bytes
 * to a Backend in memory or on a FILE*. Objects behind pointers go through storeObject and
 * loadObject, each under an Operation that bounds the nesting and makes its archive the thread's
 * current one. State remembers the finished objects of the running pass, so that a repeated
 * pointer becomes a back reference. A mutex-guarded registry, filled by cc_Instantiator, gives
 * storing the name of a type and loading the factory for a name, so a type must be registered
 * before it passes through a pointer.
 */
#include "platform/base/archive.h"

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// The std::wstring operator casts each wchar_t to 32 bits and back; a 16-bit wchar_t would lose
// the upper half on loading.
static_assert(sizeof(wchar_t) == 4, "wide strings are archived as 32-bit code units");

// No single string may exceed this many bytes in an archive: it bounds what a hostile length
// can make a load allocate when the size of the data cannot be known (a pipe), and storing keeps
// to it so that everything stored can be loaded.
constexpr std::uint64_t kMaxItemBytes = std::uint64_t{1} << 28;
// Longest type name a pointer record may carry.
constexpr std::uint32_t kMaxTypeNameBytes = 1024;
// Deepest nesting of persistent objects inside one another: bounds the recursion a hostile
// archive can cause, so that a load fits a small thread's stack.
constexpr int kMaxDepth = ccArchive::kMaxNestingDepth;
// Strings are read in pieces of this size when the data's size is unknown, so memory grows only
// with bytes actually read.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The three tags are part of the stored format: changing a value makes existing archives
// unreadable or misread.
constexpr unsigned char kTagNull = 0;
constexpr unsigned char kTagObject = 1;
constexpr unsigned char kTagBackReference = 2;

// Each char becomes one wchar_t with no UTF-8 decoding, which is enough for type names inside
// error messages.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

[[noreturn]] void throwFormat(const std::wstring& what) {
    throw ccArchive::FormatError(L"ccArchive: " + what);
}

// The result is the name written into archives, so it must stay the same between the program that
// stores and the one that loads. Falls back to the mangled name when demangling fails.
std::string demangle(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        std::free(demangled);
        return type.name();
    }
    // __cxa_demangle returns a malloc'ed buffer that the caller must free, hence the copy into a
    // string first.
    std::string name(demangled);
    std::free(demangled);
    return name;
}

// The type registry. Registrations run in the static initialisers of other libraries, so the
// registry is a function-local static, constructed on first use.
struct Registry {
    // Guards both maps. It is not recursive, so no code that may come back to the registry can run
    // while it is held.
    std::mutex mutex;
    // Used by loading, from the stored name to the function that makes a blank object.
    std::unordered_map<std::string, cc_Instantiator::Factory> byName;
    // Used by storing, from an object's dynamic type to the name that goes into its record.
    std::unordered_map<std::type_index, std::string> nameOfType;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The archive running the innermost persistent operation on this thread.
thread_local ccArchive* tCurrentArchive = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Backends: where the bytes go to or come from.

struct ccArchive::Backend {
    virtual ~Backend() = default;
    virtual void write(const void* data, std::size_t size) = 0;
    // Reads up to size bytes; returns how many were read.
    virtual std::size_t readSome(void* data, std::size_t size) = 0;
    // UINT64_MAX means that the size is unknown; the checks against it then pass and a short read
    // reveals the end of the data.
    virtual std::uint64_t remaining() const = 0;
    virtual const std::vector<unsigned char>* memory() const { return nullptr; }
    virtual void flush() {}
    virtual void close() {}

    // Advanced by ccArchive::write and read, not by the backends, though FileBackend::remaining
    // computes from it.
    std::uint64_t position = 0;
};

// Writes append to bytes_ and reads advance readPos_, which never passes the end because readSome
// clips every request.
class ccArchive::MemoryBackend : public ccArchive::Backend {
  public:
    MemoryBackend() = default;
    explicit MemoryBackend(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

    void write(const void* data, std::size_t size) override {
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
    }
    std::size_t readSome(void* data, std::size_t size) override {
        // With 10 bytes held and 8 already read, a request for 4 copies 2 and returns 2.
        const std::size_t n = std::min<std::uint64_t>(size, remaining());
        std::memcpy(data, bytes_.data() + readPos_, n);
        readPos_ += n;
        return n;
    }
    std::uint64_t remaining() const override { return bytes_.size() - readPos_; }
    const std::vector<unsigned char>* memory() const override { return &bytes_; }

  private:
    std::vector<unsigned char> bytes_;
    std::size_t readPos_ = 0;
};

// Works on a FILE* that it either owns, and then closes, or borrows, and then only flushes. A null
// file_ marks an owned file that has been closed.
class ccArchive::FileBackend : public ccArchive::Backend {
  public:
    // Only loading needs the size, so a storing backend never seeks.
    FileBackend(std::FILE* file, bool owned, bool loading) : file_(file), owned_(owned) {
        if (loading) {
            measure();
        }
    }
    ~FileBackend() override {
        // The results of fclose and fflush are dropped here, as a destructor should not throw. A
        // caller who must know that the last buffered bytes were written calls close() or flush()
        // before.
        if (owned_ && file_ != nullptr) {
            std::fclose(file_);
        } else if (file_ != nullptr) {
            std::fflush(file_);
        }
    }

    void write(const void* data, std::size_t size) override {
        requireOpen();
        // A zero size skips fwrite, so the possibly null data() of an empty vector is never passed
        // to it.
        if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
            throw ccArchive::IOError(L"ccArchive: writing to the file failed");
        }
    }
    std::size_t readSome(void* data, std::size_t size) override {
        requireOpen();
        const std::size_t n = size == 0 ? 0 : std::fread(data, 1, size, file_);
        // Reaching the end of the file is no IOError: the short count goes back to
        // ccArchive::read, which reports truncated data.
        if (n < size && std::ferror(file_)) {
            throw ccArchive::IOError(L"ccArchive: reading from the file failed");
        }
        return n;
    }
    std::uint64_t remaining() const override {
        if (!sized_) {
            return UINT64_MAX;
        }
        // Both numbers count from where the archive began, not from the start of the file. A
        // stream handed over at offset 100 of a 160-byte file has size_ 60, and after 12 bytes are
        // read 48 remain. The comparison keeps the unsigned subtraction from wrapping.
        return size_ > position ? size_ - position : 0;
    }
    void flush() override {
        requireOpen();
        if (std::fflush(file_) != 0) {
            throw ccArchive::IOError(L"ccArchive: flushing the file failed");
        }
    }
    void close() override {
        // A borrowed stream stays open, and a second close is a no-op.
        if (!owned_ || file_ == nullptr) {
            return;
        }
        std::FILE* file = file_;
        // Cleared before anything can fail, so that the destructor does not close the same FILE*
        // again after the throw below.
        file_ = nullptr;
        // Both calls run before either result is tested, so the file is closed even when the flush
        // fails.
        const bool flushed = std::fflush(file) == 0;
        const bool closed = std::fclose(file) == 0;
        if (!flushed || !closed) {
            throw ccArchive::IOError(L"ccArchive: closing the file failed");
        }
    }

  private:
    // The bytes from the stream's position to its end, when the stream can seek.
    void measure() {
        // A pipe fails at ftell or fseek; sized_ then stays false and remaining() reports an
        // unknown size. clearerr removes any error mark, which readSome would otherwise take for a
        // failed read.
        const long start = std::ftell(file_);
        if (start < 0 || std::fseek(file_, 0, SEEK_END) != 0) {
            std::clearerr(file_);
            return;
        }
        const long end = std::ftell(file_);
        // Returns to the starting position, since loading must begin where the caller left the
        // stream.
        if (std::fseek(file_, start, SEEK_SET) != 0 || end < start) {
            std::clearerr(file_);
            return;
        }
        size_ = static_cast<std::uint64_t>(end - start);
        sized_ = true;
    }
    void requireOpen() const {
        if (file_ == nullptr) {
            throw ccArchive::IOError(L"ccArchive: the file is closed");
        }
    }

    std::FILE* file_;
    bool owned_;
    bool sized_ = false;
    std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Per-archive bookkeeping of the running top-level operation.

struct ccArchive::State {
    // The number of Operation objects alive on this archive; 0 means that no pass is running.
    int depth = 0;
    // Ordered by address and then size, which lets currentForget erase all entries of one address
    // as a single range.
    std::set<std::pair<const void*, std::size_t>> visited;
    // Storing: objects whose content is complete, with their index; objects being written.
    std::unordered_map<const ccPersistent*, std::uint32_t> storedIndex;
    // Holds the chain of objects whose dispatchSerialize is running through storeObject, so
    // meeting one of them again means a cycle. A store that throws leaves its entry until the pass
    // is cleared.
    std::unordered_set<const ccPersistent*> storing;
    // Loading: objects completed so far, by index (null once destroyed), and their indices.
    std::vector<ccPersistent*> loaded;
    // The reverse of loaded, so that currentForget finds an object's slot without a scan.
    std::unordered_map<const ccPersistent*, std::uint32_t> loadedIndex;

    void clearPass() {
        visited.clear();
        storedIndex.clear();
        storing.clear();
        loaded.clear();
        loadedIndex.clear();
    }
};

// One persistent operation on an archive. The outermost one on an archive clears the pass's
// bookkeeping; each one makes its archive the thread's current archive for its duration.
class ccArchive::Operation {
  public:
    // The depth test comes before any change: a constructor that throws gets no destructor call,
    // so nothing would undo an increment. Depths 0 to 127 pass, giving 128 levels, and the next
    // one throws.
    explicit Operation(ccArchive& ar) : ar_(ar), previous_(tCurrentArchive) {
        State& state = *ar_.state_;
        if (state.depth >= kMaxDepth) {
            throwFormat(L"objects nested too deeply");
        }
        if (state.depth == 0) {
            state.clearPass();
        }
        ++state.depth;
        tCurrentArchive = &ar_;
    }
    // Also runs when an exception unwinds, which brings depth back to 0 after a failed pass and
    // leaves the archive ready to start a new one.
    ~Operation() {
        State& state = *ar_.state_;
        if (--state.depth == 0) {
            state.clearPass();
        }
        tCurrentArchive = previous_;
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

  private:
    ccArchive& ar_;
    // Not null when this operation runs inside another one on the same thread, on this archive or
    // on a different one; restoring it gives the outer operation its current archive back.
    ccArchive* previous_;
};

// ---------------------------------------------------------------------------------------------

ccArchive::ccArchive(std::unique_ptr<Backend> backend, Direction direction)
    : backend_(std::move(backend)), state_(std::make_unique<State>()), direction_(direction) {}

ccArchive::ccArchive() : ccArchive(std::make_unique<MemoryBackend>(), Direction::eStoring) {}

ccArchive::ccArchive(std::vector<unsigned char> bytes)
    : ccArchive(std::make_unique<MemoryBackend>(std::move(bytes)), Direction::eLoading) {}

// A null pointer gives an empty archive whatever the size says. The bytes are copied, so the
// caller's buffer may go away afterwards.
ccArchive::ccArchive(const unsigned char* data, std::size_t size)
    : ccArchive(std::make_unique<MemoryBackend>(
                    data == nullptr ? std::vector<unsigned char>()
                                    : std::vector<unsigned char>(data, data + size)),
                Direction::eLoading) {}

// A static function, so that the null check and the opening happen while the arguments of the
// delegated constructor are built.
std::unique_ptr<ccArchive::Backend> ccArchive::openStream(std::FILE* file, Direction direction) {
    if (file == nullptr) {
        throw ccArchive::IOError(L"ccArchive: no file");
    }
    return std::make_unique<FileBackend>(file, false, direction == ccArchive::Direction::eLoading);
}

std::unique_ptr<ccArchive::Backend> ccArchive::openPath(const std::filesystem::path& path,
                                                        Direction direction) {
    const bool loading = direction == ccArchive::Direction::eLoading;
    std::FILE* file = std::fopen(path.c_str(), loading ? "rb" : "wb");
    if (file == nullptr) {
        throw ccArchive::IOError(L"ccArchive: cannot open " + path.wstring());
    }
    return std::make_unique<FileBackend>(file, true, loading);
}

ccArchive::ccArchive(std::FILE* file, Direction direction)
    : ccArchive(openStream(file, direction), direction) {}

ccArchive::ccArchive(const std::filesystem::path& path, Direction direction)
    : ccArchive(openPath(path, direction), direction) {}

// Defined here because Backend and State are incomplete types in the header, and unique_ptr needs
// the complete type to delete them.
ccArchive::~ccArchive() = default;

const std::vector<unsigned char>& ccArchive::bytes() const {
    const std::vector<unsigned char>* memory = backend_->memory();
    if (memory == nullptr) {
        throw ccInvariantFailure(L"ccArchive::bytes: not a memory archive");
    }
    // This is the backend's own vector: it lives as long as the archive, and further writes show
    // in it and may move its elements.
    return *memory;
}

std::uint64_t ccArchive::position() const {
    return backend_->position;
}

std::uint64_t ccArchive::remaining() const {
    return isLoading() ? backend_->remaining() : 0;
}

void ccArchive::flush() {
    backend_->flush();
}

void ccArchive::close() {
    backend_->close();
}

// Limits the count by both the remaining data and kMaxItemBytes, so even a stream of unknown size
// cannot justify a huge container. An item size of 0 counts as 1, which avoids dividing by zero.
void ccArchive::checkLoadable(std::uint64_t count, std::size_t bytesPerItem) const {
    if (!isLoading()) {
        return;
    }
    const std::uint64_t per = bytesPerItem == 0 ? 1 : bytesPerItem;
    const std::uint64_t limit = std::min(backend_->remaining(), kMaxItemBytes);
    // Dividing the limit avoids the overflow that count * per could have. With 100 bytes left and
    // 8 per item, 100 / 8 is 12, so a count of 12 passes and 13 throws.
    if (count > limit / per) {
        throwFormat(L"a count of " + std::to_wstring(count) + L" items exceeds the data");
    }
}

void ccArchive::write(const void* data, std::size_t size) {
    backend_->write(data, size);
    // Reached only when the backend did not throw, so a failed write leaves the position as it
    // was.
    backend_->position += size;
}

void ccArchive::read(void* data, std::size_t size) {
    // Rejects an oversized request before any byte is consumed.
    if (size > backend_->remaining()) {
        throwFormat(L"truncated data");
    }
    const std::size_t n = backend_->readSome(data, size);
    backend_->position += n;
    // Needed for streams of unknown size, which pass the first test with any request. The position
    // has already advanced by the bytes that did arrive.
    if (n != size) {
        throwFormat(L"truncated data");
    }
}

// ---------------------------------------------------------------------------------------------
// Primitives. Each reads into a local and assigns only when the value is complete.

namespace {

// Shifts work on the value and not on its memory, so the host's byte order does not matter: the
// 32-bit value 0x01020304 gives the bytes 04 03 02 01.
template <class Unsigned>
void toLittleEndian(Unsigned value, unsigned char* out) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

template <class Unsigned>
Unsigned fromLittleEndian(const unsigned char* in) {
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        // The cast must come before the shift: an unsigned char promotes to int, which cannot be
        // shifted by the 32 to 56 bits that an eight-byte value needs.
        value |= static_cast<Unsigned>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace

ccArchive& operator||(ccArchive& ar, unsigned char& value) {
    if (ar.isStoring()) {
        ar.write(&value, 1);
    } else {
        unsigned char loaded = 0;
        ar.read(&loaded, 1);
        value = loaded;
    }
    return ar;
}

ccArchive& ccArchive::operator||(bool& value) {
    if (isStoring()) {
        const unsigned char byte = value ? 1 : 0;
        write(&byte, 1);
    } else {
        unsigned char byte = 0;
        read(&byte, 1);
        // Throws before the assignment, so the caller's bool keeps its old value.
        if (byte > 1) {
            throwFormat(L"a bool holds " + std::to_wstring(byte));
        }
        value = byte == 1;
    }
    return *this;
}

ccArchive& ccArchive::operator||(std::uint32_t& value) {
    unsigned char bytes[4];
    if (isStoring()) {
        toLittleEndian(value, bytes);
        write(bytes, 4);
    } else {
        read(bytes, 4);
        value = fromLittleEndian<std::uint32_t>(bytes);
    }
    return *this;
}

ccArchive& ccArchive::operator||(std::int32_t& value) {
    // The same path serves both directions: storing writes the bits and assigns the same value
    // back, loading replaces the bits. For example, -2 is 0xFFFFFFFE and is stored as FE FF FF FF.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    *this || bits;
    value = static_cast<std::int32_t>(bits);
    return *this;
}

ccArchive& ccArchive::operator||(long& value) {
    // Tested only when storing; when loading, the old content is about to be replaced and may be
    // anything.
    if (isStoring() && (value < INT32_MIN || value > INT32_MAX)) {
        throwFormat(L"the long " + std::to_wstring(value) + L" does not fit in 32 bits");
    }
    std::int32_t narrow = static_cast<std::int32_t>(value);
    *this || narrow;
    // Widening from a signed 32-bit value extends the sign, so a stored -1 comes back as -1 in a
    // wider long.
    value = narrow;
    return *this;
}

ccArchive& ccArchive::operator||(unsigned long& value) {
    if (isStoring() && value > UINT32_MAX) {
        throwFormat(L"the unsigned long " + std::to_wstring(value) + L" does not fit in 32 bits");
    }
    std::uint32_t narrow = static_cast<std::uint32_t>(value);
    *this || narrow;
    // Widening from an unsigned value fills with zeros, so a stored 4294967295 stays positive.
    value = narrow;
    return *this;
}

ccArchive& ccArchive::operator||(double& value) {
    unsigned char bytes[8];
    if (isStoring()) {
        std::uint64_t bits = 0;
        // memcpy moves the bit pattern without converting the number, so negative zero and NaN
        // payloads survive. 1.0 is 0x3FF0000000000000 and is stored as six zero bytes, then F0 3F.
        std::memcpy(&bits, &value, 8);
        toLittleEndian(bits, bytes);
        write(bytes, 8);
    } else {
        read(bytes, 8);
        const std::uint64_t bits = fromLittleEndian<std::uint64_t>(bytes);
        std::memcpy(&value, &bits, 8);
    }
    return *this;
}

namespace {

// A count of units of unitBytes each, checked against the cap (storing) or the data (loading).
std::uint32_t checkedCount(ccArchive& ar, std::uint64_t count, std::size_t unitBytes) {
    // The cap allows 268435456 bytes, or 67108864 units of 4 bytes, which also makes the cast to
    // 32 bits below lossless.
    if (count > kMaxItemBytes / unitBytes) {
        throwFormat(L"a string of " + std::to_wstring(count) + L" units exceeds the format's cap");
    }
    // Does nothing when storing; when loading, it rejects a count that the remaining data cannot
    // hold.
    ar.checkLoadable(count, unitBytes);
    return static_cast<std::uint32_t>(count);
}

}  // namespace

ccArchive& ccArchive::operator||(std::wstring& value) {
    if (isStoring()) {
        std::uint32_t count = checkedCount(*this, value.size(), 4);
        *this || count;
        std::vector<unsigned char> bytes(std::size_t{count} * 4);
        for (std::size_t i = 0; i < count; ++i) {
            toLittleEndian(static_cast<std::uint32_t>(value[i]), bytes.data() + 4 * i);
        }
        write(bytes.data(), bytes.size());
        return *this;
    }
    std::uint32_t count = 0;
    *this || count;
    // Must come before the buffer is sized, as the count comes straight from the data.
    checkedCount(*this, count, 4);
    std::wstring loaded;
    // On the heap: strings are loaded at every level of a nested object, whose stack is bounded.
    std::vector<unsigned char> chunk(std::min<std::size_t>(std::size_t{count} * 4, kChunkBytes));
    for (std::size_t done = 0; done < count;) {
        // A piece holds at most 16384 characters, so a string of 40000 is read as 16384, 16384 and
        // 7232. A count of 0 skips the loop and gives an empty string.
        const std::size_t n = std::min<std::size_t>(count - done, kChunkBytes / 4);
        read(chunk.data(), 4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            loaded.push_back(
                static_cast<wchar_t>(fromLittleEndian<std::uint32_t>(chunk.data() + 4 * i)));
        }
        done += n;
    }
    // Reached only after every piece has been read, so a truncated string leaves the caller's
    // value unchanged.
    value = std::move(loaded);
    return *this;
}

ccArchive& ccArchive::operator||(std::string& value) {
    if (isStoring()) {
        std::uint32_t count = checkedCount(*this, value.size(), 1);
        *this || count;
        write(value.data(), count);
        return *this;
    }
    std::uint32_t count = 0;
    *this || count;
    checkedCount(*this, count, 1);
    // Read straight into the string, which grows a piece at a time.
    std::string loaded;
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(count - done, kChunkBytes);
        // The string grows by at most one piece beyond the bytes already read, so a false count on
        // a pipe fails before much memory is taken.
        loaded.resize(done + n);
        read(loaded.data() + done, n);
        done += n;
    }
    value = std::move(loaded);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Persistent objects.

ccArchive& ccArchive::operator||(ccPersistent& object) {
    // Counts as a nesting level but enters the object in neither storedIndex nor loaded, so a back
    // reference can only name an object that went through a pointer.
    Operation operation(*this);
    if (isLoading()) {
        object.reInit();
    }
    object.dispatchSerialize(*this);
    return *this;
}

ccArchive& ccArchive::operator||(ccPersistent*& object) {
    if (isStoring()) {
        storeObject(object);
    } else {
        object = loadObject();
    }
    return *this;
}

// Writes null, a back reference or a full record. If A holds two pointers to B, the first writes B
// in full and gives it index 0, the second writes only the tag and index 0, and A itself gets
// index 1 when it is complete.
void ccArchive::storeObject(const ccPersistent* object) {
    Operation operation(*this);
    State& state = *state_;
    unsigned char tag = kTagNull;
    if (object == nullptr) {
        *this || tag;
        return;
    }
    if (const auto found = state.storedIndex.find(object); found != state.storedIndex.end()) {
        tag = kTagBackReference;
        std::uint32_t index = found->second;
        *this || tag || index;
        return;
    }
    // An unfinished object has no index yet, so no back reference could be written for it, and
    // going on would recurse until the depth limit.
    if (state.storing.count(object) != 0) {
        throw ccInvariantFailure(L"ccArchive: an object contains itself and cannot be stored");
    }
    std::string name;
    {
        // The lock covers the lookup alone: dispatchSerialize below may store nested objects,
        // which take the same mutex again.
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // typeid on the dereferenced pointer gives the dynamic type, so a derived object is
        // recorded under its own name and not its base's.
        const auto found = reg.nameOfType.find(std::type_index(typeid(*object)));
        if (found == reg.nameOfType.end()) {
            throw ccInvariantFailure(L"ccArchive: the type " + widen(demangle(typeid(*object))) +
                                     L" is not registered with cc_Instantiator");
        }
        name = found->second;
    }
    // Written only after the name was found, so an unregistered type adds no bytes for this
    // object.
    tag = kTagObject;
    *this || tag || name;
    // dispatchSerialize serves both directions and so is not const; storing does not change the
    // object.
    ccPersistent* writable = const_cast<ccPersistent*>(object);
    state.storing.insert(object);
    writable->dispatchSerialize(*this);
    state.storing.erase(object);
    // Taken after the content, so a nested object is numbered before the one that holds it, as
    // loadObject does by appending after the content.
    const auto index = static_cast<std::uint32_t>(state.storedIndex.size());
    state.storedIndex.emplace(object, index);
}

// The record before an object's content: its tag, then a back reference or its type name. Apart
// from the recursion in loadObject, so that the strings and messages it needs take no stack in
// the frames that nest.
ccArchive::LoadStart ccArchive::loadRecordStart() {
    State& state = *state_;
    unsigned char tag = 0;
    *this || tag;
    switch (tag) {
        case kTagNull:
            return {};
        case kTagBackReference: {
            std::uint32_t index = 0;
            *this || index;
            // The index is tested before it is used; a null slot stands for an object destroyed
            // during this pass.
            if (index >= state.loaded.size() || state.loaded[index] == nullptr) {
                throwFormat(L"a back reference to object " + std::to_wstring(index) +
                            L", which was not loaded before or no longer exists");
            }
            // created is false, so loadObject returns the existing pointer and does not fill or
            // own the object.
            return {state.loaded[index], false};
        }
        case kTagObject:
            break;
        default:
            throwFormat(L"an object record with tag " + std::to_wstring(tag));
    }

    // Reads the same layout as a std::string, but by hand, to apply the smaller cap of 1024 bytes
    // before the name is allocated.
    std::uint32_t length = 0;
    *this || length;
    if (length > kMaxTypeNameBytes) {
        throwFormat(L"a type name of " + std::to_wstring(length) + L" bytes");
    }
    std::string name(length, '\0');
    read(name.data(), length);
    // Asked apart from create, which returns null both for an unknown name and for a factory that
    // made nothing; this way each case gets its own message. Registrations are not removed, so the
    // answer still holds at the next call.
    if (!cc_Instantiator::isRegistered(name)) {
        throwFormat(L"unknown type name \"" + widen(name) + L"\"");
    }
    ccPersistent* created = cc_Instantiator::create(name);
    if (created == nullptr) {
        throwFormat(L"the factory of \"" + widen(name) + L"\" made no object");
    }
    return {created, true};
}

ccPersistent* ccArchive::loadObject() {
    Operation operation(*this);
    const LoadStart start = loadRecordStart();
    if (!start.created) {
        return start.object;
    }
    // Owns the new object until release(), so an exception from its content or from the
    // bookkeeping deletes it. reInit is not called, as the object comes blank from its factory.
    std::unique_ptr<ccPersistent> created(start.object);
    created->dispatchSerialize(*this);
    State& state = *state_;
    // The size before push_back is the slot that the object is about to take.
    state.loadedIndex.emplace(created.get(), static_cast<std::uint32_t>(state.loaded.size()));
    state.loaded.push_back(created.get());
    return created.release();
}

// Tells whether the pair was recorded in the current archive's running pass; outside any
// persistent operation the answer is false.
bool ccArchive::currentHasVisited(const void* object, std::size_t size) {
    const ccArchive* ar = tCurrentArchive;
    return ar != nullptr && ar->state_->visited.count({object, size}) != 0;
}

void ccArchive::currentSetVisited(const void* object, std::size_t size) {
    ccArchive* ar = tCurrentArchive;
    // Outside a persistent operation there is no pass to record in, so the call has no effect.
    if (ar != nullptr) {
        ar->state_->visited.insert({object, size});
    }
}

// Every class level of an object records the address of its own subobject; ccPersistent is the
// first base of each level, so they all share the address of the ccPersistent subobject.
void ccArchive::currentForget(const ccPersistent* object) noexcept {
    // Only the thread's innermost running archive is updated.
    ccArchive* ar = tCurrentArchive;
    if (ar == nullptr) {
        return;
    }
    State& state = *ar->state_;
    const void* address = object;
    auto& visited = state.visited;
    // The bounds run from size 0 to the largest size_t, so every entry with this address goes,
    // whatever its size, and other addresses stay.
    visited.erase(visited.lower_bound({address, 0}),
                  visited.upper_bound({address, std::numeric_limits<std::size_t>::max()}));
    state.storedIndex.erase(object);
    state.storing.erase(object);
    if (const auto found = state.loadedIndex.find(object); found != state.loadedIndex.end()) {
        // The slot is set to null and not erased, so the objects after it keep their indices and a
        // back reference to it raises FormatError.
        state.loaded[found->second] = nullptr;
        state.loadedIndex.erase(found);
    }
}

// ---------------------------------------------------------------------------------------------
// The registry.

cc_Instantiator::cc_Instantiator(const std::type_info& type, Factory make) {
    // A null factory registers nothing, so such a type can be neither stored nor loaded through a
    // pointer.
    if (make == nullptr) {
        return;
    }
    std::string name = demangle(type);
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // A name already present leaves both maps as they are. A second type with the same name
    // therefore gets no entry in nameOfType, and storing it throws.
    if (reg.byName.count(name) != 0) {
        return;
    }
    // Must come before the next line, which moves the name away.
    reg.nameOfType.emplace(std::type_index(type), name);
    reg.byName.emplace(std::move(name), make);
}

std::string cc_Instantiator::typeName(const std::type_info& type) {
    return demangle(type);
}

bool cc_Instantiator::isRegistered(const std::string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.byName.count(name) != 0;
}

ccPersistent* cc_Instantiator::create(const std::string& name) {
    Factory make = nullptr;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        const auto found = reg.byName.find(name);
        if (found == reg.byName.end()) {
            return nullptr;
        }
        make = found->second;
    }
    // Called after the lock is released, so a factory that leads back to the registry does not
    // deadlock.
    return make();
}
