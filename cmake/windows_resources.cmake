# The Windows programs' resources: an icon drawn from dist/cache-rebuilder.svg
# at the sizes Explorer and the taskbar ask for, the manifest, and the
# version information. Drawing the icon needs rsvg-convert (librsvg2-bin)
# and ImageMagick's convert, both from Debian (scripts/deps.sh --windows).
#
#   cr_windows_resources(TARGET "file description")

if(NOT WIN32)
  return()
endif()
enable_language(RC)

find_program(CR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(CR_IM_CONVERT NAMES convert REQUIRED)

set(CR_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icon)
set(CR_ICON ${CR_ICON_DIR}/cache-rebuilder.ico)
set(CR_ICON_SVG ${PROJECT_SOURCE_DIR}/dist/cache-rebuilder.svg)
set(cr_icon_pngs)
set(cr_icon_commands)
foreach(size 16 20 24 32 40 48 64 256)
  set(png ${CR_ICON_DIR}/icon-${size}.png)
  list(APPEND cr_icon_pngs ${png})
  list(APPEND cr_icon_commands
       COMMAND ${CR_RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${png} ${CR_ICON_SVG})
endforeach()
add_custom_command(
  OUTPUT ${CR_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CR_ICON_DIR}
  ${cr_icon_commands}
  COMMAND ${CR_IM_CONVERT} ${cr_icon_pngs} ${CR_ICON}
  DEPENDS ${CR_ICON_SVG}
  COMMENT "Drawing the programs' icon from cache-rebuilder.svg"
  VERBATIM)
add_custom_target(cr_icon DEPENDS ${CR_ICON})

function(cr_windows_resources target description)
  set(CR_RC_NAME ${target})
  set(CR_RC_FILENAME ${target}.exe)
  set(CR_RC_DESCRIPTION "${description}")
  set(CR_RC_ICON ${CR_ICON})
  set(CR_RC_MANIFEST ${PROJECT_SOURCE_DIR}/dist/windows/cache-rebuilder.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${CR_ICON};${CR_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} cr_icon)
endfunction()
