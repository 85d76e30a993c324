/*
 * Checks that ccArchive writes values and object graphs as bytes, reads them back unchanged, and
 * raises exceptions on damaged input or misuse. Primitives and most of the archive_test classes
 * use one exchange routine for both directions: the archive's mode decides whether operator||
 * writes or reads, so the order of operands is the byte layout. The backends run the same exchange
 * over memory, a path and an open stream. Nodes record themselves in gLive, which several tests
 * expect to be empty after complete or failed loads, to show that no node leaked. Small helpers
 * build records by hand.
 */
#include "platform/base/archive.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/exception.h"
#include "platform/base/nm_matrix.h"

// Persistent classes of a small known world: a node with a value, a name and two children, which
// is enough to nest, share and null objects.
namespace archive_test {

// The live nodes. A node owns its children, but a loaded archive may share one child between
// parents, so a child is deleted only while it is still alive.
std::set<const ccPersistent*> gLive;

// Both constructors add the object to gLive and the destructor removes it, so the set tells at
// each moment which nodes exist. A new constructor must do the same, or the leak checks miss its
// nodes.
class Node : public ccPersistent {
  public:
    Node() { gLive.insert(this); }
    Node(double value, std::wstring name) : value(value), name(std::move(name)) {
        gLive.insert(this);
    }
    // A copy would hold the same child pointers as its source, and both would act as owner of
    // them, so copying is ruled out.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() override {
        // Removed before the children are looked at, so a path that leads back to this node finds
        // it gone and does not delete it a second time.
        gLive.erase(this);
        for (Node* child : {left, right}) {
            // The lookup compares addresses and never dereferences child, so a pointer to a node
            // already deleted can be tested. If left and right are the same node, the first turn
            // deletes it and the second finds it missing. Null is never in the set, so it is
            // skipped too.
            if (gLive.count(child) != 0) {
                delete child;
            }
        }
    }

    double value = 0.0;
    std::wstring name;
    Node* left = nullptr;
    Node* right = nullptr;

    // The factory handed to cc_Instantiator: a load by pointer knows just the stored type name and
    // needs a default-made object to fill in.
    static ccPersistent* make() { return new Node(); }

  protected:
    void dispatchSerialize(ccArchive& ar) override {
        // Storing writes this 0, and loading overwrites it with the stored byte, so the check
        // below can fail only on a load. It comes before the fields, so content of another version
        // is refused before it is read. nodeChain builds this layout by hand and must follow each
        // change to it.
        unsigned char version = 0;
        ar || version;
        if (version != 0) {
            throw ccArchive::UnknownVersion("archive_test::Node", 0);
        }
        // The children are exchanged by pointer, so each one runs this method again inside the
        // parent's record: left with all its descendants comes before right, and recursion grows
        // with the depth of the tree.
        ar || value || name || left || right;
    }
};

// Another registered type, to check the typed pointer load.
class Other : public ccPersistent {
  public:
    static ccPersistent* make() { return new Other(); }
};

// Not registered.
class Stranger : public ccPersistent {};

// A class level reached twice in one pass: the visited bookkeeping handles it once.
class Counted : public ccPersistent {
  public:
    double value = 0.0;

  protected:
    void dispatchSerialize(ccArchive& ar) override {
        // The mark is the pair of address and level size. Storing and loading take the same early
        // return, so a level written once is also read once and the two directions stay in step.
        if (haveVisited(this, sizeof(Counted))) {
            return;
        }
        ar || value;
        setVisited(this, sizeof(Counted));
    }
};

class ReachedTwice : public Counted {
  protected:
    // The second call finds the mark set by the first and returns, so the object takes 8 bytes,
    // one double, and not 16.
    void dispatchSerialize(ccArchive& ar) override {
        Counted::dispatchSerialize(ar);
        Counted::dispatchSerialize(ar);
    }
};

// Stores three temporaries, one after another at the same address, within one pass: by reference
// and by pointer. Loading reads them back the same way and keeps their values.
class Temporaries : public ccPersistent {
  public:
    std::vector<double> values;

    static ccPersistent* make() { return new Temporaries(); }

  protected:
    // The two directions have separate code because storing makes its objects from values while
    // loading collects into a new list. The load loops run exactly three times each, so values
    // must hold three numbers when stored; 1, 2, 3 then comes back as 1, 2, 3, 1, 2, 3.
    void dispatchSerialize(ccArchive& ar) override {
        if (ar.isStoring()) {
            for (double v : values) {
                // Declared inside the loop so that it is destroyed at the end of each turn and the
                // next one can take the same address. A visited mark that outlived the object
                // would make the next value be skipped.
                Counted byReference;
                byReference.value = v;
                ar || byReference;
            }
            for (double v : values) {
                Node byPointer(v, L"");
                Node* p = &byPointer;
                ar || p;
            }
            return;
        }
        std::vector<double> loaded;
        for (int i = 0; i < 3; ++i) {
            Counted byReference;
            ar || byReference;
            loaded.push_back(byReference.value);
        }
        for (int i = 0; i < 3; ++i) {
            Node* p = nullptr;
            ar || p;
            // The value is read before the delete, since the loaded node belongs to this loop and
            // is gone one line later.
            loaded.push_back(p->value);
            delete p;
        }
        values = loaded;
    }
};

