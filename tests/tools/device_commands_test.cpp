// SPDX-License-Identifier: Apache-2.0
// device and credentials run end to end: the engine's keys and token, the
// configuration file and the per-user protection key all in the test's own
// folder. Every run's output is searched for the PIN, which must never
// appear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace seclabel::tool {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::readText;
using test::ToolResult;
using test::writeText;

// The terminal test writes this name out as "alice" in the prompts it waits for and the messages
// it looks for, so the two must change together.
constexpr char kUser[] = "alice";
// tool() fails a test wherever one of these two PINs turns up in the output, so neither may be
// text that the tool prints for another reason.
constexpr char kPin[] = "pin-7Q4x-zeta";
constexpr char kWrongPin[] = "pin-7Q4x-beta";

// Runs within one test share state only through the files below dir_: the key home and the
// configuration file. Each test gets a new folder, so no enrolment carries over from one test to
// the next.
class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::makeFolder("seclabel-device-");
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ + "/home";
    ASSERT_TRUE(fs::create_directory(home_));
    // Only the path is set here. The file is not created, so a test can tell from its existence
    // whether a command stored something.
    config_ = dir_ + "/Tavelin.ini";
    ASSERT_TRUE(writeText(file("pin.txt"), std::string(kPin) + "\n"));
    ASSERT_TRUE(writeText(file("wrong.txt"), std::string(kWrongPin) + "\n"));
    // Only the owner's bits are left, so these files do not bring up the warning about a PIN file
    // that other users can read. The test of the PIN sources makes open.txt for that.
    fs::permissions(file("pin.txt"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(file("wrong.txt"), fs::perms::owner_read | fs::perms::owner_write);
  }

  // GoogleTest calls this also after an ASSERT has ended the test early, so the clean-up does not
  // depend on the test passing.
  void TearDown() override { test::removeFolder(dir_); }

  // The test's own checks need the full path. The command lines pass bare names such as pin.txt,
  // which stand for files in dir_.
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with the test's folders, and checks that the PIN shows
  // nowhere in what it wrote.
  ToolResult tool(std::vector<std::string> args, std::string input = "") {
    // Both variables point into dir_, so neither the key home nor the configuration folder is that
    // of the user who runs the tests.
    const ToolResult r = test::runTool(
        dir_, {std::move(args),
               std::move(input),
               {{"LABEL_ENGINE_HOME", home_}, {"XDG_CONFIG_HOME", dir_ + "/config"}}});
    // Both PINs are looked for on both streams after each run, failed ones included, since an
    // error message is a likely place for one to slip out. EXPECT lets the caller still get the
    // result and make its own checks.
    for (const char* secret : {kPin, kWrongPin}) {
      EXPECT_FALSE(contains(r.out, secret)) << "standard output shows a PIN:\n" << r.out;
      EXPECT_FALSE(contains(r.err, secret)) << "standard error shows a PIN:\n" << r.err;
    }
    return r;
  }

  // Runs the tool on a terminal of its own, answering its prompts.
  ToolResult terminal(std::vector<std::string> args,
                      const std::vector<test::TerminalReply>& replies) {
    // The PINs are not searched for here as they are in tool(); the tests that call this do it on
    // the result.
    return test::runOnTerminal(
        dir_,
        {std::move(args),
         "",
         {{"LABEL_ENGINE_HOME", home_}, {"XDG_CONFIG_HOME", dir_ + "/config"}}},
        replies);
  }

  // The command with --config and the arguments that give the PIN.
  std::vector<std::string> with(std::vector<std::string> args,
                                const std::vector<std::string>& pin) {
    // The order is command, PIN options, then --config: {"device", "open"} with {"--pin-stdin"}
    // becomes device open --pin-stdin --config followed by config_.
    args.insert(args.end(), pin.begin(), pin.end());
    args.push_back("--config");
    args.push_back(config_);
    return args;
  }

  std::string dir_, home_, config_;
};

// The arguments and the input belong together: a run that gets the args of a standard input source
// must be given its input too, or the tool finds no PIN there.
struct PinSource {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input
};

// Depends on the pin.txt that SetUp() writes. The empty input makes sure the PIN can come from
// nowhere but the file.
const PinSource kFromFile = {"--pin-file", {"--pin-file", "pin.txt"}, ""};
const PinSource kFromStdin = {"--pin-stdin", {"--pin-stdin"}, std::string(kPin) + "\n"};
// The line ends in CR LF. The PIN enrolled from it is later given without a line end, so the
// device opens only if the CR was not taken as part of the PIN.
const PinSource kFromStdinCrlf = {"--pin-stdin, CRLF", {"--pin-stdin"}, std::string(kPin) + "\r\n"};
// A file name of "-" means standard input. The PIN has no line end here, so the end of the input
// has to end it as well.
const PinSource kFromDashFile = {"--pin-file -", {"--pin-file", "-"}, std::string(kPin)};

