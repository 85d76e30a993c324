/*
 * Turns a fault in the poses or their correspondence lists into an exception whose text points at
 * the offending element. The check tests the two counts itself, leaves the element scan to
 * cfTelecentricCheckInput, and passes the fault record to the message builder, which a caller with
 * another list name or exception type can also use directly.
 */
#include "ccal/telcntrc/telecentric_input.h"

#include "ccal/telecentric_errors.h"

std::wstring cfTelecentricInputFaultMessage(const ccTelecentricInputFault& fault,
                                            const std::wstring& listName) {
    const std::wstring pose = L"poses[" + std::to_wstring(fault.pose) + L"]";
    // Both prefixes are built before the kind is examined. The indices are only formatted, so a
    // pose fault needs no meaningful point value.
    const std::wstring point =
        listName + L"[" + std::to_wstring(fault.pose) + L"][" + std::to_wstring(fault.point) + L"]";
    switch (fault.kind) {
        case ccTelecentricInputFault::eNonFinitePose:
            return pose + L" is not finite";
        case ccTelecentricInputFault::eSingularPose:
            return pose + L".matrix() is singular";
        case ccTelecentricInputFault::eNonFinitePoint:
            return point + L" is not finite";
        case ccTelecentricInputFault::eBadWeight:
            return point + L".weight() < 0 or not finite";
        case ccTelecentricInputFault::eNone:
            break;
    }
    return std::wstring();
}

void cfCheckTelecentricCalibrationInput(
    const std::vector<std::vector<ccCrspPairWeighted>>& correspondences,
    const std::vector<ccXform<3>>& poses) {
    if (poses.size() < 2) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"poses.size() < 2");
    }
    // poses[i] belongs to correspondences[i], so three poses with two lists stop here.
    if (poses.size() != correspondences.size()) {
        throw cc_TelecentricCalibrationDefs::BadParams(L"poses.size() != correspondences.size()");
    }
    const ccTelecentricInputFault fault = cfTelecentricCheckInput(correspondences, poses);
    if (fault.kind != ccTelecentricInputFault::eNone) {
        throw cc_TelecentricCalibrationDefs::BadParams(
            cfTelecentricInputFaultMessage(fault, L"correspondences"));
    }
}
