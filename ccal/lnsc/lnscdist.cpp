/*
 * Archives the lens record through a local copy, with scale and offset travelling together as one
 * cc1Xform. When loading, the caller's lens is replaced only after the kernel has accepted the
 * block.
 */
#include "ccal/lnsc/lnscdist.h"

#include "platform/base/exception.h"
#include "platform/base/linear_xform.h"

void cfArchiveLineScanDistortion(ccArchive& ar,
                                 clnsc_physicalAtZEquals1FromLineScanImageParams& lens) {
    unsigned char version = 0;
    ar || version;
    if (version != 0) {
        throw ccArchive::UnknownVersion("ccal/lnsc/lnscdist", 96);
    }
    clnsc_physicalAtZEquals1FromLineScanImageParams block{};
    cfThrowExceptionOnFailure(
        clnsc_physicalAtZEquals1FromLineScanImageParams_constructCopy(&block, &lens));
    // Built from the current values so that storing writes them; loading overwrites it, and the
    // two parts are then copied back into block.
    cc1Xform scaleOffset(block.scale, block.offset);
    ar || block.firstCoefficient || block.secondCoefficient || scaleOffset;
    if (ar.isLoading()) {
        block.scale = scaleOffset.scale();
        block.offset = scaleOffset.offset();
        // The kernel's own check of a lens record, on a scratch camera.
        clnsc_lineScanCameraUnconstrainedCalibrationParams scratch{};
        clnsc_lineScanCameraUnconstrainedCalibrationParams_construct(&scratch);
        // The scratch camera serves only this test and is then dropped, so a refused block reaches
        // neither it nor the caller's lens.
        if (clnsc_lineScanCameraUnconstrainedCalibrationParams_setDistortion(&scratch, &block) <
            0) {
            throw ccArchive::FormatError(L"line-scan lens: a non-finite value or a zero scale");
        }
        lens = block;
    }
}
