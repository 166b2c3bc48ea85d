# The files of src/platform/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/platform/files.cpp
  src/platform/http.cpp
  src/platform/paths.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/platform/files_test.cpp
  src/platform/paths_test.cpp
  src/platform/process_test.cpp
)

# Each target's own side, and the tests of one target's behaviour.
if(WIN32)
  list(APPEND BRACKWEN_CORE_SOURCES
    src/platform/arguments-win32.cpp
    src/platform/console-win32.cpp
    src/platform/dumps-win32.cpp
    src/platform/env-win32.cpp
    src/platform/executable-win32.cpp
    src/platform/files-win32.cpp
    src/platform/http-win32.cpp
    src/platform/library_search-win32.cpp
    src/platform/monitor_lock-win32.cpp
    src/platform/nvidia_paths-win32.cpp
    src/platform/os_error-win32.cpp
    src/platform/process-win32.cpp
    src/platform/secret-win32.cpp
    src/platform/startup_entry-win32.cpp
    src/platform/win32.cpp
  )
  list(APPEND BRACKWEN_TEST_SOURCES
    src/platform/console_win32_test.cpp
    src/platform/executable_win32_test.cpp
    src/platform/files_win32_test.cpp
    src/platform/find_program_win32_test.cpp
    src/platform/http_win32_test.cpp
    src/platform/inherit_win32_test.cpp
    src/platform/library_search_win32_test.cpp
    src/platform/os_error_win32_test.cpp
    src/platform/process_win32_test.cpp
    src/platform/secret_win32_test.cpp
  )
else()
  list(APPEND BRACKWEN_CORE_SOURCES
    src/platform/arguments-posix.cpp
    src/platform/console-posix.cpp
    src/platform/descriptor-posix.cpp
    src/platform/dumps-posix.cpp
    src/platform/env-posix.cpp
    src/platform/executable-posix.cpp
    src/platform/files-posix.cpp
    src/platform/http-posix.cpp
    src/platform/library_search-posix.cpp
    src/platform/monitor_lock-posix.cpp
    src/platform/nvidia_paths-posix.cpp
    src/platform/os_error-posix.cpp
    src/platform/process-posix.cpp
    src/platform/secret-posix.cpp
    src/platform/startup_entry-posix.cpp
  )
  list(APPEND BRACKWEN_TEST_SOURCES
    src/platform/dumps_posix_test.cpp
    src/platform/files_posix_test.cpp
    src/platform/http_posix_test.cpp
    src/platform/process_posix_test.cpp
    src/platform/secret_posix_test.cpp
  )
endif()
