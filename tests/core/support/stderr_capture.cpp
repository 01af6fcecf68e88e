#include "support/stderr_capture.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

namespace seclabel::testing {

StderrCapture::StderrCapture() {
  fflush(stderr);
  FILE* file = tmpfile();
  if (file == nullptr) return;
  capture_ = dup(fileno(file));
  fclose(file);
  saved_ = dup(STDERR_FILENO);
  dup2(capture_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  std::string text;
  if (saved_ < 0) return text;
  fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t got; (got = pread(capture_, buffer, sizeof buffer, offset)) > 0; offset += got) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(capture_);
  capture_ = -1;
  return text;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    hadOld_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace seclabel::testing