// Loads an object, destroys it, then loads a back reference to it.
class Forgetful : public ccPersistent {
  public:
    static ccPersistent* make() { return new Forgetful(); }

  protected:
    void dispatchSerialize(ccArchive& ar) override {
        for (int i = 0; i < 2; ++i) {
            Node* p = nullptr;
            // The first turn loads a real node and frees it; the second is meant to meet a back
            // reference. If that load throws, p is still the null of its own turn, so there is
            // nothing to free here.
            ar || p;
            delete p;
        }
    }
};

// Built during static initialisation, before the tests run, so that names can be resolved to
// factories by the time an archive is read. Stranger gets no entry on purpose: tests rely on its
// being unknown.
const cc_Instantiator kNode(typeid(Node), &Node::make);
const cc_Instantiator kTemporaries(typeid(Temporaries), &Temporaries::make);
const cc_Instantiator kForgetful(typeid(Forgetful), &Forgetful::make);
const cc_Instantiator kOther(typeid(Other), &Other::make);

}  // namespace archive_test

namespace {

using archive_test::gLive;
using archive_test::Node;

// Takes the bytes out by shifts, lowest first, so the result is the same on a host of either byte
// order: 0x01020304 gives 04 03 02 01.
std::vector<unsigned char> le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The head of a new object's record: tag 1, the length of the name in 32 bits, then the name
// without a terminator. For "archive_test::Node", 18 characters, that is 1 + 4 + 18 = 23 bytes;
// the object's content follows.
std::vector<unsigned char> nameRecord(const std::string& name) {
    return concat({{1},
                   le32(static_cast<std::uint32_t>(name.size())),
                   std::vector<unsigned char>(name.begin(), name.end())});
}

// Every primitive the archive carries, with values at the edges of their ranges.
struct Primitives {
    bool yes = true;
    bool no = false;
    unsigned char byteLow = 0;
    unsigned char byteHigh = 255;
    std::int32_t int32Min = INT32_MIN;
    std::int32_t int32Max = INT32_MAX;
    std::uint32_t uint32Max = UINT32_MAX;
    // The limits of 32 bits, not of long: the archive refuses a long outside that range, as
    // LongsAreThirtyTwoBitItems checks.
    long longMin = INT32_MIN;
    long longMinusOne = -1;
    unsigned long ulongMax = UINT32_MAX;
    double pi = 3.141592653589793;
    double negativeZero = -0.0;
    double infinity = -std::numeric_limits<double>::infinity();
    double denormal = std::numeric_limits<double>::denorm_min();
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::wstring emptyWide;
    // Besides plain ASCII this has characters of rising code point, U+00E9, U+20AC and U+1F600;
    // the last lies above 0xFFFF and would be lost if characters were cut to 16 bits.
    std::wstring wide = L"poses.size() < 2 \u00e9\u20ac\U0001F600";
    std::string narrow = "ccal/lnsc/xflnsc";

