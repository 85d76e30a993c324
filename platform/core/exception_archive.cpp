// Placeholder until the archive lands: the archive members of the platform's exceptions.
#include "platform/core/exception.h"
#include "platform/core/nm_matrix.h"

void ccPersistent::dispatchSerialize(ccArchive&) {}
void ccPersistent::reInit() {}
void ccPersistent::loadSimple(ccArchive& ar) { dispatchSerialize(ar); }
ccPersistent::~ccPersistent() = default;
// Answers false for every address, and setVisited records nothing, so an object reached twice
// counts as new both times.
bool ccPersistent::haveVisited(const void*, std::size_t) { return false; }
void ccPersistent::setVisited(const void*, std::size_t) {}
void ccExceptionWithString::dispatchSerialize(ccArchive&) {}

// make() hands the caller ownership of an object created with new; Class must declare both members
// and be constructible without arguments.
#define CC_STUB(Class)                                      \
    void Class::dispatchSerialize(ccArchive&) {}            \
    ccPersistent* Class::make() { return new Class(); }
CC_STUB(ccInvariantFailure)
CC_STUB(ccUnknownError)
CC_STUB(ccOperationCancelled)
CC_STUB(ccMathError::Singular)
CC_STUB(ccPlatePoseFailure)
CC_STUB(ccNMMatrix::unstableErr)
