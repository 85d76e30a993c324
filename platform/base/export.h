#pragma once

// The platform is a shared library compiled with hidden visibility: only what carries this mark
// (classes, free functions, exception types that cross the library boundary) is exported.
#define CC_PLATFORM_API __attribute__((visibility("default")))
