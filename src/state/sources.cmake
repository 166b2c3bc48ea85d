# The files of src/state/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/state/config.cpp
  src/state/data_dir.cpp
  src/state/log.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/state/config_test.cpp
  src/state/log_test.cpp
)

# Each target's own side, and the tests of one target's behaviour.
if(WIN32)
else()
  list(APPEND BRACKWEN_TEST_SOURCES
    src/state/config_posix_test.cpp
    src/state/data_dir_posix_test.cpp
    src/state/log_posix_test.cpp
  )
endif()
