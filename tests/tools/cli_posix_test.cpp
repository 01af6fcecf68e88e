// The built seclabel program, run end to end on what only POSIX systems
// have: permission bits and the umask, and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "test_process.h"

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
    // Signalled once its temporary file exists, while it encodes.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      seen = !leftovers().empty();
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