    // Used for both storing and loading. The overloaded operator|| does not short-circuit as the
    // built-in one does, so the operands are exchanged one by one from left to right, even after a
    // false bool.
    void exchange(ccArchive& ar) {
        ar || yes || no;
        ar || byteLow || byteHigh;
        ar || int32Min || int32Max || uint32Max || longMin || longMinusOne || ulongMax;
        ar || pi || negativeZero || infinity || denormal || nan;
        ar || emptyWide || wide || narrow;
    }
};

// Zeroed so that every value must come from the archive.
Primitives blank() {
    // Each field gets a value that differs from its default in Primitives, so a field the load
    // skips shows up in expectSame. That is why 7 is used rather than 0: byteLow is stored as 0
    // and would pass unread.
    Primitives p;
    p.yes = false;
    p.no = true;
    p.byteLow = 7;
    p.byteHigh = 7;
    p.int32Min = p.int32Max = 7;
    p.uint32Max = 7;
    p.longMin = p.longMinusOne = 7;
    p.ulongMax = 7;
    p.pi = p.negativeZero = p.infinity = p.denormal = p.nan = 7.0;
    p.emptyWide = L"x";
    p.wide.clear();
    p.narrow.clear();
    return p;
}

// Copies the object representation, which allows an exact comparison of values that == treats
// specially.
std::uint64_t bitsOf(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

void expectSame(const Primitives& a, const Primitives& b) {
    EXPECT_EQ(a.yes, b.yes);
    EXPECT_EQ(a.no, b.no);
    EXPECT_EQ(a.byteLow, b.byteLow);
    EXPECT_EQ(a.byteHigh, b.byteHigh);
    EXPECT_EQ(a.int32Min, b.int32Min);
    EXPECT_EQ(a.int32Max, b.int32Max);
    EXPECT_EQ(a.uint32Max, b.uint32Max);
    EXPECT_EQ(a.longMin, b.longMin);
    EXPECT_EQ(a.longMinusOne, b.longMinusOne);
    EXPECT_EQ(a.ulongMax, b.ulongMax);
    // Compared as bits because == gives the wrong answer at both ends: a NaN is unequal to itself,
    // and -0.0 equals 0.0, so a lost sign would go unseen.
    for (auto [x, y] : {std::pair{a.pi, b.pi},
                        {a.negativeZero, b.negativeZero},
                        {a.infinity, b.infinity},
                        {a.denormal, b.denormal},
                        {a.nan, b.nan}}) {
        EXPECT_EQ(bitsOf(x), bitsOf(y));
    }
    EXPECT_EQ(a.emptyWide, b.emptyWide);
    EXPECT_EQ(a.wide, b.wide);
    EXPECT_EQ(a.narrow, b.narrow);
}

// The process id keeps test processes that run at the same time from using each other's files. The
// name is appended to a prefix, so one with a slash, such as "missing/none.bin", lands in a
// directory that nobody creates.
std::filesystem::path tempPath(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("ccal_archive_test_") + std::to_string(::getpid()) + "_" + name);
}

// The three kinds of archive: memory, a file opened by path, a stream the caller opened.
struct Backend {
    const char* name;
    // Runs the callback on a storing archive and keeps the result where load of the same backend
    // finds it. The two must be called in that order, and the file backends delete their file
    // after the load.
    std::function<void(const std::function<void(ccArchive&)>&)> store;
    std::function<void(const std::function<void(ccArchive&)>&)> load;
};

std::vector<Backend> backends() {
    // Held by shared_ptr and captured by value because the lambdas are used after this function
    // has returned; both memory lambdas then see the same buffer.
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    const auto path = tempPath("backend.bin");
    return {
        {"memory",
         [bytes](const auto& f) {
             ccArchive ar;
             f(ar);
             *bytes = ar.bytes();
         },
         [bytes](const auto& f) {
             ccArchive ar(*bytes);
             f(ar);
             // Nothing may be left over: a load that reads fewer bytes than the store wrote would
             // otherwise go unnoticed when the values happen to match.
             EXPECT_EQ(ar.remaining(), 0u);
         }},
        {"path",
         [path](const auto& f) {
             ccArchive ar(path, ccArchive::Direction::eStoring);
             f(ar);
             ar.close();
         },
         [path](const auto& f) {
             ccArchive ar(path, ccArchive::Direction::eLoading);
             f(ar);
             EXPECT_EQ(ar.remaining(), 0u);
             std::filesystem::remove(path);
         }},
        {"stream",
         [path](const auto& f) {
             std::FILE* file = std::fopen(path.c_str(), "wb");
             // ASSERT_NE returns from this lambda only. After a failed open the calling test is
             // marked as failed but still goes on to its load and comparisons.
             ASSERT_NE(file, nullptr);
             {
                 // The inner block destroys the archive while the stream is still open. The stream
                 // belongs to the caller, who closes it afterwards, and on storing that close
                 // comes before the load reopens the path.
                 ccArchive ar(file, ccArchive::Direction::eStoring);
                 f(ar);
             }
             std::fclose(file);
         },
         [path](const auto& f) {
             std::FILE* file = std::fopen(path.c_str(), "rb");
             ASSERT_NE(file, nullptr);
             {
                 ccArchive ar(file, ccArchive::Direction::eLoading);
                 f(ar);
                 EXPECT_EQ(ar.remaining(), 0u);
             }
             std::fclose(file);
             std::filesystem::remove(path);
         }},
    };
}

TEST(Archive, EveryPrimitiveRoundTripsThroughEveryBackend) {
    for (const Backend& backend : backends()) {
        SCOPED_TRACE(backend.name);
        Primitives stored;
        backend.store([&](ccArchive& ar) {
            EXPECT_TRUE(ar.isStoring());
            stored.exchange(ar);
        });
        Primitives loaded = blank();
        backend.load([&](ccArchive& ar) {
            EXPECT_TRUE(ar.isLoading());
            loaded.exchange(ar);
        });
        expectSame(stored, loaded);
    }
}

TEST(Archive, PersistentObjectsRoundTripThroughEveryBackend) {
    for (const Backend& backend : backends()) {
        SCOPED_TRACE(backend.name);
        // The root lives on the stack and its children on the heap: the root's destructor frees
        // them at the end of each turn, so the root itself must never be made the child of another
        // node.
        Node tree(1.5, L"root");
        tree.left = new Node(-2.0, L"left \u00e9");
        tree.left->right = new Node(3.0, L"");
        backend.store([&](ccArchive& ar) {
            Node* root = &tree;
            ar || root;
        });
        Node* loaded = nullptr;
        backend.load([&](ccArchive& ar) { ar || loaded; });
        ASSERT_NE(loaded, nullptr);
        // Takes ownership before the remaining checks, since a failing ASSERT returns from the
        // test and the loaded tree must be freed on that path too.
        std::unique_ptr<Node> owner(loaded);
        EXPECT_EQ(loaded->value, 1.5);
        EXPECT_EQ(loaded->name, L"root");
        ASSERT_NE(loaded->left, nullptr);
        EXPECT_EQ(loaded->right, nullptr);
        EXPECT_EQ(loaded->left->name, L"left \u00e9");
        ASSERT_NE(loaded->left->right, nullptr);
        EXPECT_EQ(loaded->left->right->value, 3.0);
        EXPECT_EQ(loaded->left->left, nullptr);
    }
    EXPECT_TRUE(gLive.empty());
}

TEST(Archive, GeometryRoundTripsThroughEveryBackend) {
    const ccVector<2> v2(1.25, -3.5);
    const ccVector<3> v3(-0.0, 1e300, 7.0);
    const cc1Xform line(2.5, -4.0);
    const ccXform<3> pose(ccMatrix<3>(0.0, -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0),
                          ccVector<3>(10.0, -20.0, 30.5));
    for (const Backend& backend : backends()) {
        SCOPED_TRACE(backend.name);
        backend.store([&](ccArchive& ar) {
            // operator|| may also write to its operand, so the constants are copied into locals
            // that can be modified.
            ccVector<2> a = v2;
            ccVector<3> b = v3;
            cc1Xform c = line;
            ccXform<3> d = pose;
            ar || a || b || c || d;
        });
        ccVector<2> a;
        ccVector<3> b;
        cc1Xform c;
        ccXform<3> d;
        backend.load([&](ccArchive& ar) { ar || a || b || c || d; });
        EXPECT_EQ(a, v2);
        EXPECT_EQ(b, v3);
        EXPECT_EQ(c, line);
        EXPECT_EQ(d, pose);
    }
}

TEST(Archive, GeometryLayoutAndPartialLoads) {
    // ccXform<3>: the matrix row by row, then the translation; cc1Xform: scale, then offset.
    ccArchive ar;
    ccXform<3> pose(ccMatrix<3>(1, 2, 3, 4, 5, 6, 7, 8, 9), ccVector<3>(10, 11, 12));
    cc1Xform line(13, 14);
    ar || pose || line;
    ccArchive doubles(ar.bytes());
    // Reads the same bytes as bare doubles. The numbers 1 to 9 are the matrix, 10 to 12 the
    // translation, 13 the scale and 14 the offset, so a swapped pair shows up as a wrong value at
    // its place.
    for (double expected = 1; expected <= 14; ++expected) {
        double d = 0;
        doubles || d;
        EXPECT_EQ(d, expected);
    }

    // A value cut short is not assigned.
    std::vector<unsigned char> cut = ar.bytes();
    // Keeps 11 of the 12 doubles of the pose, so the matrix is complete and just the last
    // translation component is missing. The target must still equal a default pose, with no part
    // of it filled in.
    cut.resize(8 * 11);
    ccArchive truncated(cut);
    ccXform<3> target;
    EXPECT_THROW(truncated || target, ccArchive::FormatError);
    EXPECT_EQ(target, ccXform<3>());
}

// The documented little-endian layout, byte for byte.
TEST(Archive, LayoutIsLittleEndianAndFixed) {
    ccArchive ar;
    bool flag = true;
    unsigned char byte = 0xAB;
    std::uint32_t u = 0x01020304u;
    std::int32_t minusTwo = -2;
    double one = 1.0;
    std::wstring text = L"A\u20ac";
    // The items follow each other without padding: 1 + 1 + 4 + 4 + 8 bytes, then 4 for the string
    // length and 4 for each of its two characters, 30 in all.
    ar || flag || byte || u || minusTwo || one || text;
    const std::vector<unsigned char> expected = {
        0x01,                                            // bool
        0xAB,                                            // unsigned char
        0x04, 0x03, 0x02, 0x01,                          // uint32_t
        0xFE, 0xFF, 0xFF, 0xFF,                          // int32_t -2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
        0x02, 0x00, 0x00, 0x00,                          // two characters
        0x41, 0x00, 0x00, 0x00, 0xAC, 0x20, 0x00, 0x00,  // 'A', U+20AC
    };
    EXPECT_EQ(ar.bytes(), expected);
    EXPECT_EQ(ar.position(), expected.size());

    // A pointer record: tag 1, the type name, then the content.
    ccArchive objects;
    Node node(0.0, L"");
    ccPersistent* p = &node;
    ccPersistent* none = nullptr;
    objects || none || p;
    const std::string name = "archive_test::Node";
    // Guards the indexing and the iterator range below. The 6 is one byte for the null record, one
    // for the tag and four for the length, so the name begins at offset 6.
    ASSERT_GE(objects.bytes().size(), 6 + name.size());
    EXPECT_EQ(objects.bytes()[0], 0);  // null
    EXPECT_EQ(objects.bytes()[1], 1);  // a new object
    // Looks at the lowest length byte alone, which is enough for a name of 18 characters.
    EXPECT_EQ(objects.bytes()[2], name.size());
    EXPECT_EQ(std::string(objects.bytes().begin() + 6, objects.bytes().begin() + 6 + name.size()),
              name);
}

TEST(Archive, LongsAreThirtyTwoBitItems) {
    // The sums are done in long, which must be wider than 32 bits here, so 2147483648 and
    // -2147483649 are ordinary values and not overflows.
    for (long outOfRange : {long{INT32_MAX} + 1, long{INT32_MIN} - 1}) {
        ccArchive ar;
        EXPECT_THROW(ar || outOfRange, ccArchive::FormatError);
    }
    unsigned long tooBig = 0x100000000ul;
    ccArchive ar;
    EXPECT_THROW(ar || tooBig, ccArchive::FormatError);
    // A stored 0xFFFFFFFF loads as the unsigned 32-bit value, and as -1 into a long.
    ccArchive stored;
    std::uint32_t all = UINT32_MAX;
    stored || all || all;
    ccArchive loading(stored.bytes());
    unsigned long asUnsigned = 0;
    long asSigned = 0;
    loading || asUnsigned || asSigned;
    EXPECT_EQ(asUnsigned, 0xFFFFFFFFul);
    EXPECT_EQ(asSigned, -1);
}

TEST(Archive, SharedObjectsLoadShared) {
    {
        Node root(0.0, L"root");
        Node* shared = new Node(4.0, L"shared");
        root.left = shared;
        root.right = shared;
        ccArchive ar;
        Node* p = &root;
        ar || p;
        ccArchive loading(ar.bytes());
        Node* loaded = nullptr;
        loading || loaded;
        std::unique_ptr<Node> owner(loaded);
        ASSERT_NE(loaded->left, nullptr);
        // Compares the addresses, not the contents: two equal copies would pass a check of names
        // and values but fail this one.
        EXPECT_EQ(loaded->left, loaded->right);
        EXPECT_EQ(loaded->left->name, L"shared");
        EXPECT_EQ(loading.remaining(), 0u);
    }
    EXPECT_TRUE(gLive.empty());
}

TEST(Archive, EachTopLevelOperationStartsAFreshPass) {
    // Exchanged by reference, an object writes its content with no tag or type name, so the sizes
    // below count nothing but doubles.
    archive_test::ReachedTwice object;
    object.value = 2.5;
    ccArchive ar;
    ar || object;  // the class level reached twice writes once
    EXPECT_EQ(ar.bytes().size(), 8u);
    ar || object;  // a new top-level operation writes it again
    EXPECT_EQ(ar.bytes().size(), 16u);

    ccArchive loading(ar.bytes());
    archive_test::ReachedTwice first, second;
    loading || first;
    // loadSimple counts as a top-level operation of its own and takes the second 8 bytes.
    second.loadSimple(loading);
    EXPECT_EQ(first.value, 2.5);
    EXPECT_EQ(second.value, 2.5);
    EXPECT_EQ(loading.remaining(), 0u);

    // Outside an archive operation nothing is ever visited.
    ccPersistent::setVisited(&object, sizeof object);
    EXPECT_FALSE(ccPersistent::haveVisited(&object, sizeof object));
}

// An object destroyed during a pass is forgotten: a new object at its address is stored in full,
// and a back reference to a destroyed object is refused instead of handing out a dangling pointer.
TEST(Archive, ObjectsDestroyedDuringAPassAreForgotten) {
    archive_test::Temporaries stored;
    stored.values = {1.0, 2.0, 3.0};
    ccArchive ar;
    ccPersistent* p = &stored;
    ar || p;
    ccArchive loading(ar.bytes());
    archive_test::Temporaries* loaded = nullptr;
    loading || loaded;
    std::unique_ptr<archive_test::Temporaries> owner(loaded);
    const std::vector<double> expected = {1.0, 2.0, 3.0, 1.0, 2.0, 3.0};
    EXPECT_EQ(loaded->values, expected);
    EXPECT_EQ(loading.remaining(), 0u);

    Node node(5.0, L"");
    ccArchive child;
    Node* q = &node;
    child || q;
    // A Forgetful record whose content is the full record of a node, followed by tag 2 and a
    // 32-bit index of 0, a back reference. Forgetful has deleted the loaded node by the time it
    // reaches that reference.
    const std::vector<unsigned char> hostile =
        concat({nameRecord("archive_test::Forgetful"), child.bytes(), {2, 0, 0, 0, 0}});
    ccArchive forgetful(hostile);
    ccPersistent* none = nullptr;
    EXPECT_THROW(forgetful || none, ccArchive::FormatError);
    // The one live node is the local used to make the bytes; the copy loaded from them is gone.
    // Forgetful does not enter itself in gLive, so it is not counted.
    EXPECT_EQ(gLive.size(), 1u);  // node
}

TEST(Archive, TypedLoadChecksTheStoredType) {
    archive_test::Other other;
    ccArchive ar;
    ccPersistent* p = &other;
    ar || p;
    ccArchive loading(ar.bytes());
    // A marker that is compared but never dereferenced. Starting from null would not tell an
    // untouched pointer from one that the failed load had reset.
    Node* wrong = reinterpret_cast<Node*>(0x1);
    EXPECT_THROW(loading || wrong, ccArchive::FormatError);
    EXPECT_EQ(wrong, reinterpret_cast<Node*>(0x1));  // untouched
}

TEST(Archive, StoringWhatCannotBeLoadedIsRefused) {
    archive_test::Stranger stranger;
    ccPersistent* p = &stranger;
    ccArchive ar;
    EXPECT_THROW(ar || p, ccInvariantFailure);

    Node loop(0.0, L"loop");
    // The node is reached again while its own record is still being written, which the store
    // refuses. The link is cut after the check so that the node is destroyed without a cycle.
    loop.left = &loop;
    Node* q = &loop;
    ccArchive cyclic;
    EXPECT_THROW(cyclic || q, ccInvariantFailure);
    loop.left = nullptr;
}

TEST(Archive, StableTypeNamesAreQualifiedClassNames) {
    EXPECT_EQ(cc_Instantiator::typeName(typeid(Node)), "archive_test::Node");
    EXPECT_EQ(cc_Instantiator::typeName(typeid(ccMathError::Singular)), "ccMathError::Singular");
    EXPECT_EQ(cc_Instantiator::typeName(typeid(ccArchive::UnknownVersion)),
              "ccArchive::UnknownVersion");
    EXPECT_TRUE(cc_Instantiator::isRegistered("archive_test::Node"));
    EXPECT_FALSE(cc_Instantiator::isRegistered("archive_test::Stranger"));
    EXPECT_EQ(cc_Instantiator::create("archive_test::Stranger"), nullptr);
    // Registering again is harmless.
    const cc_Instantiator again(typeid(Node), &Node::make);
    std::unique_ptr<ccPersistent> made(cc_Instantiator::create("archive_test::Node"));
    EXPECT_NE(dynamic_cast<Node*>(made.get()), nullptr);
}

// The platform's own exceptions are registered: stored by pointer they come back as their class
// with their message, and rethrow as it.
TEST(Archive, PlatformExceptionsRoundTripAsTheirClass) {
    const std::vector<std::function<ccException*()>> makers = {
        [] { return new ccInvariantFailure(L"invariant"); },
        [] { return new ccUnknownError(L"ccUnknownError: Internal error code: 0x80000584"); },
        [] { return new ccOperationCancelled(); },
        [] { return new ccMathError::Singular(L"singular \u00e9"); },
        [] { return new ccPlatePoseFailure(L"pose"); },
        [] { return new ccNMMatrix::unstableErr(L"unstable"); },
        [] { return new ccArchive::FormatError(L"format"); },
        [] { return new ccArchive::IOError(L"io"); },
        [] { return new ccArchive::UnknownVersion("ccal/lnsc/lnsccal3", 306); },
    };
    for (const auto& maker : makers) {
        std::unique_ptr<ccException> original(maker());
        // typeid evaluates an operand of polymorphic type and yields its dynamic class. A plain
        // reference gives it that object without a smart pointer call inside the operand.
        const ccException& originalRef = *original;
        SCOPED_TRACE(cc_Instantiator::typeName(typeid(originalRef)));
        ccArchive ar;
        ccPersistent* p = original.get();
        ar || p;
        ccArchive loading(ar.bytes());
        ccPersistent* loaded = nullptr;
        loading || loaded;
        ASSERT_NE(loaded, nullptr);
        auto* e = dynamic_cast<ccException*>(loaded);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(typeid(*e), typeid(originalRef));
        EXPECT_EQ(e->errorNumber(), original->errorNumber());
        EXPECT_STREQ(e->what(), original->what());
        try {
            e->suicideAndRethrow();
            ADD_FAILURE() << "no exception";
        } catch (const ccException& thrown) {
            // Caught by reference, the thrown object keeps its dynamic type; a catch by value
            // would slice it to ccException and this comparison would fail.
            EXPECT_EQ(typeid(thrown), typeid(originalRef));
            EXPECT_STREQ(thrown.what(), original->what());
        }
    }
}

TEST(Archive, UnknownVersionCarriesNameAndNumber) {
    const ccArchive::UnknownVersion bySource("ccal/lnsc/xflnsc", 34);
    EXPECT_EQ(bySource.name(), "ccal/lnsc/xflnsc");
    EXPECT_EQ(bySource.number(), 34);
    EXPECT_EQ(bySource.message(), L"ccArchive::UnknownVersion: ccal/lnsc/xflnsc 34");
    EXPECT_EQ(bySource.errorNumber(), ccArchiveUnknownVersionNumber);

    ccArchive ar;
    ccPersistent* p = const_cast<ccArchive::UnknownVersion*>(&bySource);
    ar || p;
    ccArchive loading(ar.bytes());
    ccArchive::UnknownVersion* loaded = nullptr;
    loading || loaded;
    std::unique_ptr<ccArchive::UnknownVersion> owner(loaded);
    EXPECT_EQ(loaded->name(), "ccal/lnsc/xflnsc");
    EXPECT_EQ(loaded->number(), 34);
    EXPECT_EQ(loaded->message(), bySource.message());

    // A class level with an unknown version byte names itself.
    std::vector<unsigned char> bytes = ar.bytes();
    // Skips the tag, the length and the 25 characters of the name: offset 30 is the first content
    // byte, which holds the version. Setting it to 1 leaves the rest of the record intact.
    const std::size_t payload = 1 + 4 + std::strlen("ccArchive::UnknownVersion");
    bytes[payload] = 1;
    ccArchive patched(bytes);
    ccPersistent* none = nullptr;
    try {
        patched || none;
        FAIL() << "no exception";
    } catch (const ccArchive::UnknownVersion& e) {
        EXPECT_EQ(e.name(), "ccArchive::UnknownVersion");
        // The exception carries 0 and not the 1 found in the bytes, just as Node passes 0 when it
        // refuses a version.
        EXPECT_EQ(e.number(), 0);
    }
    EXPECT_EQ(none, nullptr);
}

// A valid archive with nested objects, strings and a back reference.
std::vector<unsigned char> validArchive() {
    // The stored order is node, error, then string, and loadValidArchive must read in the same
    // order. The string comes last, so an archive cut at any point is missing something that the
    // loader asks for.
    Node root(1.0, L"root");
    root.left = new Node(2.0, L"a longer name \u00e9\u00e9");
    root.left->left = new Node(3.0, L"leaf");
    root.right = new Node(4.0, L"right");
    ccArchive ar;
    Node* p = &root;
    ccMathError::Singular error(L"message");
    ccPersistent* e = &error;
    std::string narrow = "tail";
    ar || p || e || narrow;
    return ar.bytes();
}

void loadValidArchive(ccArchive& ar) {
    Node* node = nullptr;
    ccPersistent* error = nullptr;
    std::string narrow;
    ar || node;
    // Each object gets an owner before the next read, because any later read may throw. If the
    // read of the node itself throws, the caller's pointer cannot be used to free a partial tree,
    // so that cleanup falls to the load.
    std::unique_ptr<Node> nodeOwner(node);
    ar || error;
    std::unique_ptr<ccPersistent> errorOwner(error);
    ar || narrow;
}

TEST(Archive, EveryTruncationRaisesAndLeaksNothing) {
    const std::vector<unsigned char> bytes = validArchive();
    {
        ccArchive whole(bytes);
        EXPECT_NO_THROW(loadValidArchive(whole));
    }
    // Tries each proper prefix, from the empty one to one byte short. The position check makes
    // sure that a failed read never moves past the n bytes given.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ccArchive truncated(bytes.data(), n);
        EXPECT_THROW(loadValidArchive(truncated), ccArchive::FormatError) << n << " bytes";
        EXPECT_LE(truncated.position(), n);
    }
    EXPECT_TRUE(gLive.empty());
}

