#include <windows.h>

#include <atomic>
#include <cstring>

#include "interrupt_cleanup.h"

namespace seclabel::tool {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathCapacity = MAX_PATH + 1;

// A slot is free (0), being filled (1) or armed (2).
struct Slot {
  std::atomic<int> state{0};
  char path[kPathCapacity];
};
Slot slots[kSlots];
std::atomic<bool> asked{false};

// Runs on a thread of its own. Files still open elsewhere (the library's
// handles, mid-call) cannot go now: the process then goes on, and the tool
// removes them when the call returns and it sees interrupted().
BOOL WINAPI removeTemporaries(DWORD) {
  asked.store(true);
  bool all = true;
  for (Slot& slot : slots) {
    if (slot.state.load() == 2 && !DeleteFileA(slot.path) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      all = false;
    }
  }
  if (all) ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void installInterruptCleanup() { SetConsoleCtrlHandler(removeTemporaries, TRUE); }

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

bool interrupted() { return asked.load(); }

InterruptsDeferred::InterruptsDeferred() : saved_{} {}
InterruptsDeferred::~InterruptsDeferred() = default;

}  // namespace seclabel::tool
