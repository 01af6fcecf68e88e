// SPDX-License-Identifier: Apache-2.0
// Secrets the tool reads (PINs): held in memory that is wiped when they go,
// and read from the terminal without echo. secret_input_posix.cpp (termios)
// or secret_input_win32.cpp (the console's mode) is built behind
// readFromTerminal; secret_input.cpp holds the rest.
#ifndef SECLABEL_TOOLS_SECLABEL_SECRET_INPUT_H_
#define SECLABEL_TOOLS_SECLABEL_SECRET_INPUT_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "secret/secret.h"

namespace seclabel::tool {

// A secret text of at most kCapacity bytes. Its buffer is set aside once and
// never moved, so no copy of the secret is left behind in freed memory; it
// is wiped when the text is cleared or goes.
class SecretText {
 public:
  static constexpr size_t kCapacity = 1024;

  SecretText() { text_.bytes.reserve(kCapacity); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // Appends c; false, with nothing appended, when the text is full.
  bool append(char c);
  // Wipes the whole buffer and empties the text; the buffer stays.
  void clear() { text_.wipe(); }

  const char* c_str() const { return text_.bytes.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.bytes.empty(); }
  bool operator==(const SecretText& other) const { return text_.bytes == other.text_.bytes; }

 private:
  common::Secret<std::string> text_;
};

// Reads one line from in, the line break ("\n" or "\r\n") left out. False,
// with a reason that never holds the secret, for a line longer than
// SecretText::kCapacity, a zero byte in it, or a failed read.
bool readSecretLine(std::FILE* in, SecretText& line, std::string& error);

namespace system {

// Writes prompt on the process's terminal (not its standard streams) and
// reads one line there with echo off; echo is restored before this returns,
// and before the process stops or ends for a signal taken meanwhile (the
// prompt is asked again after a stop). False, with a reason, when the
// process has no terminal or the read fails.
bool readFromTerminal(const std::string& prompt, SecretText& line, std::string& error);

}  // namespace system

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_SECRET_INPUT_H_