TEST_F(DeviceCommands, EnrolOpenStatusAndCloseWithThePinFromAFileOrStandardInput) {
  struct {
    PinSource enrol, open;
  } const cases[] = {
      {kFromFile, kFromStdin}, {kFromStdin, kFromFile}, {kFromStdinCrlf, kFromDashFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.enrol.name) + " then " + c.open.name);
    fs::remove(home_ + "/label.token");
    fs::remove(config_);

    ToolResult r = tool(with({"device", "status"}, {}));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "no label.token")) << r.out;
    EXPECT_TRUE(contains(r.out, "stored user name       none\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "key home               " + home_ + "\n")) << r.out;

    r = tool(with({"device", "enrol", "--user", kUser}, c.enrol.args), c.enrol.input);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("enrolled ") + kUser)) << r.err;
    EXPECT_TRUE(fs::exists(home_ + "/label.token"));
    EXPECT_FALSE(contains(readText(config_), kPin)) << "the stored PIN is protected";

    r = tool(with({"device", "status"}, {}));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "label.token is there")) << r.out;
    EXPECT_TRUE(contains(r.out, std::string("stored user name       ") + kUser + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "stored PIN             stored (not shown)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "no call for the device's user info")) << r.out;
    EXPECT_TRUE(contains(r.out, "configuration file     " + config_ + " (given with --config)\n"))
        << r.out;

    r = tool(with({"credentials", "show"}, {}));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, std::string("user name              ") + kUser + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "PIN                    stored (not shown)\n")) << r.out;

    // The stored user name is taken when --user is left out.
    for (const std::vector<std::string>& user :
         {std::vector<std::string>{}, std::vector<std::string>{"--user", kUser}}) {
      std::vector<std::string> args = {"device", "open"};
      args.insert(args.end(), user.begin(), user.end());
      r = tool(with(args, c.open.args), c.open.input);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_TRUE(contains(r.err, std::string("the device opens for ") + kUser)) << r.err;
    }

    r = tool(with({"device", "open"}, {"--pin-file", "wrong.txt"}));
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(contains(r.err, "LABEL_E_BAD_PIN")) << r.err;
    EXPECT_TRUE(contains(r.err, "a retry was used up")) << r.err;

    r = tool(with({"device", "open", "--stored"}, {}));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "opens with the credentials stored")) << r.err;

    // Each run is a process of its own: the device it opened is closed.
    r = tool({"device", "close"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "not open")) << r.err;
  }
}

// On the terminal the PIN is typed without echo, and a new one twice.
TEST_F(DeviceCommands, APinTypedOnTheTerminalIsNotShown) {
  // The line end plays the part of the Enter key that finishes each reply.
  const std::string pin = std::string(kPin) + "\n", wrong = std::string(kWrongPin) + "\n";
  // The order of the rows matters: the last one succeeds and leaves alice enrolled, which the
  // checks after the loop need.
  struct {
    const char* name;
    std::string first, second;
    int exit;
    const char* shown;  // on the terminal, after the prompts
  } const cases[] = {
      {"two PINs that differ", pin, wrong, 1, "the two PINs typed differ"},
      {"the same PIN twice", pin, pin, 0, "enrolled alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home_ + "/label.token");
    // The prompts are spelled out in full, the user name and closing space included, and each
    // reply belongs to its own prompt.
    const ToolResult r =
        terminal(with({"device", "enrol", "--user", kUser}, {}),
                 {{"PIN for alice: ", c.first}, {"Repeat the PIN for alice: ", c.second}});
    EXPECT_EQ(r.exit, c.exit) << r.out;
    // On the terminal the tool's messages are looked for in r.out, although the same messages are
    // found in r.err when tool() runs the command.
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    for (const char* secret : {kPin, kWrongPin}) {
      EXPECT_FALSE(contains(r.out, secret)) << "the terminal shows a PIN:\n" << r.out;
    }
    // Two PINs that differ must stop the command before a token is made; a matching pair must
    // leave one.
    EXPECT_EQ(fs::exists(home_ + "/label.token"), c.exit == 0);
    // Checked in both rows, because echo has to come back on the failing path as well as after a
    // success.
    EXPECT_TRUE(r.echoAtTheEnd) << "echo is on again";
  }
  // The PIN typed is the one enrolled, and open asks for it once.
  EXPECT_EQ(tool(with({"device", "open", "--user", kUser}, kFromFile.args)).exit, 0);
  const ToolResult r =
      terminal(with({"device", "open", "--user", kUser}, {}), {{"PIN for alice: ", pin}});
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "the device opens for alice")) << r.out;
  // Opening has nothing to confirm, and only one reply is prepared, so a second prompt would be a
  // mistake.
  EXPECT_FALSE(contains(r.out, "Repeat")) << r.out;
  EXPECT_FALSE(contains(r.out, kPin)) << r.out;
}

