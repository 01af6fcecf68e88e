// SPDX-License-Identifier: Apache-2.0
// Temporary files that an interruption removes: SIGINT, SIGTERM and SIGHUP
// on POSIX, Ctrl-C, Ctrl-Break and the console's closing on Windows.
// interrupt_cleanup_posix.cpp or interrupt_cleanup_win32.cpp is built behind it.
#ifndef SECLABEL_TOOLS_SECLABEL_INTERRUPT_CLEANUP_H_
#define SECLABEL_TOOLS_SECLABEL_INTERRUPT_CLEANUP_H_

#include <string>

namespace seclabel::tool {

// Installs the handlers, once, before the first temporary file is made.
// POSIX: the handler removes every registered file with async-signal-safe
// calls, then ends the process by the same signal. Windows: the handler
// removes the files it can and ends the process; a file another handle
// holds open (the library's, mid-call) is left to the tool, which sees
// interrupted() when the call returns and removes it on its way out.
void installInterruptCleanup();

// Registers path for removal on interruption; a handle for unregistering,
// or -1 when the path is too long or too many are registered (the file is
// then not removed on interruption).
// An unnamed file (unnamed) is registered only to be seen, never removed.
int registerTemporary(const std::string& path, bool unnamed = false);
void unregisterTemporary(int handle);

// True once an interruption was asked for and the process still runs.
bool interrupted();

// While one lives, interruptions wait (POSIX: the signals are blocked): a
// file created and registered under it is never left behind by one that
// arrives in between. On Windows the handler runs on a thread of its own,
// and the tool removes what it finds registered.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  alignas(8) unsigned char saved_[256];  // the signal mask before
};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_INTERRUPT_CLEANUP_H_
