/*
 * Returns the library version as a string literal, which callers must not free.
 */
#include "ccal/version.h"

const char* cfCcalVersion() {
    return "0.1.0";
}
