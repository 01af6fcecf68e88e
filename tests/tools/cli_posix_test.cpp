// SPDX-License-Identifier: Apache-2.0
// The built seclabel program, run end to end on what only POSIX systems
// have: permission bits and the umask, and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "test_process.h"
#include "unnamed_outputs.h"

namespace seclabel::tool {
namespace {

// New outputs get the permission bits the library gives a file made from
// their source; a replaced file keeps its own.
TEST_F(Cli, OutputsTakeTheirPermissionBitsBeforeTheyAppear) {
  const mode_t before = umask(022);
  const std::string plain = file("m.bin");
  writeBytes(plain, randomBytes(700, 41));
  fs::permissions(plain, fs::perms(0640));
  auto bits = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(file(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(run({"protect", plain, "m.sl", "-l", example_}).exit, 0);
  EXPECT_EQ(bits("m.sl"), 0640u);
  EXPECT_EQ(run({"restore", "m.sl", "m.out"}).exit, 0);
  EXPECT_EQ(bits("m.out"), 0640u);
  EXPECT_EQ(run({"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", "m.der"}).exit, 0);
  EXPECT_EQ(bits("m.der"), 0644u);
  fs::permissions(file("m.out"), fs::perms(0604));
  EXPECT_EQ(run({"restore", "m.sl", "m.out", "-f"}).exit, 0);
  EXPECT_EQ(bits("m.out"), 0604u);
  umask(before);
}

// Protect and restore keep a file's permission bits, execute bits too, and
// its modification time, as tar and rsync do; the batch form as well.
TEST_F(Cli, PermissionBitsAndTimesComeThroughProtectAndRestore) {
  const mode_t before = umask(022);
  writeBytes(file("run.sh"), randomBytes(500, 12));
  fs::permissions(file("run.sh"), fs::perms(0755));
  const struct timespec when[2] = {{978307200, 0}, {978307200, 123456789}};  // 2001-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, file("run.sh").c_str(), when, 0), 0);
  auto look = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(file(name).c_str(), &st), 0) << name;
    return st;
  };
  EXPECT_EQ(run({"protect", "run.sh", "run.sh.sl", "-l", example_}).exit, 0);
  EXPECT_EQ(run({"restore", "run.sh.sl", "back.sh"}).exit, 0);
  EXPECT_EQ(run({"restore", "run.sh.sl", "--out-dir", "batch"}).exit, 0);
  for (const char* name : {"run.sh.sl", "back.sh", "batch/run.sh"}) {
    SCOPED_TRACE(name);
    const struct stat st = look(name);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when[1].tv_nsec);
  }
  umask(before);
}

// A protect interrupted by a signal leaves neither its output nor its
// temporary file, and ends by that signal.
TEST_F(Cli, AnInterruptedProtectLeavesNothing) {
  const std::string big = file("big.bin");
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp((512 << 20) - 1);
    out.put('x');
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    test_platform::Process tool(request({"protect", big, "big.sl", "-l", example_}, Streams()));
    ASSERT_TRUE(tool.started()) << tool.wait().error;
    // Signalled once its output exists (unnamed, or a named temporary
    // file where the file system has no unnamed ones), while it encodes.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      seen = !leftovers().empty() || unnamedOutputs(tool.id(), dir_) > 0;
      if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen) << "no temporary file appeared";
    ASSERT_TRUE(tool.interrupt(signal));
    const test_platform::ProcessEnd end = tool.wait();
    ASSERT_TRUE(end.started) << end.error;
    ASSERT_FALSE(end.exited) << "exit " << end.status;
    EXPECT_EQ(end.signal, signal);
    EXPECT_FALSE(fs::exists(file("big.sl")));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Killed outright mid-way, protect and restore leave nothing where the file
// system gives outputs no name until they are whole.
TEST_F(Cli, AKilledRunLeavesNothingWhereOutputsHaveNoNameYet) {
  const std::string big = file("big.bin");
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp((256 << 20) - 1);
    out.put('x');
  }
  ASSERT_EQ(run({"protect", big, "whole.sl", "-l", example_}).exit, 0);
  const struct {
    std::vector<std::string> args;
    const char* output;
  } kCases[] = {
      {{"protect", big, "big.sl", "-l", example_}, "big.sl"},
      {{"restore", "whole.sl", "back.bin"}, "back.bin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    test_platform::Process tool(request(c.args, Streams()));
    ASSERT_TRUE(tool.started()) << tool.wait().error;
    bool unnamed = false, named = false;
    for (int i = 0; i < 20000 && !unnamed && !named; ++i) {
      unnamed = unnamedOutputs(tool.id(), dir_) > 0;
      named = !leftovers().empty();
      if (!unnamed && !named) usleep(1000);
    }
    if (named) GTEST_SKIP() << "this file system has no unnamed files";
    ASSERT_TRUE(unnamed) << "no output appeared";
    ASSERT_TRUE(tool.interrupt(SIGKILL));
    const test_platform::ProcessEnd end = tool.wait();
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_FALSE(fs::exists(file(c.output)));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Binary content is not written to a terminal without -f; text is.
TEST_F(Cli, BinaryOutputToATerminalNeedsForce) {
  writeBytes(file("p.bin"), randomBytes(300, 9));
  ASSERT_EQ(run({"protect", "p.bin", "p.sl", "-l", example_}).exit, 0);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  Streams terminal;
  terminal.outputFile = ptsname(master);
  struct {
    std::vector<std::string> args;
    int exit;
  } const cases[] = {
      {{"restore", "p.sl", "-"}, 1},
      {{"protect", "p.bin", "-", "-l", example_}, 1},
      {{"label", "p.sl", "-o", "-"}, 1},
      {{"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", "-"}, 1},
      {{"restore", "p.sl", "-", "-f"}, 0},
      {{"label", "p.sl"}, 0},                    // JSON: text
      {{"show-label", example_, "-o", "-"}, 0},  // JSON: text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = run(c.args, terminal);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(contains(r.err, "standard output is a terminal"), c.exit == 1) << r.err;
    // Drain what reached the terminal, so that it never fills.
    char chunk[4096];
    while (read(master, chunk, sizeof chunk) > 0) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
    }
  }
  close(master);
}

// Standard input larger than the spool's memory moves to disk on the way,
// and comes through whole; the restore to standard output streams it back.
TEST_F(Cli, AStandardInputBeyondTheMemorySpoolComesThroughWhole) {
  const Bytes content = randomBytes((20u << 20) + 77, 10);
  Streams in;
  in.inputPipe = content;
  Result r = run({"protect", "-", "big.sl", "-l", example_}, in);
  ASSERT_EQ(r.exit, 0) << r.err;
  Streams out;
  out.outputFile = file("back.bin");
  r = run({"restore", "big.sl", "-"}, out);
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(file("back.bin")), content);
  // From standard input to standard output, both beyond the spool's memory.
  in.inputPipe = readBytes(file("big.sl"));
  out.outputFile = file("back2.bin");
  r = run({"restore", "-", "-"}, Streams{"", in.inputPipe, file("back2.bin")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(file("back2.bin")), content);
}

// A protected file is kept only once it is proved whole: whatever reaches
// the disk wrong (a changed byte in the header, the label or the content,
// blocks that each decode but stand in the wrong place, a file cut short)
// refuses the output and leaves nothing, though the library reported every
// write done. The source is large enough for the check that runs beside
// ProtectFile; what passes restores to the source byte for byte.
TEST_F(Cli, AnOutputThatReachedTheDiskWrongIsRefused) {
  const Bytes content = randomBytes((5u << 20) + 100, 21);
  writeBytes(file("big.bin"), content);
  std::string options = "verify_asan_link_order=0";
  if (const char* own = getenv("ASAN_OPTIONS")) options = std::string(own) + ":" + options;
  auto protect = [&](const std::string& fault, const std::string& to) {
    test_platform::ProcessRequest s = request({"protect", "big.bin", to, "-l", example_}, {});
    s.environment.emplace_back("LD_PRELOAD", SECLABEL_WRITE_FAULTS);
    s.environment.emplace_back("ASAN_OPTIONS", options);
    if (!fault.empty()) s.environment.emplace_back("SECLABEL_TEST_WRITE_FAULT", fault);
    const test_platform::ProcessEnd end = test_platform::runProcess(s);
    EXPECT_TRUE(end.started && end.exited) << end.error;
    return Result{end.status, "", readText(s.errorFile)};
  };
  // Without a fault the shim changes nothing.
  Result r = protect("", "good.sl");
  ASSERT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(run({"restore", "good.sl", "back.bin"}).exit, 0);
  EXPECT_EQ(readBytes(file("back.bin")), content);

  const uint64_t size = fs::file_size(file("good.sl"));
  const uint64_t blocks = (content.size() + 255) / 256;
  const uint64_t start = size - 264 * blocks;  // where the content starts
  ASSERT_GT(start, 256u + 100u);
  struct Case {
    const char* what;
    std::string fault;
  };
  const Case cases[] = {
      {"a header byte", "flip:10"},
      {"a label byte", "flip:" + std::to_string(start - 100)},
      {"the first content byte", "flip:" + std::to_string(start)},
      {"a content byte in the middle", "flip:" + std::to_string(start + 264 * 9000 + 7)},
      {"the last byte", "flip:" + std::to_string(size - 1)},
      {"two blocks swapped", "swap:" + std::to_string(start + 264 * 6000)},
      {"cut inside a block", "cut:" + std::to_string(size - 100)},
      {"cut after whole blocks", "cut:" + std::to_string(size - 264 * 3)},
      {"cut where the content starts", "cut:" + std::to_string(start)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = "bad" + std::to_string(++n) + ".sl";
    r = protect(c.fault, bad);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "does not verify")) << r.err;
    EXPECT_FALSE(fs::exists(file(bad)));
    EXPECT_TRUE(leftovers().empty());
  }
}

// Output that cannot be written is a failure, help and data alike.
TEST_F(Cli, AFullStandardOutputFails) {
  writeBytes(file("p.bin"), randomBytes(300, 8));
  ASSERT_EQ(run({"protect", "p.bin", "p.sl", "-l", example_}).exit, 0);
  Streams full;
  full.outputFile = "/dev/full";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"help"},
                                             {"help", "protect"},
                                             {"--help"},
                                             {"protect", "--help"},
                                             {"info", "p.sl"},
                                             {"restore", "p.sl", "-"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result r = run(args, full);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "standard output")) << r.err;
  }
}

}  // namespace
}  // namespace seclabel::tool
