// SPDX-License-Identifier: Apache-2.0
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "interrupt_cleanup.h"
#include "temporary_registry.h"

namespace seclabel::tool {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Threads between the creation of a temporary file and its registration,
// and a signal that arrived meanwhile on another thread. The handler stores
// `pending` before it reads `deferring`, and a deferring thread lowers
// `deferring` before it reads `pending`: one of them always sees the other,
// so the signal is never lost, and is acted on once no file is unregistered.
std::atomic<int> deferring{0};
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Removes the file and then its private folder. The library may create the
// file again by name (it opens its output with creation) until the folder is
// gone, so the pair is repeated while the folder is found not empty.
void removeNow(const registry::Slot& slot) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unlink(slot.file);
    if (slot.folder[0] == '\0' || rmdir(slot.folder) == 0 || errno != ENOTEMPTY) return;
  }
}

extern "C" void removeTemporaries(int signal) {
  pending.store(signal);
  if (deferring.load() > 0) return;
  for (const registry::Slot& slot : registry::slots) {
    if (slot.state.load() == 2 && !slot.unnamed) removeNow(slot);
  }
  char line[256];
  if (const size_t length = registry::tallyLine(line, sizeof line); length > 0) {
    (void)!write(STDERR_FILENO, line, length);
  }
  // Ends the process as the signal would have: the caller sees it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

void installInterruptCleanup() {
  // Once per process: a later call must never put the handler back after it
  // restored the default action to end the process.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = removeTemporaries;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction before {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// The handler ends the process itself.
bool interrupted() { return false; }

static_assert(sizeof(sigset_t) <= sizeof(InterruptsDeferred));

InterruptsDeferred::InterruptsDeferred() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
  deferring.fetch_add(1);
  // An interruption already under way (its handler may be removing the
  // registered files right now): no new file may be made, or it would be
  // left behind. Step back, let the signal end the process, and wait.
  if (const int signal = pending.load(); signal != 0) {
    if (deferring.fetch_sub(1) == 1) kill(getpid(), signal);
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
    for (;;) pause();
  }
}

InterruptsDeferred::~InterruptsDeferred() {
  deferring.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
  // A signal another thread took meanwhile: sent again to the process.
  if (const int signal = pending.load(); signal != 0 && deferring.load() == 0)
    kill(getpid(), signal);
}

}  // namespace seclabel::tool