// Every byte replaced by a few hostile values: the load succeeds or raises a ccException, and
// never crashes or leaks.
TEST(Archive, CorruptedBytesNeverCrash) {
    const std::vector<unsigned char> bytes = validArchive();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (unsigned char value : {0x00, 0x01, 0x02, 0x7F, 0xFF}) {
            std::vector<unsigned char> corrupted = bytes;
            corrupted[i] = value;
            ccArchive ar(corrupted);
            // Both outcomes are accepted, since a changed byte may still form a valid archive, or
            // equal the old one. An exception of another type would leave the loop and fail the
            // test.
            try {
                loadValidArchive(ar);
            } catch (const ccException&) {
            }
        }
    }
    EXPECT_TRUE(gLive.empty());
}

TEST(Archive, HostileRecordsRaiseFormatErrors) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::function<void(ccArchive&)> load;
        // Wide because it is searched for in message(), which returns a wide string. It ties each
        // case to its own cause, so a FormatError raised for another reason does not pass.
        const wchar_t* messagePart;
    };
    const auto loadPointer = [](ccArchive& ar) {
        ccPersistent* p = nullptr;
        ar || p;
        delete p;
    };
    const auto loadWide = [](ccArchive& ar) {
        std::wstring s;
        ar || s;
    };
    const auto loadNarrow = [](ccArchive& ar) {
        std::string s;
        ar || s;
    };
    const auto loadBool = [](ccArchive& ar) {
        bool b = false;
        ar || b;
    };
    // The lengths claim more than the bytes that follow: a wide string of 3 characters needs 12
    // bytes and has 4, and the huge ones reach 0xFFFFFFFF. An inner list such as {7} is a vector
    // of one byte with that value.
    const std::vector<Case> cases = {
        {"unknown type name", nameRecord("ccNoSuchClass"), loadPointer, L"ccNoSuchClass"},
        {"huge type name", concat({{1}, le32(0xFFFFFFFFu), {'c', 'c'}}), loadPointer, L"type name"},
        {"bad tag", {7}, loadPointer, L"tag 7"},
        {"back reference to nothing", concat({{2}, le32(0)}), loadPointer, L"back reference"},
        {"huge wide string", concat({le32(0xFFFFFFFFu), {'a', 0, 0, 0}}), loadWide, L"exceeds"},
        {"wide string past the end", concat({le32(3), {'a', 0, 0, 0}}), loadWide, L"exceeds"},
        {"huge narrow string", concat({le32(0x7FFFFFFFu), {'a'}}), loadNarrow, L"exceeds"},
        {"bool of 2", {2}, loadBool, L"bool"},
        {"nothing at all", {}, loadBool, L"truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ccArchive ar(c.bytes);
        try {
            c.load(ar);
            ADD_FAILURE() << "no exception";
        } catch (const ccArchive::FormatError& e) {
            EXPECT_NE(e.message().find(c.messagePart), std::wstring::npos) << e.what();
            EXPECT_EQ(e.errorNumber(), ccArchiveFormatErrorNumber);
        }
    }
}

