// SPDX-License-Identifier: Apache-2.0
#include "secret_input.h"

#include <cerrno>
#include <cstring>

namespace seclabel::tool {

bool SecretText::append(char c) {
  if (text_.size() >= kCapacity) return false;
  text_.bytes.push_back(c);  // within the capacity reserved: the buffer stays
  return true;
}

bool readSecretLine(std::FILE* in, SecretText& line, std::string& error) {
  line.clear();
  bool cr = false;  // a '\r' held back: before '\n' or the end it ends the line
  bool full = false;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
    if (c == '\0') {
      line.clear();
      error = "it holds a zero byte";
      return false;
    }
    if (cr) full = full || !line.append('\r');
    cr = c == '\r';
    if (!cr) full = full || !line.append(static_cast<char>(c));
  }
  if (std::ferror(in)) {
    line.clear();
    error = std::strerror(errno);
    return false;
  }
  if (full) {
    line.clear();
    error = "its first line is longer than " + std::to_string(SecretText::kCapacity) + " bytes";
    return false;
  }
  return true;
}

}  // namespace seclabel::tool
