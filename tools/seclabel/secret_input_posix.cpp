// SPDX-License-Identifier: Apache-2.0
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "secret_input.h"

namespace seclabel::tool::system {

namespace {

// Signals that end or stop the process while it reads. The handler only
// records the signal: the read returns (no SA_RESTART), echo is restored,
// and the signal is then raised again as the process had it before.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
volatile sig_atomic_t caught = 0;

extern "C" void recordSignal(int signal) { caught = signal; }

bool isStop(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

class Terminal {
 public:
  Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int fd() const { return fd_; }

  void write(const std::string& text) const {
    for (size_t at = 0; at < text.size();) {
      const ssize_t put = ::write(fd_, text.data() + at, text.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // a prompt that cannot be shown does not stop the read
      at += static_cast<size_t>(put);
    }
  }

 private:
  int fd_;
};

enum class Read { Line, Signal, Failed };

// One attempt: echo off, the prompt, the line, echo back on.
Read readOnce(const Terminal& tty, const termios& saved, const std::string& prompt,
              SecretText& line, std::string& error) {
  struct sigaction record {
  }, before[kSignalCount];
  record.sa_handler = recordSignal;
  sigemptyset(&record.sa_mask);
  caught = 0;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &record, &before[i]);

  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON;
  Read result = Read::Line;
  if (tcsetattr(tty.fd(), TCSAFLUSH, &quiet) != 0 && caught == 0) {
    error = std::string("cannot turn off the terminal's echo: ") + std::strerror(errno);
    result = Read::Failed;
  } else {
    tty.write(prompt);
    line.clear();
    bool full = false;
    for (;;) {
      char c = 0;
      const ssize_t got = caught != 0 ? -1 : ::read(tty.fd(), &c, 1);
      if (caught != 0) {
        result = Read::Signal;
        break;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = std::string("cannot read the terminal: ") + std::strerror(errno);
        result = Read::Failed;
        break;
      }
      if (got == 0 || c == '\n' || c == '\r') break;
      full = full || !line.append(c);
    }
    if (result == Read::Line && full) {
      error = "it is longer than " + std::to_string(SecretText::kCapacity) + " bytes";
      result = Read::Failed;
    }
    tcsetattr(tty.fd(), TCSAFLUSH, &saved);
    tty.write("\n");
  }
  if (result != Read::Line) line.clear();
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &before[i], nullptr);
  return result;
}

}  // namespace

bool readFromTerminal(const std::string& prompt, SecretText& line, std::string& error) {
  const Terminal tty;
  if (tty.fd() < 0) {
    error = std::string("no terminal to read it from (") + std::strerror(errno) + ")";
    return false;
  }
  termios saved{};
  if (tcgetattr(tty.fd(), &saved) != 0) {
    error = std::string("no terminal to read it from (") + std::strerror(errno) + ")";
    return false;
  }
  for (;;) {
    switch (readOnce(tty, saved, prompt, line, error)) {
      case Read::Line:
        return true;
      case Read::Failed:
        return false;
      case Read::Signal:
        break;
    }
    // Echo is on again: the signal does what it would have done. After a
    // stop, or a signal the process ignores or handles, the prompt is asked
    // again.
    const int signal = caught;
    ::raise(signal);
    if (!isStop(signal)) {
      error = "interrupted";
      return false;
    }
  }
}

}  // namespace seclabel::tool::system
