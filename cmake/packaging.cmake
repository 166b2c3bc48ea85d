# What a rig installs, and the packages made from it (scripts/package): on
# Linux a .deb by CPack with both executables in /usr/bin and the documents
# under /usr/share/doc/brackwen-monitor (the owners' README.md among them); on
# Windows both .exe files, a short README.txt and README.md, which
# scripts/package installs, signs, and puts into a .zip and the installer
# (CPack's ZIP generator would pack them unsigned). Test programs, benchmarks
# and the reference service are never installed, and installing builds
# nothing but what it installs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(BRACKWEN_PACKAGE_NAME brackwen-monitor)
set(BRACKWEN_PACKAGE_SUMMARY "uploads NVIDIA GPU telemetry to the Brackwen monitor service")

if(WIN32)
  install(TARGETS BrackwenMonitorSetup BrackwenMonitor RUNTIME DESTINATION .)
  # The READMEs beside the .exe files are read in Notepad: CRLF line ends.
  # README.txt is the short one; README.md is the owners' guide.
  foreach(readme packaging/windows/README.txt README.md)
    get_filename_component(name ${readme} NAME)
    file(READ ${CMAKE_SOURCE_DIR}/${readme} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/packaging/${name} "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${name} DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "BrackwenMonitor-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(GNUInstallDirs)
  set(docDir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BRACKWEN_PACKAGE_NAME})
  install(TARGETS BrackwenMonitorSetup BrackwenMonitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # As Debian's own packages are stripped: no compiler notes either.
  install(CODE "foreach(name BrackwenMonitorSetup BrackwenMonitor)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
  install(FILES README.md packaging/deb/copyright DESTINATION ${docDir})
  # Debian wants the change log and the manual pages compressed, reproducibly.
  find_program(BRACKWEN_GZIP gzip REQUIRED)
  set(gzipped)
  foreach(pair "packaging/deb/changelog|${docDir}|changelog.gz"
               "packaging/deb/BrackwenMonitor.1|${CMAKE_INSTALL_MANDIR}/man1|BrackwenMonitor.1.gz"
               "packaging/deb/BrackwenMonitorSetup.1|${CMAKE_INSTALL_MANDIR}/man1|BrackwenMonitorSetup.1.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 destination)
    list(GET pair 2 name)
    set(output ${CMAKE_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
      COMMAND ${BRACKWEN_GZIP} -9nc ${CMAKE_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
    install(FILES ${output} DESTINATION ${destination})
    list(APPEND gzipped ${output})
  endforeach()
  add_custom_target(brackwen-package-files ALL DEPENDS ${gzipped})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME ${BRACKWEN_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # brackwen-monitor_0.1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies are read off the binaries by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nvidia-smi")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "BrackwenMonitor pairs a rig with the Brackwen monitor web service through a\n"
    "one-time code typed at a console, keeps the device credential protected for\n"
    "the current user, and then uploads validated nvidia-smi telemetry over HTTPS\n"
    "once per interval. It runs per user as a systemd user unit.")
endif()

set(CPACK_PACKAGE_NAME ${BRACKWEN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Brackwen")
set(CPACK_PACKAGE_CONTACT "Brackwen <support@brackwen.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${BRACKWEN_PACKAGE_SUMMARY})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
