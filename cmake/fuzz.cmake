# Fuzz targets for every parser that reads outside input (fuzz/*_fuzz.cpp).
# With BRACKWEN_FUZZ (clang only) they are libFuzzer programs and the whole
# build carries the sanitizers; otherwise each target is linked with a small
# replay main and its committed corpus (fuzz/corpus/<target>/) runs as a test
# (on Linux; the parsers are the same code in the Windows build).
option(BRACKWEN_FUZZ "build the libFuzzer targets (clang)" OFF)

# The one list of targets, which scripts/fuzz reads too.
file(STRINGS ${CMAKE_SOURCE_DIR}/fuzz/targets.txt BRACKWEN_FUZZ_TARGETS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/targets.txt)

if(BRACKWEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRACKWEN_FUZZ needs clang")
  endif()
  set(fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # libstdc++ 12 hides <expected> from clang, whose concepts level it reads as
  # too old; clang 16 has what <expected> needs (conditionally trivial members).
  set(clang_expected -D__cpp_concepts=202002L -Wno-macro-redefined)
  target_compile_options(brackwen_core PUBLIC ${clang_expected} PRIVATE -fsanitize=fuzzer-no-link ${fuzz_flags})
  target_link_options(brackwen_core INTERFACE ${fuzz_flags})
  foreach(name ${BRACKWEN_FUZZ_TARGETS})
    add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${fuzz_flags})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE brackwen_core)
  endforeach()
elseif(BRACKWEN_TESTS AND NOT WIN32)
  foreach(name ${BRACKWEN_FUZZ_TARGETS})
    add_executable(fuzz_${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE brackwen_core)
    add_test(NAME FuzzCorpus.${name}
      COMMAND fuzz_${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  endforeach()
endif()
