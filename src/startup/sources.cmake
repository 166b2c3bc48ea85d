# The files of src/startup/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/startup/startup.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/startup/startup_test.cpp
)

# Each target's own side, and the tests of one target's behaviour.
if(WIN32)
  list(APPEND BRACKWEN_TEST_SOURCES
    src/startup/startup_win32_test.cpp
  )
else()
  list(APPEND BRACKWEN_TEST_SOURCES
    src/startup/startup_posix_test.cpp
    src/startup/user_manager_posix_test.cpp
  )
endif()
