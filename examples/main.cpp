// A tiny application of ccal, built against the installed package. Besides printing the version
// it checks what an application relies on when it loads the shared library: the error classes
// registered at load time re-create themselves from an archive, and the status converter
// registered at load time turns a line-scan kernel status into the library's exception.
#include <cstdint>
#include <cstdio>
#include <string>

#include <ccal/ccal.h>
#include <platform/base/archive.h>

namespace {

bool errorRoundTrips() {
    cc_MulticameraCalibrationDefs::BadParams original(L"poses.size() < 2");
    ccArchive storing;
    ccPersistent* stored = &original;
    storing || stored;

    ccArchive loading(storing.bytes());
    ccPersistent* loaded = nullptr;
    loading || loaded;
    auto* error = dynamic_cast<cc_MulticameraCalibrationDefs::Errors*>(loaded);
    if (error == nullptr) {
        delete loaded;
        return false;
    }
    try {
        error->suicideAndRethrow();
    } catch (const cc_MulticameraCalibrationDefs::BadParams& e) {
        std::printf("archived error: %s (0x%08lX)\n", e.what(), e.errorNumber());
        return e.message() == original.message() && e.errorNumber() == 0x1000AE80;
    } catch (...) {
    }
    return false;
}

bool statusConverts() {
    try {
        cfThrowExceptionOnFailure(static_cast<std::int32_t>(0x80001001u));
    } catch (const ccCalibrateLineScanCameraDefs::InsufficientPoints& e) {
        std::printf("converted status: %s\n", e.what());
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

int main() {
    std::printf("ccal %s\n", cfCcalVersion());
    try {
        if (!errorRoundTrips() || !statusConverts()) {
            std::fprintf(stderr, "load-time registrations are missing\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected failure: %s\n", e.what());
        return 1;
    }
    return 0;
}
