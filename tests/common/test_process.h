// SPDX-License-Identifier: Apache-2.0
// Running another program from a test, one source file per system behind
// it: its arguments, where its standard streams come from and go to, the
// environment it gets, its end, and (where the system has them) signals.
#ifndef SECLABEL_TESTS_COMMON_TEST_PROCESS_H_
#define SECLABEL_TESTS_COMMON_TEST_PROCESS_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace seclabel::test_platform {

// Whether a running child can be sent a signal and its end by that signal
// observed (POSIX). On Windows interrupt() always fails.
extern const bool kSignals;

// Whether the system has the POSIX device files and objects a test may give
// a program: /dev/stdout, /dev/full, named pipes made by mkfifo (POSIX only).
extern const bool kPosixDeviceFiles;

// The name of the system's null device: /dev/null, or NUL on Windows.
extern const char* const kNullDevice;

// What the system says for a file that does not exist: strerror(ENOENT) on
// POSIX; on Windows the system's message for ERROR_FILE_NOT_FOUND, without
// its closing full stop and line break.
std::string missingFileMessage();

// Makes a named pipe at `path` (mkfifo, mode 0600); false on failure and
// where the system has none (Windows).
bool makeNamedPipe(const std::string& path);

// How a child is started. Every argument reaches the child's main() exactly
// as given here, spaces, quotes and backslashes included.
struct ProcessRequest {
  std::string program;                    // the program's file
  std::vector<std::string> args;          // its arguments, after its own name
  std::string folder;                     // its current folder; empty: this process's
  std::string inputFile;                  // its standard input from this file ...
  std::optional<std::string> inputBytes;  // ... or from a pipe that holds these bytes and
                                          // then ends; neither: an empty standard input
  std::string outputFile;                 // its standard output, created or emptied first
  std::string errorFile;                  // its standard error, created or emptied first
  // Changes to this process's environment for the child: a name and its
  // value, or no value to remove the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// How a child ended.
struct ProcessEnd {
  bool started = false;  // false: the child could not be started (`error` says why)
  bool exited = false;   // it ended by exiting (then `status` is its exit status)
  int status = -1;
  int signal = 0;  // the signal that ended it, when it did not exit (POSIX)
  std::string error;
};

// A running child. Destroying it without wait() kills the child and waits
// for it, so that no test leaves a child behind. Children are started from
// one thread at a time: on Windows the handles a child gets are inheritable
// while it is being created, and a child created at the same moment by
// another thread could get them too.
class Process {
 public:
  // Starts the child; started() tells whether that worked (wait() then says
  // why not). The bytes of `inputBytes` are fed from another thread.
  explicit Process(const ProcessRequest& request);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const;
  // The child's process id; 0 when it did not start.
  long id() const;
  // Sends `signal` to the running child; false where that cannot be done
  // (on Windows, always).
  bool interrupt(int signal);
  // Waits for the child's end, once (later calls return the same end).
  ProcessEnd wait();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Starts the child and waits for its end.
ProcessEnd runProcess(const ProcessRequest& request);

}  // namespace seclabel::test_platform

#endif  // SECLABEL_TESTS_COMMON_TEST_PROCESS_H_
