// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <atomic>

#include "interrupt_cleanup.h"
#include "temporary_registry.h"
#include "wide_path/wide_path_win32.h"

namespace seclabel::tool {

namespace {

std::atomic<bool> asked{false};

// Removes the file and then its private folder; false when either stays.
// The library may create the file again by name until the folder is gone,
// so the pair is repeated while the folder is found not empty.
bool removeNow(const registry::Slot& slot) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!DeleteFileW(wide_path::widePath(slot.file).c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
      return false;
    }
    if (slot.folder[0] == '\0' || RemoveDirectoryW(wide_path::widePath(slot.folder).c_str())) {
      return true;
    }
    if (GetLastError() != ERROR_DIR_NOT_EMPTY) return false;
  }
  return false;
}

// Runs on a thread of its own. Files still open elsewhere (the library's
// handles, mid-call) cannot go now: the process then goes on, and the tool
// removes them when the call returns and it sees interrupted().
BOOL WINAPI removeTemporaries(DWORD) {
  asked.store(true);
  bool all = true;
  for (const registry::Slot& slot : registry::slots) {
    if (slot.state.load() == 2 && !removeNow(slot)) all = false;
  }
  if (all) {
    char line[256];
    DWORD written = 0;
    const size_t length = registry::tallyLine(line, sizeof line);
    if (length > 0)
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written,
                nullptr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return TRUE;
}

}  // namespace

void installInterruptCleanup() { SetConsoleCtrlHandler(removeTemporaries, TRUE); }

bool interrupted() { return asked.load(); }

InterruptsDeferred::InterruptsDeferred() : saved_{} {}
InterruptsDeferred::~InterruptsDeferred() = default;

}  // namespace seclabel::tool
