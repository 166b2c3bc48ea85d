# The Windows resources of both programs: version information, the
# application manifest and the icon, compiled by windres from a .rc that is
# configured per program. The icon is drawn once as an SVG
# (packaging/windows/brackwen-monitor.svg) and rendered at build time into a
# multi-size .ico, which the installer uses too (scripts/package).
find_program(BRACKWEN_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BRACKWEN_ICOTOOL icotool REQUIRED)
enable_language(RC)

set(BRACKWEN_RESOURCES_DIR ${CMAKE_BINARY_DIR}/resources)
set(BRACKWEN_ICON ${BRACKWEN_RESOURCES_DIR}/brackwen-monitor.ico)
set(BRACKWEN_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/brackwen-monitor.manifest)
set(svg ${CMAKE_SOURCE_DIR}/packaging/windows/brackwen-monitor.svg)

# The sizes Windows asks for at 100 to 200 % scaling; 256 is kept as PNG,
# the smaller ones as bitmaps, as Windows' own icons are.
set(pngs)
set(icotoolArgs)
foreach(size 16 20 24 32 40 48 64 256)
  set(png ${BRACKWEN_RESOURCES_DIR}/icon-${size}.png)
  list(APPEND pngs ${png})
  if(size EQUAL 256)
    list(APPEND icotoolArgs --raw=${png})
  else()
    list(APPEND icotoolArgs ${png})
  endif()
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BRACKWEN_RESOURCES_DIR}
    COMMAND ${BRACKWEN_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
    DEPENDS ${svg} VERBATIM)
endforeach()
add_custom_command(OUTPUT ${BRACKWEN_ICON}
  COMMAND ${BRACKWEN_ICOTOOL} --create --output ${BRACKWEN_ICON} ${icotoolArgs}
  DEPENDS ${pngs} VERBATIM)
add_custom_target(brackwen-icon DEPENDS ${BRACKWEN_ICON})

# "0.1.0" becomes 0,1,0,0 for the binary part of the version information.
string(REPLACE "." "," BRACKWEN_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(BRACKWEN_VERSION ${PROJECT_VERSION})
string(TIMESTAMP year "%Y" UTC)
set(BRACKWEN_COPYRIGHT "Copyright (C) ${year} Brackwen")

# Gives the program TARGET its resources, with DESCRIPTION as the name that
# Task Manager and the file's properties show.
function(brackwen_windows_resources target description)
  set(BRACKWEN_NAME ${target})
  set(BRACKWEN_DESCRIPTION "${description}")
  set(rc ${BRACKWEN_RESOURCES_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/resources.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reads the icon and the manifest; Ninja learns of them here.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${BRACKWEN_ICON};${BRACKWEN_MANIFEST}")
  add_dependencies(${target} brackwen-icon)
endfunction()
