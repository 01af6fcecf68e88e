#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "interrupt_cleanup.h"

namespace seclabel::tool {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathCapacity = 4096;

// A slot is free (0), being filled (1) or armed (2); the handler reads only
// armed slots, whose path is complete.
struct Slot {
  std::atomic<int> state{0};
  char path[kPathCapacity];
};
Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaries(int signal) {
  for (Slot& slot : slots) {
    if (slot.state.load() == 2) unlink(slot.path);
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

int registerTemporary(const std::string& path) {
  if (path.size() >= kPathCapacity) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (slots[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int handle) {
  if (handle >= 0 && handle < kSlots) slots[handle].state.store(0);
}

// The handler ends the process itself.
bool interrupted() { return false; }

static_assert(sizeof(sigset_t) <= sizeof(InterruptsDeferred));

InterruptsDeferred::InterruptsDeferred() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

InterruptsDeferred::~InterruptsDeferred() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace seclabel::tool
