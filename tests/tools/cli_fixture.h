// SPDX-License-Identifier: Apache-2.0
// The built seclabel program, run as a person would run it, on files in a
// fresh folder, with the label engine's keystore in that folder too.
#ifndef SECLABEL_TESTS_TOOLS_CLI_FIXTURE_H_
#define SECLABEL_TESTS_TOOLS_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "label_json.h"
#include "test_platform.h"
#include "test_process.h"

namespace seclabel::tool {

namespace fs = std::filesystem;

struct Result {
  int exit = -1;
  std::string out, err;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Bytes readBytes(const std::string& path) {
  const std::string text = readText(path);
  return Bytes(text.begin(), text.end());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline Bytes randomBytes(size_t n, unsigned stream) {
  std::mt19937 gen(stream);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_platform::makeTempFolder("seclabel-cli-");
    ASSERT_FALSE(dir_.empty());
    example_ = file("example.der");
    ASSERT_EQ(run({"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "--out", example_}).exit, 0);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Where the tool's standard streams come from and go to. By default
  // standard input is empty and the output and error go to files read back.
  struct Streams {
    std::string inputFile = {};           // standard input from this file
    std::optional<Bytes> inputPipe = {};  // standard input from a pipe holding these bytes
    std::string outputFile = {};          // standard output to this file (not read back)
  };

  // How the tool is started: in the test's folder, so that relative names
  // are its files, with the engine's keystore there too. Its standard output
  // and error go to files of names no earlier run used: under wine a file
  // removed while a finished child's handle on it is still being closed can
  // vanish once that handle goes, taking a new file of the same name along.
  test_platform::ProcessRequest request(const std::vector<std::string>& args,
                                        const Streams& streams) {
    ++runs_;
    test_platform::ProcessRequest s;
    s.program = test_platform::systemPath(SECLABEL_TOOL);
    s.args = args;
    s.folder = dir_;
    s.inputFile = streams.inputFile;
    if (streams.inputPipe) {
      s.inputBytes = std::string(streams.inputPipe->begin(), streams.inputPipe->end());
    }
    s.outputFile =
        streams.outputFile.empty() ? file(".stdout-" + std::to_string(runs_)) : streams.outputFile;
    s.errorFile = file(".stderr-" + std::to_string(runs_));
    s.environment = {{"LABEL_ENGINE_HOME", dir_}};
    return s;
  }

  // Runs the tool to its end.
  Result run(const std::vector<std::string>& args) { return run(args, Streams()); }
  Result run(const std::vector<std::string>& args, const Streams& streams) {
    Result r;
    const test_platform::ProcessRequest s = request(args, streams);
    const test_platform::ProcessEnd end = test_platform::runProcess(s);
    if (!end.started || !end.exited) {
      ADD_FAILURE() << "the tool did not exit normally: " << end.error << " signal " << end.signal;
      return r;
    }
    r.exit = end.status;
    if (streams.outputFile.empty()) r.out = readText(s.outputFile);
    r.err = readText(s.errorFile);
    return r;
  }

  // The temporary files of outputs left in the test's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find("seclabel-tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // A label like the example with a few fields changed, written as DER.
  std::string labelFile(const std::string& name, uint8_t level, const std::string& text1) {
    Label l = decodeLabel(readBytes(example_));
    l.classificationLevel = level;
    l.text1 = text1;
    const std::string path = file(name);
    writeBytes(path, encodeLabel(l));
    return path;
  }

  std::string dir_;
  std::string example_;
  int runs_ = 0;
};

}  // namespace seclabel::tool

#endif  // SECLABEL_TESTS_TOOLS_CLI_FIXTURE_H_
