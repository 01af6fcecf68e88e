// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "secret_input.h"

namespace seclabel::tool::system {

namespace {

// The console input and its mode while echo is off, for the handler that
// puts the mode back when Ctrl-C or a closing console ends the process.
HANDLE consoleInput = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;

BOOL WINAPI restoreMode(DWORD) {
  SetConsoleMode(consoleInput, savedMode);
  return FALSE;  // the other handlers, and then the end of the process
}

void writeConsole(HANDLE out, const std::string& text) {
  DWORD put = 0;
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleA(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  }
}

}  // namespace

bool readFromTerminal(const std::string& prompt, SecretText& line, std::string& error) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    error = "no console to read it from";
    return false;
  }
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  consoleInput = in;
  savedMode = mode;
  SetConsoleCtrlHandler(restoreMode, TRUE);
  bool ok = SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                   ENABLE_PROCESSED_INPUT) != 0;
  if (!ok) error = "cannot turn off the console's echo";
  if (ok) {
    writeConsole(out, prompt);
    line.clear();
    bool full = false;
    for (;;) {
      char c = 0;
      DWORD got = 0;
      if (!ReadConsoleA(in, &c, 1, &got, nullptr)) {
        error = "cannot read the console";
        ok = false;
        break;
      }
      if (c == '\r') {
        // The line ends in "\r\n": the '\n' is taken too, for the next reader.
        ReadConsoleA(in, &c, 1, &got, nullptr);
        break;
      }
      if (got == 0 || c == '\n') break;
      full = full || !line.append(c);
    }
    if (ok && full) {
      error = "it is longer than " + std::to_string(SecretText::kCapacity) + " bytes";
      ok = false;
    }
    writeConsole(out, "\r\n");
  }
  SetConsoleMode(in, mode);
  SetConsoleCtrlHandler(restoreMode, FALSE);
  if (!ok) line.clear();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  return ok;
}

}  // namespace seclabel::tool::system
