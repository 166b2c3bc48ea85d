# The files of src/main/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
# main_entry.cpp is the executables' own (see the top CMakeLists.txt).
list(APPEND BRACKWEN_CORE_SOURCES
  src/main/background.cpp
  src/main/entry.cpp
  src/main/options.cpp
  src/main/prompt.cpp
  src/main/setup.cpp
  src/main/timer_grid.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/main/credential_e2e_test.cpp
  src/main/entry_test.cpp
  src/main/monitor_lock_test.cpp
  src/main/https_e2e_test.cpp
  src/main/nvidia_failures_e2e_test.cpp
  src/main/options_test.cpp
  src/main/prompt_test.cpp
  src/main/timer_grid_test.cpp
  src/main/token_origin_e2e_test.cpp
)

# Each target's own side, and the tests of one target's behaviour.
if(WIN32)
  list(APPEND BRACKWEN_TEST_SOURCES
    src/main/end_to_end_win32_test.cpp
    src/main/entry_win32_test.cpp
  )
else()
  list(APPEND BRACKWEN_TEST_SOURCES
    src/main/descriptors_e2e_posix_test.cpp
    src/main/entry_posix_test.cpp
    src/main/faults_e2e_posix_test.cpp
    src/main/modes_e2e_posix_test.cpp
    src/main/profile_e2e_posix_test.cpp
    src/main/secrets_e2e_posix_test.cpp
    src/main/user_manager_e2e_posix_test.cpp
  )
endif()
