# A packaged game: `cmake --install` rules and CPack settings.
#
# Component "game" is what a player unpacks: Game (debug information split
# off), vantle-bundle.txt (its presence beside Game makes a run packaged),
# entry-game.txt (the launch arguments a packaged game reads), the engine's
# images, the plugins' data and one project with its maps compiled afresh.
# Component "debug" is Game.debug, the split-off debug information; put beside
# Game, gdb and backtraces find it through the debug link.
#
# The project and extra launch options are chosen at install time:
# VANTLE_PACKAGE_PROJECT and VANTLE_PACKAGE_OPTIONS in the environment override
# the cache values below, so one build packages any project
# (scripts/package.sh sets them).

set(VANTLE_PACKAGE_PROJECT "ExampleGame" CACHE STRING "Project (under user/Projects) a package holds")
set(VANTLE_PACKAGE_OPTIONS "" CACHE STRING "Launch options written into entry-game.txt after --final")

install(TARGETS Game RUNTIME DESTINATION . COMPONENT game)
install(CODE "
set(VANTLE_OBJCOPY \"${CMAKE_OBJCOPY}\")
set(VANTLE_GAME_BIN \"$<TARGET_FILE:Game>\")
set(VANTLE_TOOL_BIN \"$<TARGET_FILE:vantle-tool>\")
set(VANTLE_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(VANTLE_PACKAGE_PROJECT_DEFAULT \"${VANTLE_PACKAGE_PROJECT}\")
set(VANTLE_PACKAGE_OPTIONS_DEFAULT \"${VANTLE_PACKAGE_OPTIONS}\")
" COMPONENT game)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallGame.cmake COMPONENT game)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/engineassets/images DESTINATION engineassets COMPONENT game)
# Plugin data only: the C++ sources and the asset generators stay behind.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/plugins/ DESTINATION plugins COMPONENT game
  PATTERN "*.cpp" EXCLUDE PATTERN "*.h" EXCLUDE PATTERN "*.cc" EXCLUDE
  PATTERN "generate_*.py" EXCLUDE PATTERN "__pycache__" EXCLUDE
  PATTERN "game" EXCLUDE PATTERN "mapformat" EXCLUDE PATTERN "components" EXCLUDE)

install(CODE "
set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
message(STATUS \"Debug information: \${dest}/Game.debug\")
file(MAKE_DIRECTORY \"\${dest}\")
execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:Game>\" \"\${dest}/Game.debug\"
  COMMAND_ERROR_IS_FATAL ANY)
" COMPONENT debug)

set(CPACK_PACKAGE_NAME "vantle-game")
set(CPACK_PACKAGE_VENDOR "Vantle")
set(CPACK_PACKAGE_VERSION "1.0.0")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A game made with the Vantle engine")
set(CPACK_PACKAGE_CONTACT "Vantle game maker <maker@example.invalid>")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_COMPONENTS_ALL game debug)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES OFF)  # InstallGame.cmake splits the debug information itself
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackProject.cmake)
# What a packaged game needs on Debian 12 (docs/packaging.md). libprofiler
# only when the build has the -p profiler; scripts/package.sh builds without.
set(VANTLE_RUNTIME_DEBS "libsdl2-2.0-0, libsdl2-image-2.0-0, libsdl2-mixer-2.0-0, libepoxy0, libglu1-mesa, libgl1, libgl1-mesa-dri, libpython3.11, libpython3.11-stdlib, libcurl4, libssl3, libstdc++6")
if(PROFILER_FOUND AND VANTLE_PROFILER)
  string(APPEND VANTLE_RUNTIME_DEBS ", libgoogle-perftools4")
endif()
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "${VANTLE_RUNTIME_DEBS}")
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION "debug")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
include(CPack)
cpack_add_component(game DISPLAY_NAME "Game" REQUIRED)
cpack_add_component(debug DISPLAY_NAME "Debug information")
