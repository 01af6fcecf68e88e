// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "test_process.h"

extern char** environ;

namespace seclabel::test_platform {

const bool kSignals = true;
const char* const kNullDevice = "/dev/null";
const bool kPosixDeviceFiles = true;

std::string missingFileMessage() { return strerror(ENOENT); }

bool makeNamedPipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// pid stays -1 until the spawn succeeds, and end stays empty until wait() has a result, so the two
// together tell whether a child is still to be collected.
struct Process::State {
  pid_t pid = -1;
  std::thread feeder;
  std::optional<ProcessEnd> end;
  std::string error;
};

namespace {

// This environment with the request's changes, as "NAME=value" words.
std::vector<std::string> environmentFor(const ProcessRequest& request) {
  std::vector<std::string> words;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string word = *entry;
    const std::string name = word.substr(0, word.find('='));
    bool changed = false;
    // A change without a value removes the variable, because the inherited word is dropped here
    // and nothing replaces it below. With A=1 and B=2 inherited, changing B to no value and C to 3
    // gives A=1 and C=3.
    for (const auto& change : request.environment) changed = changed || change.first == name;
    if (!changed) words.push_back(word);
  }
  for (const auto& [name, value] : request.environment) {
    if (value) words.push_back(name + "=" + *value);
  }
  return words;
}

// Writes all of `bytes` to `fd`, then closes it. A child that ends without
// reading them all makes write() fail with EPIPE: SIGPIPE is blocked in
// this thread, and its pending instance ends with the thread.
void feed(int fd, std::string bytes) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  // write() may take only part of the bytes when the pipe is full, so the loop goes on from the
  // offset reached. An interrupted call is repeated without moving it.
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  close(fd);
}

}  // namespace

Process::Process(const ProcessRequest& request) : state_(std::make_unique<State>()) {
  std::vector<std::string> words = {request.program};
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // Pointers are taken only after words is complete, since a growing vector would move its
  // strings. Both words and environment must live until posix_spawn returns.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentFor(request);
  std::vector<char*> envp;
  for (std::string& w : environment) envp.push_back(w.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (request.inputBytes) {
    // Close-on-exec keeps the write end out of the child. A child holding it would never see the
    // end of its own input. The copy that dup2 makes on descriptor 0 stays open across exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state_->error = std::string("pipe: ") + strerror(errno);
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  } else {
    const std::string in = request.inputFile.empty() ? kNullDevice : request.inputFile;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  }
  const std::string out = request.outputFile.empty() ? kNullDevice : request.outputFile;
  const std::string err = request.errorFile.empty() ? kNullDevice : request.errorFile;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added, so relative stream paths are opened from this process's
  // folder, before the child changes to its own.
  if (!request.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
  // The child starts with the default action for every signal this process
  // may ignore or block.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The two signal sets above have no effect unless their flags are set.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // With this process's read end closed, the child's end is what keeps the pipe readable. Once
  // that is gone, feed() gets EPIPE instead of blocking on a full pipe.
  if (fds[0] >= 0) close(fds[0]);
  // posix_spawn returns the error number itself, so spawned is what goes to strerror.
  if (spawned != 0) {
    state_->error = "cannot start " + request.program + ": " + strerror(spawned);
    if (fds[1] >= 0) close(fds[1]);
    return;
  }
  state_->pid = pid;
  if (fds[1] >= 0) state_->feeder = std::thread(feed, fds[1], *request.inputBytes);
}

// The kill comes first so that wait() cannot hang on a running child. The thread must be joined
// before State goes, since destroying a joinable std::thread ends the program.
Process::~Process() {
  if (state_->pid > 0 && !state_->end) {
    kill(state_->pid, SIGKILL);
    wait();
  }
  if (state_->feeder.joinable()) state_->feeder.join();
}

bool Process::started() const { return state_->pid > 0; }

long Process::id() const { return state_->pid > 0 ? static_cast<long>(state_->pid) : 0; }

bool Process::interrupt(int signal) {
  // A collected pid may be reused by another process, so no signal is sent once end is set. The
  // check on pid also matters: kill() with -1 would signal every process it may reach.
  return state_->pid > 0 && !state_->end && kill(state_->pid, signal) == 0;
}

ProcessEnd Process::wait() {
  if (state_->end) return *state_->end;
  ProcessEnd end;
  if (state_->pid <= 0) {
    end.error = state_->error;
    state_->end = end;
    return end;
  }
  end.started = true;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(state_->pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (state_->feeder.joinable()) state_->feeder.join();
  if (waited != state_->pid) {
    end.error = std::string("waitpid: ") + strerror(errno);
  } else if (WIFEXITED(status)) {
    end.exited = true;
    // Only the low 8 bits of the exit value arrive here: exit(256) reads as 0.
    end.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  state_->end = end;
  return end;
}

ProcessEnd runProcess(const ProcessRequest& request) {
  Process process(request);
  return process.wait();
}

}  // namespace seclabel::test_platform
