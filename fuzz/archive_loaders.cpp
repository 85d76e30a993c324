// Fuzzes every archive loader: each persistable class by value and by pointer (and the generic
// pointer, which creates whatever registered type the data name). A load either succeeds or
// throws a library exception; what loaded must store, and load again to the same bytes (the
// first load is a fixed point of the round trip).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ccal/ccal.h"
#include "fuzz_input.h"
#include "platform/base/archive.h"
#include "platform/base/persistent.h"
#include "platform/core/calib2.h"
#include "platform/core/xform_base.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Loads a T by value from the bytes, stores it, loads that and stores again: the two stores agree.
template <class T>
void byValue(const Bytes& bytes) {
    T value;
    ccArchive in(bytes);
    in || value;
    ccArchive once;
    once || value;
    T again;
    ccArchive back(once.bytes());
    back || again;
    ccArchive twice;
    twice || again;
    if (once.bytes() != twice.bytes()) {
        ccfuzz::violation("a loaded value does not store and load back to the same bytes");
    }
}

// The same through a pointer of type T* (T = ccPersistent: any registered class).
template <class T>
void byPointer(const Bytes& bytes) {
    T* raw = nullptr;
    ccArchive in(bytes);
    in || raw;
    const std::unique_ptr<ccPersistent> loaded(raw);
    ccArchive once;
    once || raw;
    T* rawAgain = nullptr;
    ccArchive back(once.bytes());
    back || rawAgain;
    const std::unique_ptr<ccPersistent> again(rawAgain);
    ccArchive twice;
    twice || rawAgain;
    if (once.bytes() != twice.bytes()) {
        ccfuzz::violation("a loaded object does not store and load back to the same bytes");
    }
}

const std::vector<std::function<void(const Bytes&)>>& loaders() {
    static const std::vector<std::function<void(const Bytes&)>> all = {
        byValue<cc2XformCalib2>,
        byValue<cc2XformLineScan>,
        byValue<ccCalibrateTelecentricCameraParams>,
        byValue<ccCalibrateLineScanCameraParams>,
        byValue<ccInvariantFailure>,
        byValue<ccArchive::UnknownVersion>,
        byPointer<ccPersistent>,
        byPointer<cc2XformBase>,
        byPointer<cc2XformCalib2>,
        byPointer<cc2XformLineScan>,
        byPointer<cc2XformComposite>,
        byPointer<ccException>,
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const Bytes bytes(data + 1, data + size);
    try {
        loaders()[data[0] % loaders().size()](bytes);
    } catch (const ccException&) {
        // Malformed data is refused with the archive's (or a class's) exception.
    }
    return 0;
}
