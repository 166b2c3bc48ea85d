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
# start costs a few hundred milliseconds), in a fresh Wine prefix and beside a
# running brackwen-devserver and hostile-service. The suite entries are added
# when ctest starts, by cmake/windows-suites.cmake from the suites the built
# program lists; this writes what that script needs to know.
function(brackwen_windows_tests target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)

  add_test(NAME windows.prefix
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh start ${BRACKWEN_WINE64} ${BRACKWEN_WINEPREFIX})
  add_test(NAME windows.prefix.stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix.sh stop ${BRACKWEN_WINE64} ${BRACKWEN_WINEPREFIX})
  set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP winePrefix TIMEOUT 120)
  set_tests_properties(windows.prefix.stop PROPERTIES FIXTURES_CLEANUP winePrefix TIMEOUT 30)
  # The services write what they announce to <state>.url and <state>.txt.
  brackwen_service_fixture(devServer devserver ${CMAKE_BINARY_DIR}/devserver "listening on "
    ${BRACKWEN_DEVSERVER} --listen 127.0.0.1 --port 0 --interval 5)
  brackwen_service_fixture(hostileService hostile ${CMAKE_BINARY_DIR}/hostile "service "
    ${BRACKWEN_HOSTILE_SERVICE})

  # The shipped executables import known DLLs only (no planting beside them).
  add_test(NAME windows.imports
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-imports.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:BrackwenMonitorSetup> $<TARGET_FILE:BrackwenMonitor>)

  brackwen_wine_path(binDir ${CMAKE_BINARY_DIR}/bin)
  brackwen_wine_path(devserverFile ${CMAKE_BINARY_DIR}/devserver.url)
  brackwen_wine_path(hostileFile ${CMAKE_BINARY_DIR}/hostile.txt)
  brackwen_wine_path(httpsFile ${CMAKE_BINARY_DIR}/https-servers/https.txt)
  brackwen_wine_path(resultsForWine ${CMAKE_BINARY_DIR}/suite-results)
  set(env "WINEDEBUG=-all" "BRACKWEN_WINE64=${BRACKWEN_WINE64}"
          "BRACKWEN_BIN_DIR=${binDir}" "BRACKWEN_DEVSERVER_URL_FILE=${devserverFile}"
          "BRACKWEN_HOSTILE_FILE=${hostileFile}")
  find_program(BRACKWEN_SCRIPT script NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # Read by ctest before the tests of this folder: what windows-suites.cmake needs.
  set(settings ${CMAKE_BINARY_DIR}/windows-suites-settings.cmake)
  file(GENERATE OUTPUT ${settings} CONTENT "\
set(BRACKWEN_CMAKE [==[${CMAKE_COMMAND}]==])
set(BRACKWEN_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])
set(BRACKWEN_BINARY_DIR [==[${CMAKE_BINARY_DIR}]==])
set(BRACKWEN_TEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(BRACKWEN_WINE64 [==[${BRACKWEN_WINE64}]==])
set(BRACKWEN_WINE_RUN [==[${CMAKE_SOURCE_DIR}/cmake/wine-run.sh]==])
set(BRACKWEN_LIST_PREFIX [==[${BRACKWEN_WINEPREFIX}-list]==])
set(BRACKWEN_SCRIPT [==[${BRACKWEN_SCRIPT}]==])
set(BRACKWEN_RESULTS_FOR_WINE [==[${resultsForWine}]==])
set(BRACKWEN_ENV [==[WINEPREFIX=${BRACKWEN_WINEPREFIX};${env}]==])
set(BRACKWEN_HTTPS_ENV [==[WINEPREFIX=${BRACKWEN_WINEPREFIX}-https;${env};BRACKWEN_HTTPS_FILE=${httpsFile}]==])
set(BRACKWEN_HTTPS_COMMAND [==[${CMAKE_SOURCE_DIR}/scripts/with-test-ca.sh;-;${CMAKE_SOURCE_DIR}/cmake/https-servers.sh;\
${BRACKWEN_DEVSERVER};${BRACKWEN_HOSTILE_SERVICE};${CMAKE_BINARY_DIR}/https-servers]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/windows-suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${settings})
endfunction()

# A service of the build machine that the tests talk to, as a CTest fixture:
# cmake/service-fixture.sh starts it before the first test that needs it and
# stops it after the last.
function(brackwen_service_fixture fixture name state announcement)
  set(script ${CMAKE_SOURCE_DIR}/cmake/service-fixture.sh)
  add_test(NAME windows.${name}.start COMMAND ${script} start ${state} "${announcement}" ${ARGN})
  add_test(NAME windows.${name}.stop COMMAND ${script} stop ${state})
  set_tests_properties(windows.${name}.start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 30)
  set_tests_properties(windows.${name}.stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 30)
endfunction()