// Storing checks the user and PIN against the enrolled device, so the first run, made before any
// enrolment, has to fail and leave neither a configuration file nor a token.
TEST_F(DeviceCommands, CredentialsStoreChecksTheUserAndNamesTheSlot) {
  ToolResult r =
      tool(with({"credentials", "store", "--user", kUser, "--slot", "2"}, kFromFile.args));
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "no user is enrolled")) << r.err;
  EXPECT_FALSE(fs::exists(config_)) << "nothing stored, nothing imported";
  EXPECT_FALSE(fs::exists(home_ + "/label.token"));

  ASSERT_EQ(tool(with({"device", "enrol", "--user", kUser}, kFromFile.args)).exit, 0);
  // The enrolment above wrote to config_. Using a second file here means that its existence
  // depends on credentials store alone.
  const std::string other = file("other.ini");
  r = tool({"credentials", "show", "--config", other});
  // A file with no credentials gives both an answer on standard output, "none", and a failing exit
  // with the reason on standard error.
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.out, "user name              none\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "no user name and PIN can be read from " + other)) << r.err;

  // Exit 2 stands for a command line that lacks an option, 1 for a user or PIN that is refused.
  // The successful row must stay last, because other.ini is not removed between rows and each
  // failing row expects it to be absent.
  struct {
    const char* name;
    std::vector<std::string> args;
    PinSource pin;
    int exit;
    const char* message;
  } const cases[] = {
      {"no slot", {"--user", kUser}, kFromFile, 2, "--slot N"},
      {"no user", {"--slot", "1"}, kFromFile, 2, "--user NAME"},
      {"wrong PIN",
       {"--user", kUser, "--slot", "1"},
       {"", {"--pin-file", "wrong.txt"}, ""},
       1,
       "LABEL_E_BAD_PIN"},
      {"another user", {"--user", "bob", "--slot", "1"}, kFromFile, 1, "LABEL_E_BAD_USER"},
      {"stored", {"--user", kUser, "--slot", "1"}, kFromStdin, 0, "stored the user name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"credentials", "store"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), c.pin.args.begin(), c.pin.args.end());
    args.insert(args.end(), {"--config", other});
    r = tool(args, c.pin.input);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // A refused store must not leave even an empty file behind.
    EXPECT_EQ(fs::exists(other), c.exit == 0);
  }
  r = tool({"credentials", "show", "--config", other});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.out, std::string("user name              ") + kUser + "\n")) << r.out;
  // The stored pair is now put to use, which shows that what was written can be read back as a
  // working user name and PIN.
  EXPECT_EQ(tool({"device", "open", "--stored", "--config", other}).exit, 0);
}

TEST_F(DeviceCommands, EnrollingAnEnrolledUserAgainNeedsForce) {
  ASSERT_EQ(tool(with({"device", "enrol", "--user", kUser}, kFromFile.args)).exit, 0);
  // The file exists before and after each run, so only its bytes can tell whether a key was added.
  const std::string token = readText(home_ + "/label.token");
  ToolResult r = tool(with({"device", "enrol", "--user", kUser, "--slot", "4"}, kFromFile.args));
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "enrolled already")) << r.err;
  EXPECT_TRUE(contains(r.err, "slot 4")) << r.err;
  EXPECT_EQ(readText(home_ + "/label.token"), token) << "no key was put in the slot";

  // For a different user the refusal is the engine's LABEL_E_BAD_USER, not the advice about a user
  // who is enrolled already.
  r = tool(with({"device", "enrol", "--user", "bob"}, kFromFile.args));
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "LABEL_E_BAD_USER")) << r.err;

  r = tool(with({"device", "enrol", "--user", kUser, "--slot", "4", "-f"}, kFromFile.args));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "slot 4 for alice")) << r.err;
  // Changed bytes show that the forced run did put a key in the slot and did not merely report it.
  EXPECT_NE(readText(home_ + "/label.token"), token);
}

