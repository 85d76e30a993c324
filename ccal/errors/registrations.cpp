// What the library registers with the platform when it is loaded, in this order. Objects with
// dynamic initialisation in one translation unit are initialised in the order they are defined,
// so the order below is the load order.
#include <typeinfo>

#include "ccal/errors/line_scan_status_converter.h"
#include "ccal/line_scan.h"
#include "ccal/line_scan_camera_errors.h"
#include "ccal/line_scan_xform_errors.h"
#include "ccal/multicamera_errors.h"
#include "ccal/telecentric_camera_errors.h"
#include "ccal/telecentric_errors.h"
#include "platform/base/archive.h"
#include "platform/base/exception.h"

namespace {

// Constructing an object registers the converter, which gives the call a place in the
// initialisation order among the sExemplar definitions; a bare call cannot stand at namespace
// scope.
struct ConverterRegistration {
    ConverterRegistration() {
        // Range 128 matches the converter's statuses: 128 * 32 = 0x1000, the offset in 0x80001000,
        // and 32 statuses from there end at 0x8000101F.
        cfRegisterExceptionConverter(ccLineScanCalibrationStatusRange,
                                     &cfConvertLineScanCalibrationStatus);
    }
};

}  // namespace

// Archive factories of the multi-camera calibration errors.
cc_Instantiator cc_MulticameraCalibrationDefs::BadParams::sExemplar(
    typeid(cc_MulticameraCalibrationDefs::BadParams),
    &cc_MulticameraCalibrationDefs::BadParams::make);
// sExemplar ties a class's typeid to that class's make. The two arguments must name the same
// class, or the recorded factory would build a different type.
cc_Instantiator cc_MulticameraCalibrationDefs::NotImplemented::sExemplar(
    typeid(cc_MulticameraCalibrationDefs::NotImplemented),
    &cc_MulticameraCalibrationDefs::NotImplemented::make);
cc_Instantiator cc_MulticameraCalibrationDefs::TooFewCorrespondences::sExemplar(
    typeid(cc_MulticameraCalibrationDefs::TooFewCorrespondences),
    &cc_MulticameraCalibrationDefs::TooFewCorrespondences::make);

// Archive factories of the line-scan transform errors.
cc_Instantiator cc2XformLineScanDefs::BadParams::sExemplar(typeid(cc2XformLineScanDefs::BadParams),
                                                           &cc2XformLineScanDefs::BadParams::make);
// The load order is not the order of error numbers: InsufficientPoints is 0x1000AA00 but comes
// after BadParams, 0x1000AA01.
cc_Instantiator cc2XformLineScanDefs::InsufficientPoints::sExemplar(
    typeid(cc2XformLineScanDefs::InsufficientPoints),
    &cc2XformLineScanDefs::InsufficientPoints::make);

// Archive factory of the line-scan transform itself.
cc_Instantiator cc2XformLineScan::sExemplar(typeid(cc2XformLineScan), &cc2XformLineScan::make);

// The status converter of the line-scan calibration kernel (its failure statuses become the
// line-scan camera calibration errors or ccMathError::Singular), for status range 128.
namespace {
// The unnamed namespace is reopened here because the object's position in the file is what places
// it seventh; defined up beside the struct, it would register the converter before the exemplars.
const ConverterRegistration kConverterFirst;
}  // namespace

// Archive factories of the line-scan camera calibration errors.
cc_Instantiator ccCalibrateLineScanCameraDefs::BadParams::sExemplar(
    typeid(ccCalibrateLineScanCameraDefs::BadParams),
    &ccCalibrateLineScanCameraDefs::BadParams::make);
cc_Instantiator ccCalibrateLineScanCameraDefs::InsufficientPoints::sExemplar(
    typeid(ccCalibrateLineScanCameraDefs::InsufficientPoints),
    &ccCalibrateLineScanCameraDefs::InsufficientPoints::make);

// The same converter registered a second time, with the same range: the platform keeps one entry
// for an equal registration, so the second changes nothing.
namespace {
// This object needs its own name, as both live in the same unnamed namespace. It runs the same
// constructor with the same range and function.
const ConverterRegistration kConverterSecond;
}  // namespace

// Archive factories of the telecentric calibration errors.
cc_Instantiator cc_TelecentricCalibrationDefs::BadParams::sExemplar(
    typeid(cc_TelecentricCalibrationDefs::BadParams),
    &cc_TelecentricCalibrationDefs::BadParams::make);
cc_Instantiator cc_TelecentricCalibrationDefs::TooFewCorrespondences::sExemplar(
    typeid(cc_TelecentricCalibrationDefs::TooFewCorrespondences),
    &cc_TelecentricCalibrationDefs::TooFewCorrespondences::make);

// Archive factories of the telecentric camera calibration errors.
cc_Instantiator ccCalibrateTelecentricCameraDefs::BadParams::sExemplar(
    typeid(ccCalibrateTelecentricCameraDefs::BadParams),
    &ccCalibrateTelecentricCameraDefs::BadParams::make);
// The last of the fourteen; a definition added below it would be initialised after everything
// above.
cc_Instantiator ccCalibrateTelecentricCameraDefs::InsufficientPoses::sExemplar(
    typeid(ccCalibrateTelecentricCameraDefs::InsufficientPoses),
    &ccCalibrateTelecentricCameraDefs::InsufficientPoses::make);
