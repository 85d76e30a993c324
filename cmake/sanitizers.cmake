# The hardening builds: the sanitizer pass (CCAL_SANITIZE) and the libFuzzer harnesses
# (CCAL_BUILD_FUZZERS). Both need clang: its AddressSanitizer poisons the stack on the unwind
# path, which is where a clean-up that outlives its objects shows.
if(CCAL_SANITIZE OR CCAL_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CCAL_SANITIZE and CCAL_BUILD_FUZZERS need clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
endif()

if(CCAL_SANITIZE)
  # Every object of the project (library, tests, tool) is instrumented; the first report stops the
  # run, and the standard library checks its preconditions (bounds of operator[], front() of an
  # empty container, ...).
  add_compile_options(-fsanitize=${CCAL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${CCAL_SANITIZE})
endif()

if(CCAL_BUILD_FUZZERS)
  # The harnesses' coverage counters go into every object, so the fuzzer sees the library's
  # branches; the libFuzzer main is linked into the harnesses only (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
