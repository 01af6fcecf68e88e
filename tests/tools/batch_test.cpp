// SPDX-License-Identifier: Apache-2.0
// protect and restore on many files at once (--out-dir, -r, -j), run as a
// person would run the built tool, on files in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "unnamed_outputs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using seclabel::tool::unnamedOutputs;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeRandom(const fs::path& path, size_t size, unsigned stream) {
  std::mt19937 gen(stream);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every regular file under folder, by its path relative to folder, with its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).generic_string()] = readText(entry.path());
    }
  }
  return files;
}

struct Result {
  int exit = -1;
  std::string err;
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "seclabel-batch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(setenv("LABEL_ENGINE_HOME", dir_.c_str(), 1), 0);
    ASSERT_EQ(run({"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "--out", "label.der"}).exit, 0);
  }
  void TearDown() override {
    unsetenv("LABEL_ENGINE_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Starts the tool in the test's folder with standard error on errFd (a
  // file of the folder when -1); its process id.
  pid_t start(const std::vector<std::string>& args, int errFd = -1) {
    std::vector<std::string> words = {SECLABEL_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string err = at(".stderr").string();
    if (errFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Result run(const std::vector<std::string>& args) {
    Result r;
    const pid_t pid = start(args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      ADD_FAILURE() << "the tool did not run to its end";
      return r;
    }
    r.exit = WEXITSTATUS(status);
    r.err = readText(at(".stderr"));
    return r;
  }

  // Temporary files of outputs anywhere under the test's folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find("seclabel-tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  // Enough work for more than the progress line's first second: 128 MiB
  // in 4 files (about two seconds for one worker).
  void makeLongWork() const {
    for (unsigned i = 0; i < 4; ++i)
      writeRandom(at("in/big" + std::to_string(i)), 32u << 20, 7 + i);
  }

  fs::path dir_;
};

// One batch command line, what it exits with, and the files it leaves in out/.
struct Case {
  const char* name;
  std::vector<std::string> setup;  // files to make under in/ ("sub/x" makes a folder)
  std::vector<std::string> args;   // after "protect -l label.der"
  int exit;
  std::vector<std::string> written;  // under out/, exactly these files
  const char* message;               // on standard error
};

TEST_F(Batch, ProtectCases) {
  const std::vector<Case> cases = {
      {"several files",
       {"a", "b", "c"},
       {"in/a", "in/b", "in/c", "--out-dir", "out"},
       0,
       {"a.sl", "b.sl", "c.sl"},
       "3 done, 0 failed, 0 damaged"},
      {"a folder with -r",
       {"a", "sub/b", "sub/deeper/c"},
       {"-r", "in", "--out-dir", "out", "-j", "2"},
       0,
       {"in/a.sl", "in/sub/b.sl", "in/sub/deeper/c.sl"},
       "3 done, 0 failed, 0 damaged"},
      {"a folder without -r among files",
       {"a", "sub/b"},
       {"in/a", "in/sub", "--out-dir", "out"},
       1,
       {"a.sl"},
       "in/sub is a folder; -r"},
      {"a missing input among good ones",
       {"a", "b"},
       {"in/a", "in/missing", "in/b", "--out-dir", "out", "-j", "3"},
       1,
       {"a.sl", "b.sl"},
       "1 failed"},
      {"two inputs of one name",
       {"a", "sub/a"},
       {"in/a", "in/sub/a", "--out-dir", "out"},
       1,
       {"a.sl"},
       "another input is written there too"},
      {"--out-dir missing: made", {"a"}, {"in/a", "--out-dir", "out/in"}, 0, {"in/a.sl"}, "1 done"},
      {"--out-dir not a folder", {"a"}, {"in/a", "--out-dir", "in/a"}, 1, {}, "is not a folder"},
      {"-r without --out-dir",
       {"a"},
       {"-r", "in", "out"},
       2,
       {},
       "--recursive goes with --out-dir"},
      {"three files without --out-dir",
       {"a", "b"},
       {"in/a", "in/b", "out/x"},
       2,
       {},
       "SOURCE DEST"},
  };
  unsigned stream = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("in"));
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    for (const std::string& f : c.setup) {
      writeRandom(at("in/" + f), 1000 + 97 * stream, stream);
      ++stream;
    }
    std::vector<std::string> args = {"protect", "-l", "label.der"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::vector<std::string> written;
    for (const auto& [name, bytes] : tree(at("out"))) written.push_back(name);
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(leftovers().empty());
    // What was written restores to its input, byte for byte.
    if (!c.written.empty()) {
      fs::create_directories(at("back"));
      std::vector<std::string> restore = {"restore", "-r", "out", "--out-dir", "back"};
      EXPECT_EQ(run(restore).exit, 0);
      for (const std::string& name : c.written) {
        const std::string plain = name.substr(0, name.size() - 3);
        const std::string input = plain.starts_with("in/") ? plain : "in/" + plain;
        EXPECT_EQ(readText(at("back/out/" + plain)), readText(at(input))) << name;
      }
      fs::remove_all(at("back"));
    }
  }
}

TEST_F(Batch, RestoreNamesItsOutputsAndReportsTheWorstOutcome) {
  writeRandom(at("in/good"), 5000, 1);
  writeRandom(at("in/bad"), 5000, 2);
  fs::create_directories(at("prot"));
  ASSERT_EQ(run({"protect", "-l", "label.der", "in/good", "in/bad", "--out-dir", "prot"}).exit, 0);
  fs::copy_file(at("prot/good.sl"), at("prot/plain"));
  // The label's digest (the example's zero bytes) stored in place of the
  // file's: its content no longer matches.
  ASSERT_EQ(run({"relabel", "prot/bad.sl", "--label", "label.der", "--no-keep-digest", "-f"}).exit,
            0);
  // One content byte changed: the same damage as a mismatch.
  std::string flipped = readText(at("prot/good.sl"));
  flipped[256 + 264 + 10] ^= 0x5A;
  std::ofstream(at("prot/flipped.sl"), std::ios::binary) << flipped;
  fs::copy_file(at("in/good"), at("prot/text"));
  fs::create_directories(at("out"));
  Result r = run({"restore", "prot/good.sl", "prot/bad.sl", "prot/missing.sl", "prot/plain",
                  "prot/flipped.sl", "prot/text", "--out-dir", "out"});
  // Damage outweighs the failure.
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_NE(r.err.find("2 done, 1 failed, 2 damaged, 1 not protected"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("prot/flipped.sl is damaged: a block fails its check"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("prot/text is not a protected file"), std::string::npos) << r.err;
  const auto written = tree(at("out"));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.at("good"), readText(at("in/good")));
  EXPECT_EQ(written.at("plain.out"), readText(at("in/good")));
  EXPECT_TRUE(leftovers().empty());
  // A file that is not protected, alone, is its own exit status.
  fs::create_directories(at("out2"));
  r = run({"restore", "prot/text", "--out-dir", "out2"});
  EXPECT_EQ(r.exit, 4) << r.err;
}

TEST_F(Batch, OneWorkerAndFourGiveTheSameFiles) {
  for (unsigned i = 0; i < 12; ++i) {
    writeRandom(at("in/f" + std::to_string(i)), 3000 + 4096 * i, i);
  }
  std::map<std::string, std::string> restored[2];
  const char* jobs[] = {"1", "4"};
  for (int k = 0; k < 2; ++k) {
    const std::string prot = std::string("prot") + jobs[k], back = std::string("back") + jobs[k];
    fs::create_directories(at(prot));
    fs::create_directories(at(back));
    ASSERT_EQ(
        run({"protect", "-l", "label.der", "-r", "in", "--out-dir", prot, "-j", jobs[k]}).exit, 0);
    ASSERT_EQ(run({"restore", "-r", prot + "/in", "--out-dir", back, "-j", jobs[k]}).exit, 0);
    restored[k] = tree(at(back + "/in"));
  }
  EXPECT_EQ(restored[0].size(), 12u);
  EXPECT_EQ(restored[0], restored[1]);
  EXPECT_EQ(restored[0], tree(at("in")));
}

TEST_F(Batch, ProgressOnlyOnATerminal) {
  makeLongWork();
  // The progress line comes once the work has lasted a second. The engine's
  // vector paths protect these 128 MiB in less, so the tool runs on its
  // portable path here, at the speed this work was sized for.
  ASSERT_EQ(setenv("LABEL_ENGINE_CPU", "portable", 1), 0);
  struct Unset {
    ~Unset() { unsetenv("LABEL_ENGINE_CPU"); }
  } unset;
  const std::vector<std::string> args = {"protect",   "-l",  "label.der", "-r", "in",
                                         "--out-dir", "out", "-j",        "1"};
  // Standard error a file: the status lines only.
  fs::create_directories(at("out"));
  const Result r = run(args);
  ASSERT_EQ(r.exit, 0) << r.err;
  // (the first protect here also makes the keystore, and says so once)
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "seclabel: 4 done, 0 failed, 0 damaged\n");
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line";

  // Standard error a terminal: the progress line as well, and nothing with -q.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "no -q");
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::vector<std::string> words = args;
    if (quiet) words.push_back("-q");
    const pid_t pid = start(words, slave);
    close(slave);
    ASSERT_GT(pid, 0);
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) break;  // EIO once the tool has closed the terminal
      text.append(chunk, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const bool progress = text.find(" of 128.0 MiB, ") != std::string::npos &&
                          text.find("/s") != std::string::npos &&
                          text.find(" left") != std::string::npos;
    EXPECT_EQ(progress, !quiet) << text;
  }
}

// One long file has a progress line too, by the bytes of its output so far.
// Large enough to last well past the line's first second on a fast machine.
TEST_F(Batch, OneLongFileShowsItsProgress) {
  {
    std::ofstream out(at("long"), std::ios::binary);
    out.seekp((128 << 20) - 1);
    out.put('x');
  }
  ASSERT_EQ(setenv("LABEL_ENGINE_CPU", "portable", 1), 0);
  struct Unset {
    ~Unset() { unsetenv("LABEL_ENGINE_CPU"); }
  } unset;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const pid_t pid = start({"protect", "long", "long.sl", "-l", "label.der"}, slave);
  close(slave);
  ASSERT_GT(pid, 0);
  // The meter speaks once the file has taken a second. Until it has, the
  // tool runs only a quarter of the time (stopped 150 ms in every 200), so
  // that however fast this machine codes the file, the second passes first.
  const std::string progress = " of 128.0 MiB, ";
  std::string text;
  char chunk[4096];
  for (bool reading = true; reading;) {
    const bool throttle = text.find(progress) == std::string::npos;
    if (throttle) kill(pid, SIGCONT);
    struct pollfd ready = {master, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (reading && std::chrono::steady_clock::now() < until) {
      if (poll(&ready, 1, 10) <= 0) continue;
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) reading = false;
      if (got > 0) text.append(chunk, static_cast<size_t>(got));
    }
    if (throttle && reading && text.find(progress) == std::string::npos) {
      kill(pid, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  kill(pid, SIGCONT);
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find(progress), std::string::npos) << text;
  EXPECT_NE(text.find("protected long into long.sl"), std::string::npos) << text;
}

TEST_F(Batch, AnInterruptionRemovesTheTemporaryFilesOfEveryWorker) {
  makeLongWork();
  fs::create_directories(at("out"));
  const pid_t pid =
      start({"protect", "-l", "label.der", "-r", "in", "--out-dir", "out", "-j", "4"});
  ASSERT_GT(pid, 0);
  // Interrupted once every worker has its output (unnamed, or a named
  // temporary file where the file system has no unnamed ones).
  bool allStarted = false;
  for (int i = 0; i < 2000 && !allStarted; ++i) {
    allStarted = leftovers().size() + unnamedOutputs(pid, at("out")) == 4;
    if (!allStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(allStarted) << "the workers did not all start";
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(leftovers().empty());
  for (const auto& entry : fs::recursive_directory_iterator(at("out"))) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  // The batch says how far it got, though the signal ended it.
  EXPECT_NE(readText(at(".stderr")).find("seclabel protect: interrupted: 0 done, 0 failed"),
            std::string::npos)
      << readText(at(".stderr"));
}

}  // namespace
