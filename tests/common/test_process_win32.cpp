// SPDX-License-Identifier: Apache-2.0
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <thread>

#include "test_process.h"

namespace seclabel::test_platform {

const bool kSignals = false;
const char* const kNullDevice = "NUL";
const bool kPosixDeviceFiles = false;

std::string missingFileMessage() {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  std::string out(text, n);
  // System messages end in a full stop and a line break, which are stripped to leave the bare
  // sentence. If the call fails, n is 0 and the result is empty.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

bool makeNamedPipe(const std::string&) { return false; }

struct Process::State {
  HANDLE process = nullptr;
  std::thread feeder;
  std::optional<ProcessEnd> end;
  std::string error;
};

namespace {

constexpr int kStartAttempts = 3;

// Call this right after the failing function, because a later API call can overwrite the error
// code.
std::string lastError(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when empty or holding a space, tab or quote; a quote escaped with
// a backslash, and the backslashes before a quote (or before the closing
// quote) doubled.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are counted, not copied, until the next character shows whether they need
  // doubling. In a\"b the quote follows one backslash, so 2 * 1 + 1 = 3 backslashes go before it.
  // In C:\my dir the single backslash is followed by a letter and stays single.
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

// Variable names on Windows ignore case, so a change to "Path" must also replace an inherited
// "PATH".
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// This process's environment block with the request's changes.
std::string environmentFor(const ProcessRequest& request) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips the
  // text and its zero.
  for (const char* entry = strings; entry != nullptr && *entry != '\0';
       entry += strlen(entry) + 1) {
    const std::string word = entry;
    // Entries such as "=C:=C:\folder" start with their '='.
    const std::string name = word.substr(0, word.find('=', 1));
    bool changed = false;
    for (const auto& change : request.environment)
      changed = changed || sameName(change.first, name);
    if (!changed) block += word + '\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : request.environment) {
    if (value) block += name + "=" + *value + '\0';
  }
  // The extra zero is the empty string that ends the block: A=1 alone becomes A=1 followed by two
  // zeros.
  block += '\0';
  return block;
}

HANDLE openInheritable(const std::string& path, bool write) {
  // The child can use these handles only if they are inheritable. The sharing flags let output and
  // error name the same file, and CREATE_ALWAYS empties an existing one.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void feed(HANDLE pipe, std::string bytes) {
  for (size_t at = 0; at < bytes.size();) {
    DWORD put = 0;
    // The cap keeps the size within a DWORD. For example, 150000 bytes are requested as 65536,
    // 65536 and 18928. The write fails once the child is gone and no read end is left, which ends
    // the loop.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 16));
    if (!WriteFile(pipe, bytes.data() + at, chunk, &put, nullptr) || put == 0) break;
    at += put;
  }
  CloseHandle(pipe);
}

}  // namespace

Process::Process(const ProcessRequest& request) : state_(std::make_unique<State>()) {
  HANDLE input = INVALID_HANDLE_VALUE, writer = nullptr;
  if (request.inputBytes) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    if (!CreatePipe(&input, &writer, &inherit, 0)) {
      state_->error = lastError("CreatePipe");
      return;
    }
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
  } else {
    input = openInheritable(request.inputFile.empty() ? kNullDevice : request.inputFile, false);
  }
  const HANDLE output =
      openInheritable(request.outputFile.empty() ? kNullDevice : request.outputFile, true);
  const HANDLE error =
      openInheritable(request.errorFile.empty() ? kNullDevice : request.errorFile, true);
  auto closeAll = [&] {
    for (HANDLE h : {input, output, error}) {
      if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
  };
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
      error == INVALID_HANDLE_VALUE) {
    state_->error = lastError("cannot open the standard streams");
    closeAll();
    if (writer != nullptr) CloseHandle(writer);
    return;
  }
  std::string line = quoted(request.program);
  for (const std::string& arg : request.args) line += " " + quoted(arg);
  std::string environment = environmentFor(request);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION info = {};
  // Under wine on a loaded machine the new process's own start-up can fail
  // (ERROR_INTERNAL_ERROR after some seconds) although nothing is wrong with
  // the program: that one failure is tried again, a few times; any other
  // failure to start is reported at once.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    created =
        CreateProcessA(request.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, environment.data(),
                       request.folder.empty() ? nullptr : request.folder.c_str(), &startup, &info);
    if (created || GetLastError() != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  if (!created) state_->error = lastError("cannot start " + request.program);
  closeAll();
  if (!created) {
    if (writer != nullptr) CloseHandle(writer);
    return;
  }
  CloseHandle(info.hThread);
  state_->process = info.hProcess;
  if (writer != nullptr) state_->feeder = std::thread(feed, writer, *request.inputBytes);
}

// The process handle is closed last, because wait() needs it. Termination comes first, so that
// neither the wait nor the join can block on a running child.
Process::~Process() {
  if (state_->process != nullptr && !state_->end) {
    TerminateProcess(state_->process, 1);
    wait();
  }
  if (state_->feeder.joinable()) state_->feeder.join();
  if (state_->process != nullptr) CloseHandle(state_->process);
}

bool Process::started() const { return state_->process != nullptr; }

long Process::id() const {
  return state_->process != nullptr ? static_cast<long>(GetProcessId(state_->process)) : 0;
}

bool Process::interrupt(int) { return false; }

ProcessEnd Process::wait() {
  if (state_->end) return *state_->end;
  ProcessEnd end;
  if (state_->process == nullptr) {
    end.error = state_->error;
    state_->end = end;
    return end;
  }
  end.started = true;
  DWORD code = 0;
  if (WaitForSingleObject(state_->process, INFINITE) != WAIT_OBJECT_0) {
    end.error = lastError("WaitForSingleObject");
  } else if (!GetExitCodeProcess(state_->process, &code)) {
    end.error = lastError("GetExitCodeProcess");
  } else {
    end.exited = true;
    // The full 32-bit code is kept, so a crash code such as 0xC0000005 appears as the negative
    // number -1073741819.
    end.status = static_cast<int>(code);
  }
  if (state_->feeder.joinable()) state_->feeder.join();
  state_->end = end;
  return end;
}

ProcessEnd runProcess(const ProcessRequest& request) {
  Process process(request);
  return process.wait();
}

}  // namespace seclabel::test_platform
