# Read by ctest when it starts (windows-deps.cmake names it in the build's test
# file, with the paths and environment the tests need): one CTest entry per
# GoogleTest suite of the Windows test program, since each Wine start costs a
# few hundred milliseconds, and the two steps that gather their reports.
# The suites are those the built program lists with --gtest_list_tests, run
# under Wine in a prefix of its own; the list is kept in windows-suites.txt
# until the program is built again.

# Lists the suites into windows-suites.txt when the program is newer than it.
function(brackwen_list_suites listFile)
  if(NOT EXISTS "${BRACKWEN_TEST_PROGRAM}")
    message(FATAL_ERROR "${BRACKWEN_TEST_PROGRAM} is not built: cmake --build --preset windows")
  endif()
  if(EXISTS "${listFile}" AND NOT "${BRACKWEN_TEST_PROGRAM}" IS_NEWER_THAN "${listFile}")
    return()
  endif()
  execute_process(
    COMMAND "${BRACKWEN_CMAKE}" -E env "WINEPREFIX=${BRACKWEN_LIST_PREFIX}" "BRACKWEN_WINE64=${BRACKWEN_WINE64}"
            "${BRACKWEN_WINE_RUN}" "${BRACKWEN_TEST_PROGRAM}" --gtest_list_tests
    INPUT_FILE /dev/null OUTPUT_FILE "${listFile}.new" ERROR_FILE "${listFile}.err"
    RESULT_VARIABLE status TIMEOUT 300)
  if(NOT status EQUAL 0)
    file(READ "${listFile}.err" errors)
    # A prefix left half made would fail the next listing too.
    file(REMOVE_RECURSE "${BRACKWEN_LIST_PREFIX}")
    message(FATAL_ERROR "${BRACKWEN_TEST_PROGRAM} --gtest_list_tests under Wine failed (${status}):\n${errors}")
  endif()
  file(RENAME "${listFile}.new" "${listFile}")
endfunction()

# The suite names of the list, sorted: a line "Suite." starts each suite and
# its tests follow indented; "Prefix/Suite." and "Suite/0." (parameterized
# and typed suites) count as Suite.
function(brackwen_read_suites out listFile)
  file(STRINGS "${listFile}" lines)
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
      string(REGEX REPLACE "/[0-9]+$" "" suite "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^.*/" "" suite "${suite}")
      list(APPEND suites ${suite})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# The entry of one suite, writing its report to the results folder.
function(brackwen_add_suite suite)
  set(filter "--gtest_filter=${suite}.*:*/${suite}.*:${suite}/*")
  set(report "--gtest_output=xml:${BRACKWEN_RESULTS_FOR_WINE}\\${suite}.xml")
  set(run "${BRACKWEN_WINE_RUN}" "${BRACKWEN_TEST_PROGRAM}" "${filter}" "${report}")
  if(suite STREQUAL "httpsEndToEnd")
    # Inside a private mount namespace whose system store trusts the test CA,
    # in a prefix of its own made there: its wineserver (and so crypt32's
    # root store) sees the bound store, which another prefix's server,
    # started outside, would not.
    add_test(windows.${suite} ${BRACKWEN_HTTPS_COMMAND} ${run})
    set_tests_properties(windows.${suite} PROPERTIES
      ENVIRONMENT "${BRACKWEN_HTTPS_ENV}" FIXTURES_REQUIRED suiteResults SKIP_RETURN_CODE 77 TIMEOUT 900)
    return()
  endif()
  if(suite STREQUAL "win32Console")
    # Wine gives a program a console only when it starts from a terminal: the
    # console suite runs under script(1), which lends it one.
    list(JOIN run "' '" quoted)
    add_test(windows.${suite} "${BRACKWEN_SCRIPT}" -qec "'${quoted}'" /dev/null)
  else()
    add_test(windows.${suite} ${run})
  endif()
  set_tests_properties(windows.${suite} PROPERTIES
    ENVIRONMENT "${BRACKWEN_ENV}" FIXTURES_REQUIRED "winePrefix;devServer;suiteResults;hostileService" TIMEOUT 300)
  set(locks)
  # These suites read and write the one Run key of the prefix's user.
  if(suite MATCHES "^(Win32Startup|windowsEndToEnd)$")
    list(APPEND locks runKey)
  endif()
  # windowsEndToEnd ends every BrackwenMonitor.exe of the prefix, and a
  # monitor loop (or monitorLock's test) holds the one lock of the prefix's
  # user, so no other suite that runs a monitor may run beside them.
  if(suite MATCHES "^(Entry|Win32Entry|monitorLock|tokenOrigin|windowsEndToEnd)$")
    list(APPEND locks monitorProcesses)
  endif()
  if(locks)
    set_tests_properties(windows.${suite} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

brackwen_list_suites("${BRACKWEN_BINARY_DIR}/windows-suites.txt")
brackwen_read_suites(suites "${BRACKWEN_BINARY_DIR}/windows-suites.txt")
foreach(suite IN LISTS suites)
  brackwen_add_suite(${suite})
endforeach()

# Each suite writes its report to one folder; the last step adds them up, so
# that a run shows how many tests ran under Wine in all.
set(results "-DDIR=${BRACKWEN_BINARY_DIR}/suite-results")
set(script -P "${BRACKWEN_SOURCE_DIR}/cmake/suite-results.cmake")
list(JOIN suites "," suiteNames)
add_test(windows.results.clear "${BRACKWEN_CMAKE}" -DMODE=clear "${results}" ${script})
add_test(windows.results.summary "${BRACKWEN_CMAKE}" -DMODE=summary "${results}" "-DSUITES=${suiteNames}" ${script})
set_tests_properties(windows.results.clear PROPERTIES FIXTURES_SETUP suiteResults)
set_tests_properties(windows.results.summary PROPERTIES FIXTURES_CLEANUP suiteResults)