// A stream whose size cannot be known (a pipe): lengths are checked as the bytes arrive.
TEST(Archive, UnsizedStreamsAreCheckedAsTheyAreRead) {
    const auto throughPipe = [](const std::vector<unsigned char>& bytes,
                                const std::function<void(ccArchive&)>& load) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Everything is written before anyone reads, so the bytes must fit in the pipe's buffer; a
        // larger input would block here for good. Closing the write end next is what lets the
        // reader see the end of the data.
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        std::FILE* in = ::fdopen(fds[0], "rb");
        ASSERT_NE(in, nullptr);
        {
            ccArchive ar(in, ccArchive::Direction::eLoading);
            // The largest value stands for an unknown size, so a length cannot be checked against
            // it up front and the end of the data must be noticed while reading.
            EXPECT_EQ(ar.remaining(), UINT64_MAX);
            load(ar);
        }
        std::fclose(in);
    };
    throughPipe(validArchive(), [](ccArchive& ar) { EXPECT_NO_THROW(loadValidArchive(ar)); });
    // Claims 16777215 characters, about 64 MiB at four bytes each, and supplies one.
    const std::vector<unsigned char> hostile = concat({le32(0x00FFFFFFu), {'a', 0, 0, 0}});
    throughPipe(hostile, [](ccArchive& ar) {
        std::wstring s;
        EXPECT_THROW(ar || s, ccArchive::FormatError);
    });
}

