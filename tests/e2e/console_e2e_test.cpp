// Console conventions of the real binaries: colour codes only on a terminal
// without NO_COLOR, and --help lists every option.
#include <gtest/gtest.h>

#include <regex>

#include "support/capture.h"
#include "support/test_paths.h"

namespace console_e2e_test_file {  // apart from the files it shares a unity unit with

using vantle::test::runCommand;

namespace {
// Runs the command on a terminal of its own (util-linux `script`).
vantle::test::CommandResult onTerminal(const std::string& env, const std::string& cmd) {
  // The env text comes before script, so the command inherits it. The -e flag passes on the
  // command's exit status, and /dev/null discards the typescript file. The command sits in single
  // quotes, so it must not contain one itself.
  return runCommand(env + " script -qec '" + cmd + "' /dev/null");
}
bool hasEscape(const std::string& s) { return s.find('\x1b') != std::string::npos; }
}  // namespace

TEST(ConsoleE2E, ColourOnlyOnATerminalWithoutNoColor) {
  const std::string game = std::string(VANTLE_GAME_BIN) + " --help";
  const auto piped = runCommand(game);
  EXPECT_EQ(piped.status, 0) << piped.output;
  EXPECT_NE(piped.output.find("Vantle is the entry point"), std::string::npos) << piped.output;
  EXPECT_FALSE(hasEscape(piped.output));
  // Unsets NO_COLOR so that a value inherited from the environment running the tests cannot change
  // the result.
  const auto tty = onTerminal("env -u NO_COLOR", game);
  EXPECT_TRUE(hasEscape(tty.output)) << tty.output;
  // Code 31 sets a red foreground and 39 restores the default, so just this word is coloured.
  EXPECT_NE(tty.output.find("\x1b[31mVantle\x1b[39m"), std::string::npos);
  const auto no_color = onTerminal("NO_COLOR=1", game);
  EXPECT_NE(no_color.output.find("Vantle is the entry point"), std::string::npos) << no_color.output;
  EXPECT_FALSE(hasEscape(no_color.output));
  // An empty NO_COLOR does not count.
  EXPECT_TRUE(hasEscape(onTerminal("NO_COLOR=", game).output));
}

TEST(ConsoleE2E, HelpListsEveryOptionOnALineOfItsOwn) {
  const auto game = runCommand(std::string(VANTLE_GAME_BIN) + " --help");
  EXPECT_EQ(game.status, 0);
  for (const char* opt : {"--final", "--map=", "--fresh", "--frames=", "--input=", "--screenshot=", "--uncapped",
                          "--seed=", "--minute-frames=", "--game-time=", "--show-fps", "--show-camera-pos",
                          "--auto-report", "--only-run-with-report", "--reportkey=", "--print-report-debug",
                          "--opengl-log", "--debug-client=", "-w N", "-faulthandler", "-p ", "--help"}) {
    SCOPED_TRACE(opt);
    // Escapes each dash and equals sign, so "--map=" becomes "\-\-map\=". The option must start a
    // line after exactly two spaces, and a space followed by a lower-case letter must come later
    // on that same line, which a bare option name without a description would fail.
    const std::regex line("\\n  " + std::regex_replace(std::string(opt), std::regex("[-=]"), "\\$&") + "[^\\n]* [a-z][^\\n]*\\n");
    EXPECT_TRUE(std::regex_search(game.output, line)) << game.output;
  }
  const auto tool = runCommand(std::string(VANTLE_TOOL_BIN) + " --help");
  EXPECT_EQ(tool.status, 0) << tool.output;
  for (const char* cmd : {"mapc", "mapinfo", "velson", "new-project", "matchmaker-client", "--help"}) {
    SCOPED_TRACE(cmd);
    // At least one space must follow the name directly, so "mapc" is not satisfied by a longer
    // word that begins with it, and some text must follow on the same line.
    EXPECT_TRUE(std::regex_search(tool.output, std::regex("\\n  " + std::regex_replace(std::string(cmd), std::regex("-"), "\\-") + " +\\S[^\\n]*\\n")))
        << tool.output;
  }
}

}  // namespace console_e2e_test_file
