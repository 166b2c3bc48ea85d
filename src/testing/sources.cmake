# The files of src/testing/, one line a file: the tests' main, and
# brackwen_testing, the helpers of the test suites (built in
# tools/CMakeLists.txt). Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_TEST_SOURCES
  src/testing/test_main.cpp
)
list(APPEND BRACKWEN_TESTING_SOURCES
  src/testing/hostile_service.cpp
  src/testing/suite_shares.cpp
  src/testing/testing.cpp
)

# Each target's own side. The Windows tests have no in-process test servers
# (cpp-httplib is built for Linux only) and start no services: the test run
# starts the Linux build's beside them.
if(WIN32)
  list(APPEND BRACKWEN_TESTING_SOURCES
    src/testing/hostile_service-win32.cpp
    src/testing/testing-win32.cpp
  )
else()
  list(APPEND BRACKWEN_TESTING_SOURCES
    src/testing/devserver_process-posix.cpp
    src/testing/hostile_service-posix.cpp
    src/testing/service_process-posix.cpp
    src/testing/test_server.cpp
    src/testing/testing-posix.cpp
  )
endif()
