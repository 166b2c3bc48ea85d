# The files of src/service/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/service/exchange.cpp
  src/service/pair.cpp
  src/service/server_url.cpp
  src/service/upload.cpp
  src/service/url.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/service/exchange_hostile_test.cpp
  src/service/exchange_test.cpp
  src/service/pair_check_test.cpp
  src/service/pair_test.cpp
  src/service/server_url_test.cpp
  src/service/upload_test.cpp
  src/service/url_test.cpp
)

# Each target's own side, and the tests of one target's behaviour.
if(WIN32)
else()
  list(APPEND BRACKWEN_TEST_SOURCES
    src/service/exchange_posix_test.cpp
    src/service/pair_posix_test.cpp
    src/service/upload_posix_test.cpp
  )
endif()
