// SPDX-License-Identifier: Apache-2.0
// Runs the built seclabel program as a person would: in a folder of the
// test's, with the bytes of standard input the test chooses, a changed
// environment, and standard output and error collected. The program runs in
// a session of its own, so it has no terminal to prompt on, and never waits
// for one.
#ifndef SECLABEL_TESTS_TOOLS_TOOL_RUNNER_H_
#define SECLABEL_TESTS_TOOLS_TOOL_RUNNER_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace seclabel::tool::test {

struct ToolResult {
  int exit = -1;  // -1: it did not exit normally
  std::string out, err;
  bool echoAtTheEnd = false;  // runOnTerminal: the terminal echoes once the program has ended
};

struct ToolRun {
  std::vector<std::string> args;
  std::string input;  // standard input
  // Variables to set, or with no value to remove, for the program only.
  std::map<std::string, std::optional<std::string>> environment;
};

// Runs SECLABEL_TOOL in folder, with its own files for standard input,
// output and error in that folder (named .tool-*).
ToolResult runTool(const std::string& folder, const ToolRun& run);

// What to type on the terminal once the program has written a prompt.
struct TerminalReply {
  std::string prompt;  // a part of what the program shows first
  std::string typed;   // then typed, as a person types it
};

// Runs SECLABEL_TOOL in folder with a terminal of its own (a pseudo-terminal
// that is its controlling terminal, and its standard input, output and
// error), answering the prompts in order. out is everything the terminal
// showed, err stays empty. A prompt that does not come within a minute ends
// the program (exit -1).
ToolResult runOnTerminal(const std::string& folder, const ToolRun& run,
                         const std::vector<TerminalReply>& replies);

// A fresh folder in the system's temporary folder; removed by removeFolder.
std::string makeFolder(const std::string& prefix);
void removeFolder(const std::string& folder);

std::string readText(const std::string& path);
bool writeText(const std::string& path, const std::string& text);

bool contains(const std::string& text, const std::string& part);

}  // namespace seclabel::tool::test

#endif  // SECLABEL_TESTS_TOOLS_TOOL_RUNNER_H_
