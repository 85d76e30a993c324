/*
 * Gives objects default empty content and ties them to the archive operation running on their
 * thread, whose visited set the destructor and the static calls reach through ccArchive.
 */
#include "platform/base/persistent.h"

#include "platform/base/archive.h"
#include "platform/base/exception.h"

ccPersistent::~ccPersistent() {
    ccArchive::currentForget(this);
}

void ccPersistent::dispatchSerialize(ccArchive&) {}

void ccPersistent::reInit() {}

void ccPersistent::loadSimple(ccArchive& ar) {
    // On a storing archive the call below would write the object instead of filling it.
    if (!ar.isLoading()) {
        throw ccInvariantFailure(L"ccPersistent::loadSimple: the archive is storing");
    }
    ar || *this;
}

bool ccPersistent::haveVisited(const void* object, std::size_t size) {
    return ccArchive::currentHasVisited(object, size);
}

void ccPersistent::setVisited(const void* object, std::size_t size) {
    ccArchive::currentSetVisited(object, size);
}
