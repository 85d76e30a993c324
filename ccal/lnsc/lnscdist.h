#pragma once

#include "platform/base/archive.h"
#include "platform/kernel/line_scan.h"

// The archive block of a line-scan lens record: a version byte (0; another raises
// ccArchive::UnknownVersion ("ccal/lnsc/lnscdist", 96)), the first and second coefficients as
// doubles, then offset and scale as the cc1Xform (scale, offset). Loading replaces lens only once
// the block is complete and valid: finite values and a scale other than 0, else
// ccArchive::FormatError.
void cfArchiveLineScanDistortion(ccArchive& ar,
                                 clnsc_physicalAtZEquals1FromLineScanImageParams& lens);