TEST_F(DeviceCommands, ThePinComesOnlyFromWhereTheOptionsSay) {
  ASSERT_TRUE(writeText(file("empty.txt"), "\n"));
  // 1025 characters are one more than the 1024 bytes named in the message, the smallest length
  // that has to be refused.
  ASSERT_TRUE(writeText(file("long.txt"), std::string(1025, 'x') + "\n"));
  ASSERT_TRUE(writeText(file("open.txt"), std::string(kPin) + "\n"));
  // These bits make mode 0644: readable by the group and by others. The tool warns about it but
  // still uses the PIN.
  fs::permissions(file("open.txt"), fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
  // A row with exit 0 expects a warning and an enrolment together. The first row offers the PIN on
  // standard input without an option that says so, and the tool must refuse it and name the
  // options.
  struct {
    const char* name;
    std::vector<std::string> pin;
    std::string input;
    int exit;
    const char* message;  // on standard error
  } const cases[] = {
      {"no terminal", {}, std::string(kPin) + "\n", 1, "--pin-file FILE or --pin-stdin"},
      {"on the command line", {"--pin", kPin}, "", 0, "can be seen by other users"},
      {"a file others can read", {"--pin-file", "open.txt"}, "", 0, "can be read by other users"},
      {"an empty line", {"--pin-file", "empty.txt"}, "", 1, "is empty"},
      {"empty standard input", {"--pin-stdin"}, "", 1, "is empty"},
      {"a line too long", {"--pin-file", "long.txt"}, "", 1, "longer than 1024 bytes"},
      {"a missing file",
       {"--pin-file", "absent.txt"},
       "",
       1,
       "cannot read the PIN from absent.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A token left by an earlier row would get the next enrolment refused as a repeat without -f,
    // and hide what the row is about.
    fs::remove(home_ + "/label.token");
    const ToolResult r = tool(with({"device", "enrol", "--user", kUser}, c.pin), c.input);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(fs::exists(home_ + "/label.token"), c.exit == 0);
  }
}

TEST_F(DeviceCommands, ChangePinSaysWhyItIsNotAvailable) {
  ASSERT_EQ(tool(with({"device", "enrol", "--user", kUser}, kFromFile.args)).exit, 0);
  const std::string token = readText(home_ + "/label.token");
  ToolResult r = tool({"device", "change-pin"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "no call to change the PIN")) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The command has no PIN options, so giving one is a usage error, exit 2, unlike the exit 1 of
  // the plain command above.
  r = tool({"device", "change-pin", "--pin-stdin"}, std::string(kPin) + "\n");
  EXPECT_EQ(r.exit, 2) << "it reads no PIN";
  // Compared after both runs, so neither of them may have touched the token.
  EXPECT_EQ(readText(home_ + "/label.token"), token);
}

TEST_F(DeviceCommands, CommandLinesThatDoNotFitAreUsageErrors) {
  // Several rows put a PIN where it does not belong: as a stray word, after the misspelt --pinn,
  // or in an option given twice. A usage message that quoted the wrong argument would show the
  // PIN, and tool() would catch it.
  const std::vector<std::vector<std::string>> cases = {
      {"device"},
      {"device", "frobnicate"},
      {"device", "enrol", "--pin-file", "pin.txt"},
      {"device", "enrol", "--user", kUser, "--pin-file", "pin.txt", "--pin-stdin"},
      {"device", "enrol", "--user", kUser, "--pin-stdin", "--pin", kPin},
      {"device", "enrol", "--user", kUser, "--slot", "one"},
      {"device", "enrol", "--user", kUser, "--user", "bob"},
      {"device", "enrol", "--user", kUser, kPin},
      {"device", "open", "--pin", kPin, "--pin", kWrongPin},
      {"device", "open", "--pinn", kPin},
      {"device", kPin},
      {"device", "close", "--user", kUser},
      {"device", "status", "--pin-stdin"},
      {"device", "open", "--stored", "--user", kUser},
      {"device", "open", "--slot", "1"},
      {"credentials"},
      {"credentials", "show", "--user", kUser},
      {"credentials", "store", "--stored"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // A PIN is on standard input in each row, so no row can fail merely for want of one.
    const ToolResult r = tool(args, std::string(kPin) + "\n");
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(contains(r.err, "usage: seclabel ")) << r.err;
  }
  // One check after the loop is enough: nothing here removes a token, so one made by any row would
  // still be there.
  EXPECT_FALSE(fs::exists(home_ + "/label.token"));
  EXPECT_FALSE(fs::exists(config_));
}

}  // namespace
}  // namespace seclabel::tool
