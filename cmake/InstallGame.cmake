# Install-time part of the "game" component (see Package.cmake): splits the
# debug information off the installed Game, writes the bundle marker and
# entry-game.txt, and installs the project with its maps compiled from their
# sources. Runs inside cmake_install.cmake, with the VANTLE_* paths set.
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(project "$ENV{VANTLE_PACKAGE_PROJECT}")
if(project STREQUAL "")
  set(project "${VANTLE_PACKAGE_PROJECT_DEFAULT}")
endif()
if(DEFINED ENV{VANTLE_PACKAGE_OPTIONS})
  set(options "$ENV{VANTLE_PACKAGE_OPTIONS}")
else()
  set(options "${VANTLE_PACKAGE_OPTIONS_DEFAULT}")
endif()
if(NOT project MATCHES "^[A-Za-z0-9_.-]+$" OR project MATCHES "^\\.")
  message(FATAL_ERROR "The package's project must be a folder name under user/Projects, not '${project}'")
endif()
set(src "${VANTLE_SOURCE_DIR}/user/Projects/${project}")
if(NOT EXISTS "${src}/project.txt")
  message(FATAL_ERROR "No project ${project}: ${src}/project.txt is missing")
endif()

# Debug information: the installed Game keeps only a link to Game.debug
# (component "debug"); objcopy's output is the same for the same input, so the
# link's checksum matches the file that component writes.
# The link names the file, so the temporary copy is called Game.debug too, in
# a folder of this install's own (packagings may run side by side).
string(RANDOM LENGTH 12 tag)
set(debug_dir "${dest}/.debuglink-${tag}")
set(debug_file "${debug_dir}/Game.debug")
file(MAKE_DIRECTORY "${debug_dir}")
execute_process(COMMAND "${VANTLE_OBJCOPY}" --only-keep-debug "${dest}/Game" "${debug_file}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${VANTLE_OBJCOPY}" --strip-debug --strip-unneeded
  "--add-gnu-debuglink=${debug_file}" "${dest}/Game"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${debug_dir}")

file(WRITE "${dest}/vantle-bundle.txt" "Vantle bundle of ${project}\n")
# The project's own launch options (project.txt: PACKAGE_LAUNCH_OPTIONS "--map=ID"),
# then the packager's, which win where they name the same option.
file(STRINGS "${src}/project.txt" own REGEX "^PACKAGE_LAUNCH_OPTIONS[ \t]")
if(own)
  list(GET own 0 own)
  if(NOT own MATCHES "^PACKAGE_LAUNCH_OPTIONS[ \t]+\"([^\"\\]*)\"[ \t]*$")
    message(FATAL_ERROR "${src}/project.txt: PACKAGE_LAUNCH_OPTIONS must be one text in double quotes, e.g. PACKAGE_LAUNCH_OPTIONS \"--map=start\"")
  endif()
  set(options "${CMAKE_MATCH_1} ${options}")
endif()
string(STRIP "${project} --final ${options}" entry)
file(WRITE "${dest}/entry-game.txt" "${entry}\n")
message(STATUS "entry-game.txt: ${entry}")

# The project without the maker's test saves and without the map sources
# (the game reads the compiled maps).
set(pdest "${dest}/user/Projects/${project}")
file(REMOVE_RECURSE "${pdest}")
# file(INSTALL) puts DESTDIR in front itself.
file(INSTALL "${src}/" DESTINATION "${CMAKE_INSTALL_PREFIX}/user/Projects/${project}"
  PATTERN "test-*.velsv" EXCLUDE PATTERN "*.velsv.damaged" EXCLUDE PATTERN ".*.tmp-*" EXCLUDE
  PATTERN "map-sources" EXCLUDE PATTERN "__pycache__" EXCLUDE)
file(GLOB map_sources "${src}/overworld25/map-sources/*.velson")
foreach(map_source ${map_sources})
  get_filename_component(id "${map_source}" NAME_WE)
  set(out "${pdest}/overworld25/compiled-maps/${id}.velcm")
  file(MAKE_DIRECTORY "${pdest}/overworld25/compiled-maps")
  message(STATUS "mapc ${project}/${id}")
  execute_process(COMMAND "${VANTLE_TOOL_BIN}" mapc "${map_source}" -o "${out}"
    OUTPUT_QUIET RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mapc ${map_source} failed:\n${err}")
  endif()
endforeach()
