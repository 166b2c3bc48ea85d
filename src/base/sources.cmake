# The files of src/base/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/base/base64.cpp
  src/base/casefold.cpp
  src/base/clock.cpp
  src/base/error.cpp
  src/base/json_read.cpp
  src/base/json_write.cpp
  src/base/text.cpp
  src/base/utf16.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/base/base64_test.cpp
  src/base/casefold_test.cpp
  src/base/clock_test.cpp
  src/base/error_test.cpp
  src/base/json_test.cpp
  src/base/outside_text_test.cpp
  src/base/text_test.cpp
  src/base/utf16_test.cpp
  src/base/wipe_test.cpp
)
