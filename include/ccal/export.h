#pragma once

// The library is a shared library compiled with hidden visibility: only the declarations of
// include/ccal that carry this mark are exported. Internal functions stay hidden; the tests reach
// them by linking the library's objects directly.
#define CCAL_API __attribute__((visibility("default")))
