// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tool_runner.h"

extern char** environ;

namespace seclabel::tool::test {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.good();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string makeFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards. An empty
  // string means that no folder was made.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void removeFolder(const std::string& folder) {
  std::error_code ignored;
  // The error_code form does not throw for a folder that is gone or cannot be removed, so cleaning
  // up does not end a test.
  std::filesystem::remove_all(folder, ignored);
}

namespace {

// The environment for a run: this process's, changed as run says.
std::vector<std::string> environmentOf(const ToolRun& run) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // A variable named in run.environment is left out here whether it is to be set or removed; the
    // loop below adds back those with a value. So no name named there stands twice: with A set to
    // 2, an inherited A=1 is dropped and A=2 appended.
    if (run.environment.count(entry.substr(0, entry.find('='))) == 0) variables.push_back(entry);
  }
  for (const auto& [name, value] : run.environment) {
    if (value) variables.push_back(name + "=" + *value);
  }
  return variables;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  // The pointers lead into the strings of words, so words must outlive the result and stay
  // unchanged while it is used.
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Reads what the terminal shows into shown until it holds part past from,
// or the program closes the terminal; false when neither comes in time.
bool readUntil(int master, std::string& shown, size_t from, const std::string& part) {
  for (int waited = 0; waited < 60;) {
    // An empty part would match at once, so it is left out of the search and means: read until the
    // terminal closes.
    if (!part.empty() && shown.find(part, from) != std::string::npos) return true;
    pollfd p{master, POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready == 0) {
      // Only a second without any output counts towards the 60; a chunk that arrives does not.
      ++waited;
      continue;
    }
    char chunk[4096];
    const ssize_t got = ready < 0 ? -1 : ::read(master, chunk, sizeof chunk);
    // errno may come from poll or from read here; an interrupted call of either kind is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return part.empty();  // EIO: every holder of the terminal closed it
    shown.append(chunk, static_cast<size_t>(got));
  }
  return false;
}

}  // namespace

ToolResult runOnTerminal(const std::string& folder, const ToolRun& run,
                         const std::vector<TerminalReply>& replies) {
  ToolResult result;
  std::vector<std::string> words = {SECLABEL_TOOL};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<std::string> variables = environmentOf(run);
  // Built before the fork, because the child must not allocate memory between fork and exec.
  std::vector<char*> argv = pointers(words), envp = pointers(variables);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    // The child: only calls that are safe after fork.
    if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  bool answered = true;
  size_t from = 0;
  for (const TerminalReply& reply : replies) {
    if (!readUntil(master, result.out, from, reply.prompt)) {
      answered = false;
      break;
    }
    // The next prompt is looked for only past what is shown by now, so a prompt asked twice with
    // the same words needs a second showing.
    from = result.out.size();
    if (::write(master, reply.typed.data(), reply.typed.size()) !=
        static_cast<ssize_t>(reply.typed.size())) {
      answered = false;
      break;
    }
  }
  // A child that is still waiting for input would never end, and waitpid below would hang, so it
  // is killed first.
  if (!answered || !readUntil(master, result.out, from, "")) ::kill(pid, SIGKILL);
  // The settings are read through the master, so this has to come before it is closed.
  termios after{};
  result.echoAtTheEnd = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && answered) {
    result.exit = WEXITSTATUS(status);
  }
  return result;
}

ToolResult runTool(const std::string& folder, const ToolRun& run) {
  ToolResult result;
  const std::string in = folder + "/.tool-stdin", out = folder + "/.tool-stdout",
                    err = folder + "/.tool-stderr";
  // Standard input is a finished file, not a pipe, so the test need not feed the program while it
  // runs.
  if (!writeText(in, run.input)) return result;

  std::vector<std::string> words = {SECLABEL_TOOL};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<std::string> variables = environmentOf(run);
  std::vector<char*> argv = pointers(words), envp = pointers(variables);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added. The three files are opened before the change of folder, so
  // a relative folder still leads to them.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session has no controlling terminal: /dev/tty cannot be opened.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return result;
  result.exit = WEXITSTATUS(status);
  // Read only after waitpid, when the program has written all it will.
  result.out = readText(out);
  result.err = readText(err);
  return result;
}

}  // namespace seclabel::tool::test
