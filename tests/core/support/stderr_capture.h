// Captures what is written to file descriptor 2 while it lives.
#ifndef SECLABEL_TESTS_SUPPORT_STDERR_CAPTURE_H_
#define SECLABEL_TESTS_SUPPORT_STDERR_CAPTURE_H_

#include <string>

namespace seclabel::testing {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Restores standard error and returns everything written to it since construction.
  std::string finish();

 private:
  int saved_ = -1;
  int capture_ = -1;
};

// Sets an environment variable for the lifetime of the object, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_SUPPORT_STDERR_CAPTURE_H_
