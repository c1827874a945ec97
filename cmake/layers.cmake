# The include trees that keep the layers apart: app -> form -> http ->
# system -> text.
#
# Code includes headers by their path under src/ ("form/rebuild.h",
# "http/winhttp/fetch.h"), but src/ itself is on no include path. Instead
# every library (a "unit") gets two trees in the build directory, made of
# links to the headers its CMakeLists.txt lists:
#
#   include/<unit>/          its public headers, on the include path of the
#                            unit and of everything that links it
#   include/<unit>-private/  the headers only the unit itself needs, on the
#                            include path of the unit's own sources and of
#                            the tests, benchmarks and fuzz targets that
#                            reach into it (cr_use_private_headers)
#
# So a file sees only its own unit's headers and the public headers of the
# units it links, which are the layers below it: an include that points up,
# or one of another unit's private headers, is "No such file or directory"
# when compiling, header-only or not. A header that is listed nowhere cannot
# be included at all. tests/build checks both failures as part of ctest.
#
# The trees are made afresh at every configure, so a header taken off a
# list is gone from its tree too.

set(CR_INCLUDE_TREES ${CMAKE_BINARY_DIR}/include)
file(REMOVE_RECURSE ${CR_INCLUDE_TREES})

function(cr_link_header tree header)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  if(rel MATCHES "^\\.\\./")
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${header} is not under src/")
  endif()
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} lists ${header}, which does not exist")
  endif()
  get_filename_component(dir ${tree}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  # A link, not a copy: an edit of the header is seen at once, and an error
  # in it leads back to the one file there is.
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${rel} SYMBOLIC COPY_ON_ERROR)
endfunction()

# cr_headers(<target> [PUBLIC <header>...] [PRIVATE <header>...])
#
# Lists the headers of the current folder (paths relative to it) that belong
# to <target>, the library or program of its unit. A unit may list headers
# from several folders (http/ lists those of http/text/, http/winhttp/, ...).
function(cr_headers target)
  cmake_parse_arguments(arg "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cr_headers(${target}): PUBLIC or PRIVATE before ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(type ${target} TYPE)
  set(public_tree ${CR_INCLUDE_TREES}/${target})
  set(private_tree ${CR_INCLUDE_TREES}/${target}-private)
  foreach(h IN LISTS arg_PUBLIC)
    cr_link_header(${public_tree} ${h})
  endforeach()
  foreach(h IN LISTS arg_PRIVATE)
    cr_link_header(${private_tree} ${h})
  endforeach()
  if(type STREQUAL "INTERFACE_LIBRARY")
    if(arg_PRIVATE)
      message(FATAL_ERROR "cr_headers(${target}): a header-only unit has no private headers")
    endif()
    target_include_directories(${target} INTERFACE ${public_tree})
  else()
    # Listed as sources too, so that the build and IDEs know them.
    target_sources(${target} PRIVATE ${arg_PUBLIC} ${arg_PRIVATE})
    target_include_directories(${target} PUBLIC ${public_tree} PRIVATE ${private_tree})
  endif()
  file(MAKE_DIRECTORY ${public_tree} ${private_tree})
endfunction()

# cr_use_private_headers(<target> <unit>...)
#
# For tests, benchmarks and fuzz targets: <target> also sees the private
# headers of each <unit>, as the unit's own sources do.
function(cr_use_private_headers target)
  foreach(unit IN LISTS ARGN)
    if(NOT TARGET ${unit})
      message(FATAL_ERROR "cr_use_private_headers(${target}): no unit ${unit}")
    endif()
    target_include_directories(${target} PRIVATE ${CR_INCLUDE_TREES}/${unit}-private)
  endforeach()
endfunction()

# cr_platform_sources(<target> [<source>...] [POSIX <source>...] [WIN32 <source>...])
#
# Adds the current folder's sources to <target>: the shared ones, then the
# POSIX ones (*_posix.cc, *_curl.cc) or the Windows ones (*_win32.cc).
function(cr_platform_sources target)
  cmake_parse_arguments(arg "" "" "POSIX;WIN32" ${ARGN})
  target_sources(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS})
  if(WIN32)
    target_sources(${target} PRIVATE ${arg_WIN32})
  else()
    target_sources(${target} PRIVATE ${arg_POSIX})
  endif()
endfunction()