TEST(Archive, MisuseAndIOFailuresRaise) {
    EXPECT_THROW(ccArchive(static_cast<std::FILE*>(nullptr), ccArchive::Direction::eLoading),
                 ccArchive::IOError);
    // The directory part does not exist, so the open fails whatever the rights of the user running
    // the test.
    EXPECT_THROW(ccArchive(tempPath("missing/none.bin"), ccArchive::Direction::eLoading),
                 ccArchive::IOError);

    const auto path = tempPath("misuse.bin");
    {
        ccArchive file(path, ccArchive::Direction::eStoring);
        // bytes() belongs to archives in memory; one that stores to a file refuses it.
        EXPECT_THROW(file.bytes(), ccInvariantFailure);
        file.close();
        double d = 1.0;
        EXPECT_THROW(file || d, ccArchive::IOError);
    }
    std::filesystem::remove(path);

    ccArchive storing;
    Node node;
    EXPECT_THROW(node.loadSimple(storing), ccInvariantFailure);

    ccArchive loading(std::vector<unsigned char>(16));
    // Two items of 8 bytes exactly fill the 16 available, and three would need 24. The pair tests
    // both sides of the limit.
    EXPECT_NO_THROW(loading.checkLoadable(2, 8));
    EXPECT_THROW(loading.checkLoadable(3, 8), ccArchive::FormatError);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested test keeps __has_feature out of sight of compilers that lack it: joined to the
// defined() check by && on one line, it would be a syntax error there.
#define CCAL_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(CCAL_TEST_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A chain of nodes, each the left child of the one before: `depth` nested objects, the innermost
// with two null children.
std::vector<unsigned char> nodeChain(int depth) {
    std::vector<unsigned char> bytes;
    // One node up to its children: 23 bytes of name record, the version 0, eight zero bytes for
    // the value 0.0 and a zero name length, 36 in all. The left child comes next in the layout, so
    // repeating these bytes nests the nodes.
    const std::vector<unsigned char> node =
        concat({nameRecord("archive_test::Node"), {0}, std::vector<unsigned char>(8, 0), le32(0)});
    for (int i = 0; i < depth; ++i) {
        bytes.insert(bytes.end(), node.begin(), node.end());
    }
    // The innermost node has two null children and each of the others a null right child: 2 +
    // (depth - 1) zero tags. A depth of 3 gives 3 * 36 + 4 = 112 bytes.
    bytes.insert(bytes.end(), static_cast<std::size_t>(depth) + 1, 0);  // the null children
    return bytes;
}

// Runs fn on a new thread whose stack is `bytes` large, and waits for it.
void runOnStack(std::size_t bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    // The thread receives a single void pointer, so the job is copied to the heap and the
    // trampoline takes ownership of it. The trampoline captures nothing, which is what lets it
    // convert to a plain function pointer.
    auto* job = new std::function<void()>(fn);
    const auto trampoline = [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
        (*owned)();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, job), 0);
    // Waiting here also keeps gLive, which has no lock, from being used by two threads at once.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Objects nested deeper than the archive allows raise instead of exhausting the stack, and the
// deepest nesting allowed loads on a thread with a 128 KiB stack.
TEST(Archive, DeepNestingIsBoundedAndFitsASmallStack) {
    // The chain adds one level for the innermost null child.
    const int deepest = ccArchive::kMaxNestingDepth - 1;
    // One node more than the deepest chain allowed is the exact edge of the limit. After each
    // refusal the nodes already made must have been freed.
    for (const int depth : {deepest + 1, 2000}) {
        ccArchive ar(nodeChain(depth));
        Node* loaded = nullptr;
        EXPECT_THROW(ar || loaded, ccArchive::FormatError) << depth;
        EXPECT_TRUE(gLive.empty());
    }
    // AddressSanitizer pads every frame; the 128 KiB bound is the plain build's.
    const std::size_t stack = kAddressSanitizer ? 1024 * 1024 : 128 * 1024;
    runOnStack(stack, [deepest] {
        ccArchive ar(nodeChain(deepest));
        Node* loaded = nullptr;
        ar || loaded;
        int depth = 0;
        // Follows the links in a loop, so counting needs no stack of its own.
        for (const Node* n = loaded; n != nullptr; n = n->left) {
            ++depth;
        }
        EXPECT_EQ(depth, deepest);
        // Runs on the small stack as well: Node's destructor deletes the left child from within,
        // so freeing the chain recurses once for each level and has to fit just as the load does.
        delete loaded;
    });
    EXPECT_TRUE(gLive.empty());
}

}  // namespace
