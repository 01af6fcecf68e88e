// SPDX-License-Identifier: Apache-2.0
// status and verify over every kind of file they meet, run end to end, with
// the label engine's keys in the test's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "label_json.h"
#include "tool_runner.h"

namespace seclabel::tool {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::readText;
using test::ToolResult;
using test::writeText;

// Runs the command-line tool on real files and checks exit status, standard output and standard
// error of status, info, verify and help. The fixture builds a label, protects a text with it and
// keeps the resulting bytes; makeVariants then derives damaged copies by changing chosen bytes.
// Each test runs the tool in the fixture's folder, with that folder as the engine's home, so a
// file protected in SetUp can be opened later in the same test. Output is compared with the
// decoded label, or with what another command says of the same file.
std::string randomText(size_t n, unsigned stream) {
  // mt19937 gives the same sequence for the same seed on every platform, so a failure can be
  // repeated with the same content.
  std::mt19937 gen(stream);
  std::string s(n, '\0');
  // Keeps the low eight bits of each number, so the content may hold zero bytes, line feeds and
  // invalid UTF-8.
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The value info prints for a field ("level number           6" gives "6").
std::string infoField(const std::string& info, const std::string& name) {
  for (const std::string& line : lines(info)) {
    if (line.rfind(name + " ", 0) == 0) {
      // Skips the padding behind the name: in "level number           6" the search starts at
      // offset 12 and stops at the 6.
      const size_t at = line.find_first_not_of(' ', name.size());
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  }
  // Returned in place of a value, so that the failing comparison names the field that was not
  // printed.
  return "(no " + name + ")";
}

// Gives each test its own folder with label.der, plain.txt and good.sl. The label and the
// protected bytes are also kept in memory, as the expected values and as the source for the
// damaged copies.
class FileCommands : public ::testing::Test {
 protected:
  static constexpr size_t kContentSize = 1000;

  // The order matters: the label must exist before protect can use it, and good_ is read only
  // after protect has written good.sl. The ASSERTs end the setup early, and googletest then skips
  // the test body.
  void SetUp() override {
    dir_ = test::makeFolder("seclabel-status-");
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(tool({"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", "label.der"}).exit, 0);
    label_ = decodeLabel(Bytes(readBytes("label.der")));
    content_ = randomText(kContentSize, 5);
    ASSERT_TRUE(writeText(file("plain.txt"), content_));
    ASSERT_EQ(tool({"protect", "plain.txt", "good.sl", "-l", "label.der"}).exit, 0);
    good_ = readText(file("good.sl"));
    // 256 + 528 = 784 bytes at least, so that the offsets used in makeVariants (530 is the
    // highest) lie inside the file and 264 bytes can be cut from its end.
    ASSERT_GT(good_.size(), 256u + 264u * 2);
  }

  void TearDown() override { test::removeFolder(dir_); }

  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  Bytes readBytes(const std::string& name) const {
    const std::string text = readText(file(name));
    return Bytes(text.begin(), text.end());
  }

  ToolResult tool(std::vector<std::string> args, std::string input = "") {
    // Passes the test's folder both as the place to run in and as LABEL_ENGINE_HOME, so relative
    // paths name the fixture's files and every run finds the same keys.
    return test::runTool(dir_, {std::move(args), std::move(input), {{"LABEL_ENGINE_HOME", dir_}}});
  }

  // A copy of the good protected file changed by change.
  void variant(const std::string& name, const std::function<void(std::string&)>& change) {
    // Starts from a fresh copy, so changes do not add up from one variant to the next.
    std::string bytes = good_;
    change(bytes);
    ASSERT_TRUE(writeText(file(name), bytes));
  }

  // Each variant spoils one region: the first 256 bytes zeroed, byte 100 in that same region, byte
  // 296 for the label, byte 530 for the content, or the last 264 bytes removed. XOR with a nonzero
  // constant always changes a byte, whatever the encryption put there; storing a fixed value could
  // by chance change nothing.
  void makeVariants() {
    variant("fragment.sl", [](std::string& b) { std::fill_n(b.begin(), 256, '\0'); });
    variant("damaged-content.sl", [](std::string& b) { b[256 + 264 + 10] ^= 0x5A; });
    variant("damaged-label.sl", [](std::string& b) { b[256 + 40] ^= 0x5A; });
    variant("damaged-header.sl", [](std::string& b) { b[100] ^= 0x5A; });
    variant("truncated.sl", [](std::string& b) { b.resize(b.size() - 264); });
  }

  std::string dir_;
  Label label_;
  std::string content_, good_;
};

TEST_F(FileCommands, EachKindOfFileIsDescribed) {
  makeVariants();
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(file("folder")));
  const ToolResult info = tool({"info", "good.sl"});
  ASSERT_EQ(info.exit, 0) << info.err;
  const ToolResult fingerprint = tool({"fingerprint", "label.der"});
  ASSERT_EQ(fingerprint.exit, 0) << fingerprint.err;

  enum Facts { kNone, kAll, kSomeMissing, kAllButSize };
  struct {
    const char* path;
    const char* protection;  // nullptr: unknown
    Facts facts;
    const char* error;  // part of the message; nullptr: none
  } const cases[] = {
      {"plain.txt", "no", kNone, nullptr},
      {"label.der", "no", kNone, nullptr},
      {"good.sl", "yes", kAll, nullptr},
      {"fragment.sl", "unfinished", kNone, nullptr},
      {"damaged-content.sl", "yes", kAll, nullptr},  // status reads no content
      {"truncated.sl", "yes", kAllButSize, nullptr},
      {"damaged-label.sl", "yes", kSomeMissing, "ERR_ENGINE_DECODE"},
      {"damaged-header.sl", "yes", kSomeMissing, "LABEL_E_HEADER_AUTH"},
      {"missing.sl", nullptr, kNone, "cannot read missing.sl"},
      {"plain.txt/inside", nullptr, kNone, "plain.txt/inside"},
      {"pipe", nullptr, kNone, "pipe is not a regular file"},
      {"folder", nullptr, kNone, "folder is a folder; -r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolResult r = tool({"status", "--json", c.path});
    // A label that does not decode is damage (3); any other failure 1.
    const bool damaged = c.error != nullptr && std::string(c.error) == "ERR_ENGINE_DECODE";
    EXPECT_EQ(r.exit, c.error == nullptr ? 0 : damaged ? 3 : 1) << r.err;
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["path"], c.path);
    if (c.protection == nullptr) {
      EXPECT_TRUE(j["protected"].is_null()) << j;
    } else {
      EXPECT_EQ(j["protected"], c.protection);
    }
    if (c.error == nullptr) {
      EXPECT_FALSE(j.contains("error")) << j;
      EXPECT_TRUE(r.err.empty()) << r.err;
    } else {
      EXPECT_TRUE(contains(j.value("error", ""), c.error)) << j;
      EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    }
    const char* const facts[] = {"level",     "levelNumber", "controlFlags",
                                 "labelText", "plainSize",   "fingerprint"};
    switch (c.facts) {
      case kNone:
        for (const char* key : facts) EXPECT_TRUE(j[key].is_null()) << key;
        break;
      case kSomeMissing: {
        EXPECT_EQ(j["level"], label_.classificationLevel) << "the level is in the clear";
        size_t missing = 0;
        for (const char* key : facts) missing += j[key].is_null() ? 1 : 0;
        EXPECT_GT(missing, 0u) << j;
        break;
      }
      case kAll:
      case kAllButSize:
        EXPECT_EQ(j["level"], label_.classificationLevel);
        EXPECT_EQ(std::to_string(j["levelNumber"].get<int>()), infoField(info.out, "level number"));
        const auto flags = j["controlFlags"].get<std::vector<int>>();
        ASSERT_EQ(flags.size(), 3u);
        EXPECT_EQ(std::to_string(flags[0]) + " " + std::to_string(flags[1]) + " " +
                      std::to_string(flags[2]),
                  infoField(info.out, "control flags"));
        EXPECT_EQ(j["labelText"], label_.text1);
        EXPECT_EQ(j["fingerprint"].get<std::string>() + "\n", fingerprint.out);
        EXPECT_EQ(j["plainSize"], c.facts == kAll ? kContentSize : kContentSize - 256);
        break;
    }
  }
}

TEST_F(FileCommands, FoldersAreWalkedWithRInNameOrder) {
  makeVariants();
  ASSERT_TRUE(fs::create_directories(file("tree/b/c")));
  ASSERT_TRUE(fs::create_directories(file("tree/a")));
  ASSERT_TRUE(writeText(file("tree/z.txt"), "z"));
  fs::copy_file(file("good.sl"), file("tree/b/c/deep.sl"));
  fs::copy_file(file("fragment.sl"), file("tree/a/part.sl"));
  fs::copy_file(file("plain.txt"), file("tree/b/plain.txt"));
  // If this link were followed, good.sl would be listed a second time under the tree.
  fs::create_symlink(file("good.sl"), file("tree/b/link.sl"));
  // This link points back at the tree's own root, so a walk that followed it would keep coming
  // back to where it began.
  fs::create_directory_symlink(file("tree"), file("tree/a/loop"));
  ASSERT_EQ(mkfifo(file("tree/b/pipe").c_str(), 0600), 0);

  ToolResult r = tool({"status", "-r", "--json", "tree"});
  ASSERT_EQ(r.exit, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> seen;
  for (const std::string& line : lines(r.out)) {
    const nlohmann::json j = nlohmann::json::parse(line);
    // Converting to std::string throws on null, so every file found in the tree must have a known
    // protection.
    seen.emplace_back(j["path"], j["protected"]);
  }
  // Names are sorted within each folder with files and folders mixed: c comes before plain.txt, so
  // the deeper file is listed first.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tree/a/part.sl", "unfinished"},
      {"tree/b/c/deep.sl", "yes"},
      {"tree/b/plain.txt", "no"},
      {"tree/z.txt", "no"}};
  EXPECT_EQ(seen, expected) << "links are not followed, the pipe is skipped";
  // Met during a walk, a pipe is only noted and the exit status stays 0. Named directly on the
  // command line it is an error.
  EXPECT_TRUE(contains(r.err, "skipped tree/b/pipe")) << r.err;

  r = tool({"status", "-q", "--recursive", "--csv", "tree", "good.sl"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // -q drops the note about the skipped pipe.
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  // One header, the four files of the tree and good.sl named after it: six lines.
  ASSERT_EQ(rows.size(), expected.size() + 2) << r.out;
  EXPECT_EQ(rows[0].rfind("path,protected,", 0), 0u);
  EXPECT_EQ(rows.back().rfind("good.sl,yes,", 0), 0u);

  r = tool({"status", "tree"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "tree is a folder; -r")) << r.err;

  ASSERT_TRUE(fs::create_directory(file("empty")));
  r = tool({"status", "-r", "empty"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // With nothing to list, not even the header is printed; the note goes to standard error.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(contains(r.err, "no files")) << r.err;
}

// A chain of folders under parent too deep for its path to be opened by
// name: a folder the walk cannot read, whoever runs the test. Made and
// removed through folder descriptors.
class DeepFolders {
 public:
  explicit DeepFolders(const std::string& parent) : parent_(parent) {
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
      EXPECT_EQ(mkdirat(fd, name().c_str(), 0700), 0);
      const int next = openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
  }
  ~DeepFolders() {
    std::vector<int> fds = {open(parent_.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i + 1 < kLevels && fds.back() >= 0; ++i) {
      fds.push_back(openat(fds.back(), name().c_str(), O_RDONLY | O_DIRECTORY));
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i] >= 0) {
        unlinkat(fds[i], name().c_str(), AT_REMOVEDIR);
        close(fds[i]);
      }
    }
  }
  DeepFolders(const DeepFolders&) = delete;
  DeepFolders& operator=(const DeepFolders&) = delete;

 private:
  static constexpr int kLevels = 24;  // 24 names of 200 bytes: past PATH_MAX
  static std::string name() { return std::string(200, 'd'); }
  std::string parent_;
};

// clean finds the leftovers of killed runs through the one walk (links not
// followed), names each with its size, removes them, and leaves alone one
// that changed in the last minute unless -f; -n removes nothing.
TEST_F(FileCommands, CleanRemovesWhatKilledRunsLeft) {
  const std::string old = "tree/.a.txt.ab12.seclabel-tmp";
  const std::string deep = "tree/sub/.b.txt.cd34.seclabel-tmp";  // a replacing name's file
  const std::string fresh = "tree/.c.txt.ef56.seclabel-tmp";
  const std::string elsewhere = "away/.d.txt.gh78.seclabel-tmp";
  ASSERT_TRUE(fs::create_directories(file(old)));
  ASSERT_TRUE(fs::create_directories(file("tree/sub")));
  ASSERT_TRUE(fs::create_directories(file(fresh)));
  ASSERT_TRUE(fs::create_directories(file(elsewhere)));
  ASSERT_TRUE(writeText(file(old + "/a.txt"), std::string(3000, 'p')));
  ASSERT_TRUE(writeText(file(deep), std::string(100, 'q')));
  ASSERT_TRUE(writeText(file(fresh + "/c.txt"), "r"));
  ASSERT_TRUE(writeText(file("tree/.keep"), "mine"));
  fs::create_directory_symlink(file("away"), file("tree/link"));
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& p : {old + "/a.txt", old, deep}) fs::last_write_time(file(p), hourAgo);

  struct {
    std::vector<std::string> args;
    std::vector<std::string> said;  // on standard output
    std::vector<std::string> gone, kept;
  } const cases[] = {
      {{"clean", "-n", "tree"},
       {"would remove " + old + " (2.9 KiB)", "would remove " + deep + " (100 B)"},
       {},
       {old, deep, fresh, "tree/.keep", elsewhere}},
      {{"clean", "tree"},
       {"removed " + old + " (2.9 KiB)", "removed " + deep + " (100 B)"},
       {old, deep},
       {fresh, "tree/.keep", elsewhere}},
      {{"clean", "-f", "tree"},
       {"removed " + fresh + " (1 B)"},
       {fresh},
       {"tree/.keep", elsewhere}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolResult r = tool(c.args);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    for (const std::string& line : c.said) EXPECT_TRUE(contains(r.out, line)) << line << r.out;
    EXPECT_EQ(contains(r.err, "left " + fresh + " alone"), c.args[1] != "-f") << r.err;
    for (const std::string& p : c.gone) EXPECT_FALSE(fs::exists(file(p))) << p;
    for (const std::string& p : c.kept) EXPECT_TRUE(fs::exists(file(p))) << p;
  }
  EXPECT_EQ(tool({"clean", "tree/.keep"}).exit, 2);
}

// One walk for every command, over one tree: the files in name order; links,
// a pipe and the private folder of an output left by a killed run each
// skipped and named; a folder that cannot be read reported while the rest
// is done.
TEST_F(FileCommands, EveryCommandWalksFoldersByOneRule) {
  ASSERT_TRUE(fs::create_directories(file("tree/sub")));
  ASSERT_TRUE(fs::create_directories(file("tree/deep")));
  ASSERT_TRUE(fs::create_directories(file("tree/.b.txt.ab12.seclabel-tmp")));
  ASSERT_TRUE(writeText(file("tree/.b.txt.ab12.seclabel-tmp/b.txt"), "left"));
  ASSERT_TRUE(writeText(file("tree/a.txt"), content_));
  ASSERT_TRUE(writeText(file("tree/sub/b.txt"), "b"));
  fs::copy_file(file("good.sl"), file("tree/done.sl"));
  fs::create_symlink(file("plain.txt"), file("tree/link-file"));
  fs::create_directory_symlink(file("tree/sub"), file("tree/link-dir"));
  fs::create_symlink(file("nowhere"), file("tree/dangling"));
  ASSERT_EQ(mkfifo(file("tree/pipe").c_str(), 0600), 0);
  const DeepFolders deep(file("tree/deep"));

  const std::vector<std::string> skipped = {
      "skipped tree/link-file: a symbolic link, not followed",
      "skipped tree/link-dir: a symbolic link, not followed",
      "skipped tree/dangling: a symbolic link, not followed",
      "skipped tree/pipe: not a regular file",
      "skipped tree/.b.txt.ab12.seclabel-tmp: the private folder of an output",
  };
  struct {
    std::vector<std::string> args;
    std::vector<std::string> said;     // on standard output (status, verify) or error
    std::vector<std::string> written;  // under out/
  } const cases[] = {
      {{"status", "-r", "tree"}, {"tree/a.txt", "tree/done.sl", "tree/sub/b.txt"}, {}},
      {{"verify", "-r", "tree"},
       {"tree/a.txt: not protected", "tree/done.sl: intact", "tree/sub/b.txt: not protected"},
       {}},
      {{"protect", "-r", "tree", "--out-dir", "out", "-l", "label.der", "-j", "2"},
       {"skipped tree/done.sl: already a protected file", "2 done, 1 failed, 0 damaged, 1 skipped"},
       {"tree/a.txt.sl", "tree/sub/b.txt.sl"}},
      {{"protect", "-r", "tree", "--out-dir", "out", "-l", "label.der", "--include-protected"},
       {"3 done, 1 failed, 0 damaged"},
       {"tree/a.txt.sl", "tree/done.sl.sl", "tree/sub/b.txt.sl"}},
      {{"restore", "-r", "tree", "--out-dir", "out"},
       {"tree/a.txt is not a protected file", "1 done, 1 failed, 0 damaged, 2 not protected"},
       {"tree/done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove_all(file("out"));
    const ToolResult r = tool(c.args);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;  // the folder that cannot be read
    EXPECT_TRUE(contains(r.err, "cannot look at tree/deep/ddd")) << r.err;
    for (const std::string& line : skipped) EXPECT_TRUE(contains(r.err, line)) << line << r.err;
    size_t at = 0;
    for (const std::string& part : c.said) {
      const std::string& text = c.args[0] == "status" || c.args[0] == "verify" ? r.out : r.err;
      const size_t found = text.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\n" << text;
      if (c.args[0] != "protect" && c.args[0] != "restore") at = found;  // in this order
    }
    std::vector<std::string> written;
    if (fs::exists(file("out"))) {
      for (const auto& e : fs::recursive_directory_iterator(file("out"))) {
        if (e.is_regular_file()) {
          written.push_back(e.path().lexically_relative(file("out")).generic_string());
        }
      }
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
  }
  EXPECT_EQ(readText(file("tree/.b.txt.ab12.seclabel-tmp/b.txt")), "left");
}

// restore -r puts a tree back where it came from: each file beside its
// protected form, under its own name.
TEST_F(FileCommands, RestoreRPutsATreeBackInPlace) {
  ASSERT_TRUE(fs::create_directories(file("in/sub")));
  ASSERT_TRUE(writeText(file("in/a.txt"), content_));
  ASSERT_TRUE(writeText(file("in/sub/b.txt"), "b"));
  ToolResult r = tool({"protect", "-r", "in", "--out-dir", "sealed", "-l", "label.der"});
  ASSERT_EQ(r.exit, 0) << r.err;
  fs::copy_file(file("sealed/in/a.txt.sl"), file("sealed/in/sub/noext"));
  r = tool({"restore", "-r", "sealed"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "3 done, 0 failed")) << r.err;
  EXPECT_EQ(readText(file("sealed/in/a.txt")), content_);
  EXPECT_EQ(readText(file("sealed/in/sub/b.txt")), "b");
  EXPECT_EQ(readText(file("sealed/in/sub/noext.out")), content_);
  // Named files too, with --in-place; what is there already is kept.
  r = tool({"restore", "--in-place", "sealed/in/a.txt.sl"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "sealed/in/a.txt: it exists; -f replaces it")) << r.err;
  EXPECT_EQ(tool({"restore", "--in-place", "sealed/in/a.txt.sl", "--out-dir", "x"}).exit, 2);
}

// A file whose name is not UTF-8 is named so that it can be found again:
// path_bytes in JSON, escaped bytes in the table and in verify's lines.
TEST_F(FileCommands, NamesThatAreNotUtf8CanBeFoundAgain) {
  const std::string name = "r\xe9sum\xe9.sl";
  fs::copy_file(file("good.sl"), file(name));
  ToolResult r = tool({"status", "--json", name});
  ASSERT_EQ(r.exit, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const std::string hex = j["path_bytes"];
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  EXPECT_EQ(bytes, name);
  EXPECT_TRUE(fs::exists(file(bytes)));
  r = tool({"status", name});
  EXPECT_TRUE(contains(r.out, "r\\xe9sum\\xe9.sl")) << r.out;
  r = tool({"verify", name});
  EXPECT_EQ(r.out, "r\\xe9sum\\xe9.sl: intact\n");
}

// An interrupted batch is resumed: outputs already there and whole count as
// done; one that is not whole is reported, never taken as done.
TEST_F(FileCommands, SkipExistingResumesABatch) {
  ASSERT_TRUE(fs::create_directories(file("in")));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(writeText(file("in/") + name, content_));
  ToolResult r = tool({"protect", "in/a", "in/b", "--out-dir", "out", "-l", "label.der"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::string> all = {"protect", "in/a",      "in/b",      "in/c",
                                        "-l",      "label.der", "--out-dir", "out"};
  r = tool(all);
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "1 done, 2 failed")) << r.err;
  std::vector<std::string> resumed = all;
  resumed.push_back("--skip-existing");
  r = tool(resumed);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "3 done, 0 failed")) << r.err;
  // An output cut short is no output to skip.
  const std::string whole = readText(file("out/b.sl"));
  ASSERT_TRUE(writeText(file("out/b.sl"), whole.substr(0, whole.size() - 100)));
  r = tool(resumed);
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "cannot skip out/b.sl: it exists but does not verify")) << r.err;

  // restore likewise, by the size of the content.
  ASSERT_TRUE(writeText(file("out/b.sl"), whole));
  const std::vector<std::string> back = {"restore",   "out/a.sl", "out/b.sl",
                                         "--out-dir", "back",     "--skip-existing"};
  r = tool(back);
  EXPECT_EQ(r.exit, 0) << r.err;
  ASSERT_TRUE(writeText(file("back/a"), "short"));
  r = tool(back);
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "cannot skip back/a")) << r.err;
  EXPECT_EQ(readText(file("back/b")), content_);
}

// The table for people: one line per file, in the order named, and the
// worst outcome as the exit status.
TEST_F(FileCommands, TableListsEveryFileAndTheExitIsTheWorst) {
  makeVariants();
  const std::vector<std::string> named = {"good.sl", "plain.txt", "fragment.sl", "missing.sl",
                                          "damaged-label.sl"};
  std::vector<std::string> args = {"status"};
  args.insert(args.end(), named.begin(), named.end());
  ToolResult r = tool(args);
  // missing.sl and damaged-label.sl each have an error, and the files after missing.sl are still
  // listed.
  EXPECT_EQ(r.exit, 1);
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), named.size() + 1) << r.out;
  EXPECT_EQ(rows[0].rfind("PROTECTED", 0), 0u) << rows[0];
  // The damaged label still counts as protected: damage to its facts does not change that answer.
  const char* const first[] = {"yes", "no", "unfinished", "?", "yes"};
  for (size_t i = 0; i < named.size(); ++i) {
    SCOPED_TRACE(named[i]);
    EXPECT_EQ(rows[i + 1].rfind(std::string(first[i]) + " ", 0), 0u) << rows[i + 1];
    EXPECT_EQ(rows[i + 1].substr(rows[i + 1].size() - named[i].size()), named[i]);
  }
  EXPECT_TRUE(contains(rows[1], " \"" + label_.text1 + "\" ")) << rows[1];
  EXPECT_TRUE(contains(r.err, "missing.sl")) << r.err;
  EXPECT_TRUE(contains(r.err, "damaged-label.sl")) << r.err;

  // Without the two failing files the same kinds of rows give 0.
  r = tool({"status", "good.sl", "plain.txt", "fragment.sl"});
  EXPECT_EQ(r.exit, 0) << r.err;
}

TEST_F(FileCommands, StandardInputIsReadOnce) {
  ToolResult r = tool({"status", "--json", "-"}, good_);
  ASSERT_EQ(r.exit, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["path"], "-");
  EXPECT_EQ(j["protected"], "yes");
  EXPECT_EQ(j["plainSize"], kContentSize);

  // Standard input can be consumed only once, so naming it twice is a usage error (2), refused
  // before anything is printed.
  r = tool({"status", "-", "-"}, good_);
  EXPECT_EQ(r.exit, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// info --json gives the members of status --json, and the two facts only
// opening the file's key gives.
TEST_F(FileCommands, InfoJsonIsStatusJsonAndTheKeyFacts) {
  makeVariants();
  const ToolResult text = tool({"info", "good.sl"});
  ASSERT_EQ(text.exit, 0) << text.err;
  struct {
    const char* path;
    int exit;
  } const cases[] = {{"good.sl", 0}, {"plain.txt", 4}, {"fragment.sl", 4}, {"damaged-label.sl", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolResult info = tool({"info", "--json", c.path});
    EXPECT_EQ(info.exit, c.exit) << info.err;
    EXPECT_EQ(info.err.empty(), c.exit == 0) << info.err;
    const ToolResult status = tool({"status", "--json", c.path});
    nlohmann::ordered_json fromInfo = nlohmann::ordered_json::parse(info.out);
    const nlohmann::ordered_json fromStatus = nlohmann::ordered_json::parse(status.out);
    if (c.exit == 0) {
      EXPECT_EQ(std::to_string(fromInfo["contentOffset"].get<int>()),
                infoField(text.out, "content offset"));
      EXPECT_EQ(std::to_string(fromInfo["padCount"].get<int>()), infoField(text.out, "pad count"));
    }
    fromInfo.erase("contentOffset");
    fromInfo.erase("padCount");
    EXPECT_EQ(fromInfo, fromStatus);
  }
  // JSON has no one-letter name: -j is --jobs wherever it is one.
  EXPECT_EQ(tool({"info", "-j", "good.sl"}).exit, 2);
}

TEST_F(FileCommands, VerifyGivesEachFileItsVerdict) {
  makeVariants();
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(file("folder")));
  struct {
    const char* path;
    const char* verdict;  // the word after "PATH: "
    int exit;
    const char* detail;  // part of what follows the verdict; nullptr: nothing
  } const cases[] = {
      {"good.sl", "intact", 0, nullptr},
      {"plain.txt", "not protected", 4, nullptr},
      {"label.der", "not protected", 4, nullptr},
      {"fragment.sl", "not protected", 4, "protecting it never completed"},
      {"damaged-content.sl", "damaged", 3, "ERR_ENGINE_DECODE"},
      {"damaged-label.sl", "damaged", 3, "ERR_BAD_LABEL"},
      {"truncated.sl", "damaged", 3, "STATUS_CONTENT_MISMATCH"},
      {"damaged-header.sl", "error", 1, "LABEL_E_HEADER_AUTH"},
      {"missing.sl", "error", 1, "cannot read missing.sl"},
      {"pipe", "error", 1, "not a regular file"},
      {"folder", "error", 1, "folder is a folder; -r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const bool isFile = fs::is_regular_file(file(c.path));
    const std::string before = isFile ? readText(file(c.path)) : std::string();
    const ToolResult r = tool({"verify", c.path});
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    const std::string line = std::string(c.path) + ": " + c.verdict;
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
    if (c.detail == nullptr) {
      EXPECT_EQ(r.out, line + "\n");
    } else {
      EXPECT_TRUE(contains(r.out, c.detail)) << r.out;
    }
    // Errors go to standard error too, and -q silences everything else.
    const bool isError = c.exit == 1;
    EXPECT_EQ(contains(r.err, c.path), isError) << r.err;
    const ToolResult quiet = tool({"verify", "-q", c.path});
    EXPECT_EQ(quiet.exit, c.exit);
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
    EXPECT_EQ(quiet.err.empty(), !isError) << quiet.err;
    // verify writes nothing.
    EXPECT_EQ(isFile ? readText(file(c.path)) : std::string(), before);
  }
}

// Over many files the exit status is the worst verdict: an error, then
// damage, then a file that is not protected.
TEST_F(FileCommands, VerifyExitsWithTheWorstVerdict) {
  makeVariants();
  // The ranking is not numeric: taking the largest code would give 4 for truncated.sl with
  // plain.txt, where 3 is expected. Both orders of the two appear, so neither the first nor the
  // last file may decide.
  struct {
    std::vector<std::string> paths;
    int exit;
  } const cases[] = {
      {{"good.sl", "good.sl"}, 0},
      {{"good.sl", "plain.txt"}, 4},
      {{"plain.txt", "truncated.sl", "good.sl"}, 3},
      {{"truncated.sl", "plain.txt"}, 3},
      {{"missing.sl", "truncated.sl", "plain.txt", "good.sl"}, 1},
      {{"good.sl", "plain.txt", "damaged-header.sl"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ToolResult r = tool(args);
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    const std::vector<std::string> out = lines(r.out);
    // An early error does not end the run: every path gets its line, in the order given.
    ASSERT_EQ(out.size(), c.paths.size()) << r.out;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].rfind(c.paths[i] + ": ", 0), 0u) << out[i];
    }
  }
}

TEST_F(FileCommands, VerifyWalksFoldersWithR) {
  makeVariants();
  ASSERT_TRUE(fs::create_directories(file("tree/sub")));
  fs::copy_file(file("good.sl"), file("tree/a.sl"));
  fs::copy_file(file("truncated.sl"), file("tree/sub/cut.sl"));
  // The target would give an error and exit 1, so the 3 expected below also shows that the link
  // was not followed.
  fs::create_symlink(file("damaged-header.sl"), file("tree/sub/link.sl"));

  ToolResult r = tool({"verify", "-r", "tree"});
  EXPECT_EQ(r.exit, 3) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], "tree/a.sl: intact");
  EXPECT_EQ(out[1].rfind("tree/sub/cut.sl: damaged", 0), 0u) << out[1];

  // With the only damaged file gone the tree is intact, and the exit status falls from 3 to 0. The
  // same run also takes a file from standard input, listed as "-".
  fs::remove(file("tree/sub/cut.sl"));
  r = tool({"verify", "--recursive", "tree", "-"}, good_);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "tree/a.sl: intact\n-: intact\n");
}

TEST_F(FileCommands, HelpDescribesTheCommandsAndTheirExitStatuses) {
  const ToolResult list = tool({"help"});
  EXPECT_EQ(list.exit, 0);
  EXPECT_TRUE(contains(list.out, "3 a protected file is\ndamaged")) << list.out;
  EXPECT_TRUE(contains(list.out, "4 a file is not protected")) << list.out;
  struct {
    const char* name;
    const char* mentions;
  } const cases[] = {{"status", "1 when a file, or a fact about one, could not be read; else 3"},
                     {"verify", "1 an error, 3 damaged, 4 not protected"},
                     {"device", "The PIN is never printed"},
                     {"credentials", "never the PIN"},
                     {"keys", "Losing the key home loses every file protected with it"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(contains(list.out, std::string("  ") + c.name + " ")) << list.out;
    const ToolResult help = tool({c.name, "--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: seclabel ") + c.name + " ", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, c.mentions)) << help.out;
    const ToolResult none = tool({c.name});
    EXPECT_EQ(none.exit, 2) << "a PATH or an action is required";
    EXPECT_TRUE(none.out.empty()) << none.out;
  }
}

}  // namespace
}  // namespace seclabel::tool
