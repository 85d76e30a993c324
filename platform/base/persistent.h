#pragma once

#include <cstddef>

#include "platform/base/export.h"

class ccArchive;

// Base of every object that can be written to and read from a ccArchive and re-created by its
// type name when an archive is loaded (cc_Instantiator, platform/base/archive.h).
//
// A class stores and loads itself in dispatchSerialize: the same operator|| calls write when the
// archive is storing and read when it is loading. Each class level writes its own one-byte
// version first and throws ccArchive::UnknownVersion for a version it does not know.
//
// haveVisited/setVisited keep the objects already handled by the archive operation that is
// running on this thread (the current top-level store or load, see ccArchive), keyed by address
// and size, so that a class level reached twice in one pass is handled once. The set is cleared
// when a top-level operation starts, and an object's entries are dropped when it is destroyed (a
// new object at the same address is a different object). Every class level passes its own this,
// which is the address of the ccPersistent subobject as long as ccPersistent is the first base of
// each level. Outside an archive operation nothing is ever visited and setVisited does nothing.
class CC_PLATFORM_API ccPersistent {
  public:
    ccPersistent() = default;
    ccPersistent(const ccPersistent&) = default;
    ccPersistent(ccPersistent&&) = default;
    ccPersistent& operator=(const ccPersistent&) = default;
    ccPersistent& operator=(ccPersistent&&) = default;
    virtual ~ccPersistent();

  protected:
    // Stores or loads this object's content. The default has no content.
    virtual void dispatchSerialize(ccArchive& ar);

  public:
    // Returns the object to its blank state before an archive fills it. The default does nothing.
    virtual void reInit();
    // Loads the object's content from ar, as `ar || *this` does: reInit, then dispatchSerialize,
    // as one top-level operation unless one is already running. Throws ccInvariantFailure when ar
    // is storing.
    virtual void loadSimple(ccArchive& ar);

    static bool haveVisited(const void* object, std::size_t size);
    static void setVisited(const void* object, std::size_t size);

    friend class ccArchive;
};
