# What the Windows build takes from the build machine, and how its tests run
# under Wine. Included from the top CMakeLists.txt when building for Windows.

# nlohmann/json is header-only; its folder is copied so that the host's
# /usr/include never reaches the cross compiler.
find_path(BRACKWEN_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${BRACKWEN_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
add_library(brackwen_nlohmann_json INTERFACE)
target_include_directories(brackwen_nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
add_library(nlohmann_json::nlohmann_json ALIAS brackwen_nlohmann_json)

# GoogleTest and GoogleMock from the sources of Debian's googletest package.
macro(brackwen_windows_gtest)
  set(BRACKWEN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${BRACKWEN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gmock gtest_main gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
  endforeach()
endmacro()

# The Linux build's reference service, which the Windows tests talk to over
# loopback; scripts/test builds the linux preset first.
set(BRACKWEN_DEVSERVER "${CMAKE_SOURCE_DIR}/build/linux/bin/brackwen-devserver" CACHE FILEPATH
    "brackwen-devserver built for the build machine, for the Windows tests")
set(BRACKWEN_HOSTILE_SERVICE "${CMAKE_SOURCE_DIR}/build/linux/bin/hostile-service" CACHE FILEPATH
    "tools/hostile-service built for the build machine, for the Windows tests")
find_program(BRACKWEN_WINE64 wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
set(BRACKWEN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# A Linux path as the Windows programs under Wine see it.
function(brackwen_wine_path out path)
  string(REPLACE "/" "\\" windowsPath "${path}")
  set(${out} "Z:${windowsPath}" PARENT_SCOPE)
endfunction()

# Registers the test binary with CTest: one entry per test suite (each Wine
# start costs a few hundred milliseconds), in a fresh Wine prefix and beside
# a running brackwen-devserver.
function(brackwen_windows_tests target)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)
  get_target_property(sources ${target} SOURCES)
  set(suites)
  foreach(src ${sources})
    file(READ ${src} text)
    string(REGEX MATCHALL "(TEST|TEST_F|TEST_P)\\([A-Za-z0-9_]+," found "${text}")
    foreach(m ${found})
      string(REGEX REPLACE ".*\\(([A-Za-z0-9_]+)," "\\1" suite "${m}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)

  brackwen_wine_path(binDir ${CMAKE_BINARY_DIR}/bin)
  brackwen_wine_path(devserverFile ${CMAKE_BINARY_DIR}/devserver.url)
  brackwen_wine_path(hostileFile ${CMAKE_BINARY_DIR}/hostile.txt)
  set(env "WINEPREFIX=${BRACKWEN_WINEPREFIX}" "WINEDEBUG=-all" "BRACKWEN_WINE64=${BRACKWEN_WINE64}"
          "BRACKWEN_BIN_DIR=${binDir}" "BRACKWEN_DEVSERVER_URL_FILE=${devserverFile}"
          "BRACKWEN_HOSTILE_FILE=${hostileFile}")

  add_test(NAME windows.prefix
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh start ${BRACKWEN_WINE64} ${BRACKWEN_WINEPREFIX})
  add_test(NAME windows.prefix.stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh stop ${BRACKWEN_WINE64} ${BRACKWEN_WINEPREFIX})
  set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP winePrefix TIMEOUT 120)
  set_tests_properties(windows.prefix.stop PROPERTIES FIXTURES_CLEANUP winePrefix TIMEOUT 30)
  add_test(NAME windows.devserver.start
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/devserver-fixture.sh start ${BRACKWEN_DEVSERVER} ${CMAKE_BINARY_DIR}/devserver)
  add_test(NAME windows.devserver.stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/devserver-fixture.sh stop ${BRACKWEN_DEVSERVER} ${CMAKE_BINARY_DIR}/devserver)
  set_tests_properties(windows.devserver.start PROPERTIES FIXTURES_SETUP devServer TIMEOUT 30)
  set_tests_properties(windows.devserver.stop PROPERTIES FIXTURES_CLEANUP devServer TIMEOUT 30)
  add_test(NAME windows.hostile.start
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/hostile-fixture.sh start ${BRACKWEN_HOSTILE_SERVICE} ${CMAKE_BINARY_DIR}/hostile)
  add_test(NAME windows.hostile.stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/hostile-fixture.sh stop ${BRACKWEN_HOSTILE_SERVICE} ${CMAKE_BINARY_DIR}/hostile)
  set_tests_properties(windows.hostile.start PROPERTIES FIXTURES_SETUP hostileService TIMEOUT 30)
  set_tests_properties(windows.hostile.stop PROPERTIES FIXTURES_CLEANUP hostileService TIMEOUT 30)

  # The shipped executables import known DLLs only (no planting beside them).
  add_test(NAME windows.imports
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-imports.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:BrackwenMonitorSetup> $<TARGET_FILE:BrackwenMonitor>)

  # Each suite writes its report to one folder; the last step adds them up,
  # so that a run shows how many tests ran under Wine in all.
  set(results ${CMAKE_BINARY_DIR}/suite-results)
  brackwen_wine_path(resultsForWine ${results})
  add_test(NAME windows.results.clear
    COMMAND ${CMAKE_COMMAND} -DMODE=clear -DDIR=${results} -P ${CMAKE_SOURCE_DIR}/cmake/suite-results.cmake)
  string(REPLACE ";" "," suiteNames "${suites}")
  add_test(NAME windows.results.summary
    COMMAND ${CMAKE_COMMAND} -DMODE=summary -DDIR=${results} -DSUITES=${suiteNames}
            -P ${CMAKE_SOURCE_DIR}/cmake/suite-results.cmake)
  set_tests_properties(windows.results.clear PROPERTIES FIXTURES_SETUP suiteResults)
  set_tests_properties(windows.results.summary PROPERTIES FIXTURES_CLEANUP suiteResults)

  # Wine gives a program a console only when it starts from a terminal: the
  # console suite runs under script(1), which lends it one.
  find_program(BRACKWEN_SCRIPT script NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  foreach(suite ${suites})
    set(filter "--gtest_filter=${suite}.*:*/${suite}.*:${suite}/*")
    set(report "--gtest_output=xml:${resultsForWine}\\${suite}.xml")
    if(suite STREQUAL "httpsEndToEnd")
      # Inside a private mount namespace whose system store trusts the test CA,
      # in a prefix of its own made there: its wineserver (and so crypt32's
      # root store) sees the bound store, which another prefix's server,
      # started outside, would not.
      brackwen_wine_path(httpsFile ${CMAKE_BINARY_DIR}/https-servers/https.txt)
      add_test(NAME windows.${suite}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-ca.sh -
                ${CMAKE_SOURCE_DIR}/cmake/https-servers.sh ${BRACKWEN_DEVSERVER} ${BRACKWEN_HOSTILE_SERVICE}
                ${CMAKE_BINARY_DIR}/https-servers
                ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh $<TARGET_FILE:${target}> "${filter}" "${report}")
      set(httpsEnv ${env})
      list(FILTER httpsEnv EXCLUDE REGEX "^WINEPREFIX=")
      list(APPEND httpsEnv "WINEPREFIX=${BRACKWEN_WINEPREFIX}-https" "BRACKWEN_HTTPS_FILE=${httpsFile}")
      set_tests_properties(windows.${suite} PROPERTIES
        ENVIRONMENT "${httpsEnv}" FIXTURES_REQUIRED suiteResults SKIP_RETURN_CODE 77 TIMEOUT 900)
      continue()
    endif()
    if(suite STREQUAL "win32Console")
      add_test(NAME windows.${suite} COMMAND ${BRACKWEN_SCRIPT} -qec
        "'${CMAKE_SOURCE_DIR}/cmake/wine-run.sh' '$<TARGET_FILE:${target}>' '${filter}' '${report}'" /dev/null)
    else()
      add_test(NAME windows.${suite} COMMAND ${target} "${filter}" "${report}")
    endif()
    set_tests_properties(windows.${suite} PROPERTIES
      ENVIRONMENT "${env}" FIXTURES_REQUIRED "winePrefix;devServer;suiteResults;hostileService" TIMEOUT 300)
    # These suites read and write the one Run key of the prefix's user.
    if(suite MATCHES "^(Win32Startup|windowsEndToEnd)$")
      set_tests_properties(windows.${suite} PROPERTIES RESOURCE_LOCK runKey)
    endif()
  endforeach()
endfunction()
