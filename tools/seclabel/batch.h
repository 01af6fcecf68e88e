// SPDX-License-Identifier: Apache-2.0
// protect and restore on many files at once: FILE... --out-dir DIR, folders
// walked with -r, the files shared among -j workers in one process, each
// worker with a core object of its own.
#ifndef SECLABEL_TOOLS_SECLABEL_BATCH_H_
#define SECLABEL_TOOLS_SECLABEL_BATCH_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "core_session.h"

namespace seclabel::tool {

// The most workers -j gives; the interruption cleanup holds a temporary
// file for each (interrupt_cleanup_*.cpp).
constexpr int kMaxWorkers = 64;

// Writes line and a newline to standard error; during a batch, never into
// the middle of its progress line.
void errorLine(const std::string& line);

// A number of bytes for people: "512 B", "4.0 KiB", "1.5 GiB".
std::string amount(double bytes);

// The bytes the outputs being written hold so far (the armed temporary
// files of every worker), scaled by numerator / denominator to the bytes of
// input they stand for.
uint64_t bytesInFlight(uint64_t numerator, uint64_t denominator);

// The progress line of one long file, on standard error while it is a
// terminal and not with -q: once the work has lasted a second, four times a
// second, the bytes its output holds (scaled to its input's), of total, the
// rate and the time left. Measured from outside the library's call, which
// gives no callback, by the size of the output's temporary file.
class ProgressMeter {
 public:
  ProgressMeter(const char* command, uint64_t total, const Options& o, uint64_t numerator,
                uint64_t denominator);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// What a file's work returns when it left the file alone, having said why.
constexpr int kSkipped = -1;

// One file's work: input to output through session; kExitOk or kSkipped, or
// a Failure thrown (DamagedFile and NotProtectedFile counted apart), which
// the batch reports.
using FileAction =
    std::function<int(const std::string& input, const std::string& output, CoreSession& session)>;

// The output's name for an input's name (a name, not a path).
using OutputName = std::function<std::string(const std::string& inputName)>;

// Runs action on every file of o.files (the files of folders too with -r),
// each written to o.outDir under outputName of its name (with o.inPlace
// beside the file itself), with o.jobs
// workers (0: one per core). Failures of single files are reported and the
// others still done; the summary line "N done, M failed, K damaged" (and
// how many were not protected, and skipped, when any) ends the run, and the
// exit status is the worst outcome: damage (3) over a failure (1) over a
// file that is not protected (4) over success (0).
int runBatch(const char* command, const Options& o, CoreSession& session,
             const OutputName& outputName, const FileAction& action);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_BATCH_H_
