#pragma once

#include <string>

#include "platform/core/exception.h"
#include "platform/core/export.h"

// Dense matrix of doubles (being written; only the nested exception is in place).
class CC_PLATFORM_API ccNMMatrix {
public:
    // No finite step could be made: the damped system of a solver is non-finite or unsolvable.
    // Number 0x10001102.
    class CC_PLATFORM_API unstableErr : public ccExceptionWithString {
    public:
        explicit unstableErr(const std::wstring& message = L"") : ccExceptionWithString(message) {}
        CC_PLATFORM_EXCEPTION_MEMBERS(unstableErr)
    };
};
