# Build speed: ccache as the compiler launcher, a fast linker, and
# object files free of absolute paths so a fresh clone elsewhere on the
# same machine hits the same cache entries.

option(VANTLE_CCACHE "Use ccache when installed" ON)
find_program(VANTLE_CCACHE_PROGRAM ccache)
if(VANTLE_CCACHE AND VANTLE_CCACHE_PROGRAM)
  # base_dir turns the absolute source paths Ninja passes into relative ones;
  # hash_dir off keeps the build folder out of the hash (debug info then
  # names the folder the object was first built in, which is harmless).
  # The cache stays in ccache's default place, the user's cache folder
  # (~/.cache/ccache).
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_MAXSIZE=5G
      ${VANTLE_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  message(STATUS "ccache: ${VANTLE_CCACHE_PROGRAM}")
endif()

option(VANTLE_FAST_LINKER "Link with mold or lld when installed" ON)
if(VANTLE_FAST_LINKER)
  find_program(VANTLE_MOLD mold)
  find_program(VANTLE_LLD ld.lld)
  if(VANTLE_MOLD)
    add_link_options(-fuse-ld=mold)
    message(STATUS "linker: mold")
  elseif(VANTLE_LLD)
    add_link_options(-fuse-ld=lld)
    message(STATUS "linker: lld")
  endif()
endif()

# Debug info is most of the compile time of the binding code; line tables
# are enough for backtraces and the profiler. -DCMAKE_BUILD_TYPE=Debug gives
# full debug info.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)

# Unity units: most of a source file's compile time is parsing the same
# headers (the standard library, pybind11, the JSON library, GLM), so files
# are compiled several to a unit and those headers parsed once per unit. The
# units include their files by paths relative to the checkout, so their text,
# and the compiler cache's key, is the same in every clone (CMake's own unity
# build writes absolute paths). vantle_unity_units(OUT NAME SIZE FILES...)
# writes the units for FILES into build/units/NAME, marks FILES as compiled
# only through them and sets OUT to the units.
function(vantle_unity_units out name size)
  set(units)
  set(text "")
  set(count 0)
  set(batch 0)
  set(files ${ARGN})
  list(SORT files)
  foreach(src ${files})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/units/${name}/unit_${batch}.cpp CONTENT "${text}")
      list(APPEND units ${CMAKE_BINARY_DIR}/units/${name}/unit_${batch}.cpp)
      math(EXPR batch "${batch} + 1")
      set(text "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/units/${name}/unit_${batch}.cpp CONTENT "${text}")
    list(APPEND units ${CMAKE_BINARY_DIR}/units/${name}/unit_${batch}.cpp)
  endif()
  # The files stay listed for editors, compiled only through their unit.
  set_source_files_properties(${files} PROPERTIES HEADER_FILE_ONLY ON)
  set(${out} ${units} PARENT_SCOPE)
endfunction()
