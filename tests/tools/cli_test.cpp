// SPDX-License-Identifier: Apache-2.0
// The built seclabel program, run end to end on every system the tool is
// built for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "label_json.h"
#include "test_process.h"

namespace seclabel::tool {
namespace {

// The fingerprint of the example label: MD5 of "37A20240101080000Z0101".
constexpr char kExampleFingerprint[] = "fde103a254146375c2b055c15535a606";

// One file is followed through protect, info, restore and relabel, then restored again. The steps
// build on what earlier ones left on disk, so the exits they depend on are asserted: a failed
// protect stops the test here instead of causing a string of unrelated failures below.
TEST_F(Cli, ProtectInfoRestoreRelabelRestore) {
  const std::string plain = file("report.bin"), sealed = file("report.sl");
  const Bytes content = randomBytes(1000, 7);
  writeBytes(plain, content);

  Result r = run({"protect", plain, sealed, "--label", example_});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(readBytes(sealed), content);

  r = run({"info", sealed});
  ASSERT_EQ(r.exit, 0) << r.err;
  // These values follow from the 1000 bytes protected. A pad count of 24 brings them to 1000 + 24
  // = 1024, and the content starts at 520 = 256 + 264, past the header and the label block that
  // the damage tests below aim at. The entries ending in a newline pin the end of the value too,
  // so a level of 30 would not pass for 3.
  const char* const expected[] = {
      "protected              yes",          "classification level   3\n",
      "content offset         520\n",        "pad count              24\n",
      "plain size             1000 bytes\n", "level number           6\n",
      "control flags          1 0 1\n",      "label text             \"A\"\n"};
  for (const char* line : expected) EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, std::string("label fingerprint      ") + kExampleFingerprint))
      << r.out;

  const std::string restored = file("restored.bin");
  r = run({"restore", sealed, restored});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "content matches")) << r.err;
  // Progress messages belong on standard error even when the content goes to a named file.
  // Standard output must stay empty, since with "-" as the destination it carries the content
  // itself.
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(readBytes(restored), content);

  // labelFile starts from the example and changes only the level and text1, so the relabel below
  // moves the file from level 3 to 5 with the other fields as they were.
  const std::string level5 = labelFile("level5.der", 5, "moved");
  r = run({"relabel", sealed, "--label", level5});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "classification level 3 -> 5")) << r.err;
  r = run({"info", sealed});
  EXPECT_TRUE(contains(r.out, "classification level   5\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "label text             \"moved\"\n")) << r.out;

  // The first restored copy has to go: this restore runs without -f, and a copy left from before
  // would make the comparison below pass even if nothing new had been written.
  fs::remove(restored);
  r = run({"restore", sealed, restored});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(restored), content);
}

// Relabelling within one level can either carry the stored content digest over or take the one in
// the new label. The new label here holds only zero bytes for it, which cannot match the content,
// so dropping the kept digest is refused unless -f insists, and the file then no longer verifies.
TEST_F(Cli, SameLevelRelabelNeedsTheKeptDigest) {
  struct {
    std::vector<std::string> flags;
    // Exit 1 means the command refused or failed. Exit 3 is separate: the restore ran, but the
    // content does not match the digest in the label.
    int relabelExit;
    int restoreExit;
  } const cases[] = {{{}, 0, 0},
                     {{"--keep-digest"}, 0, 0},
                     {{"--no-keep-digest"}, 1, 0},  // refused: the file stays as it was
                     {{"--no-keep-digest", "-f"}, 0, 3}};
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& f : c.flags) line += f + " ";
    SCOPED_TRACE(line);
    const std::string plain = file("p.bin"), sealed = file("p.sl");
    writeBytes(plain, randomBytes(3000, 11));
    // From the second case on, the protected file of the case before is still there, and protect
    // without -f refuses an existing destination. Starting from a newly protected file also keeps
    // one case's relabel out of the next.
    fs::remove(sealed);
    ASSERT_EQ(run({"protect", plain, sealed, "--label", example_}).exit, 0);
    // Kept so that a refused relabel can be shown to have left the file byte for byte as it was,
    // not merely still restorable.
    const Bytes before = readBytes(sealed);
    // Same level, other text; its digest is the example's 32 zero bytes.
    std::vector<std::string> args = {"relabel", sealed, "--label",
                                     labelFile("same.der", 3, "same level")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Result r = run(args);
    ASSERT_EQ(r.exit, c.relabelExit) << r.err;
    if (c.relabelExit != 0) {
      EXPECT_TRUE(contains(r.err, "would no longer verify")) << r.err;
      EXPECT_EQ(readBytes(sealed), before);
    }
    // No destination is given, so the result to look for is the verdict on standard error:
    // "verified", or the mismatch with its status.
    r = run({"restore", sealed});
    EXPECT_EQ(r.exit, c.restoreExit) << r.out << r.err;
    if (c.restoreExit == 0) {
      EXPECT_TRUE(contains(r.err, "verified")) << r.err;
    } else {
      EXPECT_TRUE(contains(r.err, "does not match")) << r.err;
      EXPECT_TRUE(contains(r.err, "0x00000001 (STATUS_CONTENT_MISMATCH)")) << r.err;
    }
  }
}

// The label stored in a protected file is the one given to protect, apart from the content digest.
// That field takes bytes 49 to 80 of the DER form, 32 bytes that are zero in the example.
TEST_F(Cli, LabelExtractsTheStoredLabel) {
  const std::string plain = file("x.bin"), sealed = file("x.sl"), out = file("stored.der");
  const Bytes content = randomBytes(600, 3);
  writeBytes(plain, content);
  ASSERT_EQ(run({"protect", plain, sealed, "--label", example_}).exit, 0);

  Result r = run({"label", sealed, "--out", out});
  ASSERT_EQ(r.exit, 0) << r.err;
  const Bytes stored = readBytes(out);
  Bytes original = readBytes(example_);
  // Asserted because the lines below use fixed offsets up to 81 in both arrays. An equal size also
  // means that filling in the digest changed no length in the encoding.
  ASSERT_EQ(stored.size(), original.size());
  // Everything but the content digest, which protecting filled in.
  EXPECT_NE(Bytes(stored.begin() + 49, stored.begin() + 81), Bytes(32, 0));
  // The stored digest is copied into the example, so one comparison of the whole arrays covers the
  // bytes before and after it.
  std::copy(stored.begin() + 49, stored.begin() + 81, original.begin() + 49);
  EXPECT_EQ(stored, original);

  // JSON text is compared by building it back into DER, so its layout may change freely while a
  // lost or altered field still shows. The run without --json must give the same label, as JSON is
  // the default form on standard output.
  r = run({"label", sealed, "--json"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(buildLabel(r.out), stored);
  r = run({"label", sealed});
  EXPECT_EQ(buildLabel(r.out), stored);
}

TEST_F(Cli, LabelBuilderCommands) {
  EXPECT_EQ(readBytes(example_).size(), 106u);
  Result r = run({"show-label", example_});
  ASSERT_EQ(r.exit, 0) << r.err;
  // show-label and build-label must be inverses: the example was built from JSON in SetUp, and the
  // JSON printed here has to build the same bytes again.
  EXPECT_EQ(buildLabel(r.out), readBytes(example_));

  r = run({"fingerprint", example_});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kExampleFingerprint) + "\n");

  const std::string broken = file("broken.json");
  // The text stops right after the colon, so it fails as JSON before any label field is looked at.
  // The message has to name the line, and no output file may appear.
  writeBytes(broken, Bytes{'{', '"', 'a', '"', ':'});
  r = run({"build-label", broken, "--out", file("never.der")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "JSON line 1")) << r.err;
  EXPECT_FALSE(fs::exists(file("never.der")));

  const std::string schema = file("schema.json");
  // An empty object is valid JSON, so this one gets past the parser and fails on the first thing a
  // label needs. The two cases together keep syntax errors and missing fields apart.
  writeBytes(schema, Bytes{'{', '}'});
  r = run({"build-label", schema, "--out", file("never.der")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "\"classificationLevel\" is missing")) << r.err;

  const std::string garbage = file("garbage.der");
  // The generator is seeded with the stream number, so stream 1 gives the same 50 bytes on each
  // run and the outcome cannot vary by chance.
  writeBytes(garbage, randomBytes(50, 1));
  EXPECT_EQ(run({"show-label", garbage}).exit, 1);
  r = run({"fingerprint", garbage});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "does not decode")) << r.err;
}

TEST_F(Cli, ProtectionParamsMustBe168Bytes) {
  const std::string plain = file("p.bin"), sealed = file("p.sl");
  writeBytes(plain, randomBytes(100, 5));
  struct {
    // The good size comes first and leaves p.sl behind. The later cases run without -f onto that
    // existing file, so they also require the complaint about the size to be the one reported, not
    // one about the destination.
    size_t size;
    int exit;
  } const cases[] = {{168, 0}, {167, 1}, {169, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string params = file("params.bin");
    // writeBytes truncates, so the same file takes the size of each case in turn, even when the
    // one before was longer. With size 0 the file exists but is empty, which must be refused and
    // not taken as no parameters given.
    writeBytes(params, randomBytes(c.size, 9));
    const Result r = run({"protect", plain, sealed, "--label", example_, "--params", params});
    EXPECT_EQ(r.exit, c.exit) << r.err;
    if (c.exit != 0) {
      EXPECT_TRUE(contains(r.err, "exactly 168 bytes")) << r.err;
    }
  }
}

TEST_F(Cli, EmptyContentRestoresEmpty) {
  const std::string plain = file("empty"), sealed = file("empty.sl"), restored = file("back");
  writeBytes(plain, {});
  ASSERT_EQ(run({"protect", plain, sealed, "--label", example_}).exit, 0);
  const Result r = run({"info", sealed});
  EXPECT_TRUE(contains(r.out, "plain size             0 bytes\n")) << r.out;
  ASSERT_EQ(run({"restore", sealed, restored}).exit, 0);
  // Existence is checked on its own because readBytes returns an empty array for a missing file as
  // well; comparing contents could not tell an empty result from no result.
  EXPECT_TRUE(fs::exists(restored));
  EXPECT_EQ(fs::file_size(restored), 0u);
}

// A protected file changed at one offset, and what each command reports.
TEST_F(Cli, DamagedAndMissingFilesFailWithTheLibraryStatus) {
  const std::string missing = test_platform::missingFileMessage();
  ASSERT_FALSE(missing.empty());
  const std::string plain = file("d.bin"), sealed = file("d.sl");
  writeBytes(plain, randomBytes(2000, 21));
  ASSERT_EQ(run({"protect", plain, sealed, "--label", example_}).exit, 0);
  const Bytes good = readBytes(sealed);

  struct {
    const char* name;
    size_t offset;  // of the byte flipped; SIZE_MAX: the file is removed
    std::vector<std::string> command;
    int exit;  // 3: damaged, whichever command meets it
    const char* message;
  } const cases[] = {
      {"content block", 256 + 264 + 10, {"restore", "%"}, 3, "0x80000001 (ERR_ENGINE_DECODE)"},
      {"content block, to a file", 256 + 264 + 10, {"restore", "%", "@@"}, 3, "is damaged"},
      {"label block", 256 + 40, {"restore", "%"}, 3, "0x80000101 (ERR_BAD_LABEL)"},
      {"label block, label", 256 + 40, {"label", "%"}, 3, "d.sl is damaged"},
      {"label block, info", 256 + 40, {"info", "%"}, 3, "d.sl is damaged"},
      {"label block, relabel", 256 + 40, {"relabel", "%", "--label", "@"}, 3, "d.sl is damaged"},
      {"label block, status", 256 + 40, {"status", "%"}, 3, "d.sl is damaged"},
      {"header", 100, {"info", "%"}, 1, "failed on"},
      {"header, restore", 100, {"restore", "%"}, 1, "0x80020006 (LABEL_E_HEADER_AUTH)"},
      {"missing, restore", SIZE_MAX, {"restore", "%"}, 1, missing.c_str()},
      {"missing, info", SIZE_MAX, {"info", "%"}, 1, missing.c_str()},
      {"missing, relabel", SIZE_MAX, {"relabel", "%", "--label", "@"}, 1, "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    if (c.offset == SIZE_MAX) {
      fs::remove(sealed);
    } else {
      bytes[c.offset] ^= 0x5A;
      writeBytes(sealed, bytes);
    }
    std::vector<std::string> args;
    for (const std::string& a : c.command)
      args.push_back(a == "%" ? sealed : a == "@" ? example_ : a == "@@" ? file("d.out") : a);
    const Result r = run(args);
    EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(fs::exists(file("d.out")));
  }
}

// The engine's statuses, which the library passes on, are named too.
TEST_F(Cli, EngineStatusesAreNamed) {
  const std::string plain = file("k.bin"), sealed = file("k.sl");
  writeBytes(plain, randomBytes(700, 22));
  ASSERT_EQ(run({"protect", plain, sealed, "--label", example_}).exit, 0);
  // The fixture points LABEL_ENGINE_HOME at the test's folder, so the engine's keystore is an
  // ordinary file here that the test can remove or shorten without touching one outside.
  const std::string keystore = file("label.keystore");
  const Bytes good = readBytes(keystore);
  // The cases keep the first 10 of these 48 bytes. Had the file been missing, readBytes would have
  // given none, and taking 10 from an empty array would run past its end; the assertion stops
  // before that.
  ASSERT_EQ(good.size(), 48u);

  struct {
    const char* name;
    size_t keep;  // bytes of the keystore kept; SIZE_MAX: removed
    std::vector<std::string> command;
    const char* message;
  } const cases[] = {
      {"keystore removed, restore",
       SIZE_MAX,
       {"restore", "%"},
       "UnprotectFile failed on %: 0x80020003 (LABEL_E_NO_KEYSTORE)"},
      {"keystore cut short, restore",
       10,
       {"restore", "%"},
       "UnprotectFile failed on %: 0x80020004 (LABEL_E_KEYSTORE_DAMAGED): the keystore's size, "
       "magic or check value is wrong"},
      {"keystore cut short, protect",
       10,
       {"protect", "@", "%.new", "--label", "#"},
       "ProtectFile failed on @: 0x80020004 (LABEL_E_KEYSTORE_DAMAGED)"},
  };
  // Puts real paths in place of the marks, in arguments and in expected messages alike, so that a
  // message must name the file just as the command line did. "%.new" becomes the path of k.sl with
  // ".new" after it, a fresh name that protect can write without -f.
  auto fill = [&](std::string text) {
    for (const auto& [mark, path] :
         {std::pair<std::string, std::string>{"%", sealed}, {"@", plain}, {"#", example_}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, 1, path);
        // The search goes on after the inserted path. Looking again from its start would never end
        // if the path itself held the mark.
        at += path.size();
      }
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keep == SIZE_MAX) {
      fs::remove(keystore);
    } else {
      writeBytes(keystore, Bytes(good.begin(), good.begin() + static_cast<long>(c.keep)));
    }
    std::vector<std::string> args;
    for (const std::string& a : c.command) args.push_back(fill(a));
    const Result r = run(args);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, fill(c.message))) << r.err;
    writeBytes(keystore, good);
  }
}

// Every command asks first whether a file is protected, and answers one
// that is not, or whose protection never completed, alike: exit status 4,
// nothing written.
TEST_F(Cli, NotProtectedFileIsReportedAlikeByEveryCommand) {
  writeBytes(file("plain.txt"), randomBytes(1000, 2));
  writeBytes(file("empty"), {});
  writeBytes(file("d.bin"), randomBytes(900, 5));
  ASSERT_EQ(run({"protect", "d.bin", "good.sl", "-l", example_}).exit, 0);
  const Bytes good = readBytes(file("good.sl"));
  writeBytes(file("short.sl"), Bytes(good.begin(), good.begin() + 100));  // a header cut short
  Bytes unfinished = good;
  std::fill_n(unfinished.begin(), 256, 0);
  writeBytes(file("unfinished.sl"), unfinished);

  const std::vector<std::vector<std::string>> commands = {
      {"restore", "%"},
      {"restore", "%", "out.bin"},
      {"label", "%"},
      {"label", "%", "-o", "out.bin"},
      {"relabel", "%", "-l", example_},
      {"info", "%"},
      {"info", "--json", "%"},
      {"verify", "%"},
  };
  for (const char* input : {"plain.txt", "empty", "short.sl", "unfinished.sl"}) {
    const Bytes before = readBytes(file(input));
    for (const auto& command : commands) {
      std::vector<std::string> args;
      for (const std::string& a : command) args.push_back(a == "%" ? input : a);
      SCOPED_TRACE(std::string(input) + " " + args[0] + " " + args[args.size() - 1]);
      const Result r = run(args);
      EXPECT_EQ(r.exit, 4) << r.err;
      if (args[0] == "verify") {
        EXPECT_TRUE(contains(r.out, ": not protected")) << r.out;
      } else {
        EXPECT_TRUE(contains(r.err, std::string(input) + " is not a protected file")) << r.err;
      }
      if (std::string(input) == "unfinished.sl") {
        EXPECT_TRUE(contains(r.out + r.err, "protecting it never completed")) << r.out << r.err;
      }
      EXPECT_FALSE(contains(r.err, "ERR_FILE_IO")) << r.err;
      EXPECT_FALSE(contains(r.err, "seclabel info tells")) << r.err;
      EXPECT_FALSE(fs::exists(file("out.bin")));
      EXPECT_EQ(readBytes(file(input)), before);
    }
  }
  const Result info = run({"info", "plain.txt"});
  EXPECT_TRUE(contains(info.out, "protected              no")) << info.out;
}

// What goes wrong is said in the tool's own words, naming what is at fault.
TEST_F(Cli, MessagesNameWhatIsWrong) {
  writeBytes(file("p.bin"), randomBytes(300, 6));
  ASSERT_EQ(run({"protect", "p.bin", "p.sl", "-l", example_}).exit, 0);
  struct {
    std::vector<std::string> args;
    int exit;
    const char* said;     // on standard error, or standard output for help
    const char* notSaid;  // nullptr: nothing to leave out
  } const cases[] = {
      {{"protet"}, 2, "no command \"protet\" (did you mean \"protect\"?)", nullptr},
      {{"veryfy", "p.sl"}, 2, "did you mean \"verify\"", nullptr},
      {{"help", "restor"}, 2, "did you mean \"restore\"", nullptr},
      {{"frobnicate"}, 2, "no command \"frobnicate\";", "did you mean"},
      {{"help", "help"}, 0, "usage: seclabel", nullptr},
      {{"protect", "p.bin", "q.sl", "-l", example_, "-l", example_},
       2,
       "--label is given more than once",
       "At Most"},
      {{"protect", "p.bin", "--out-dir", ".", "-l", example_, "-j", "abc"},
       2,
       "--jobs takes a whole number from 1 to 64, not \"abc\"",
       "Value abc"},
      {{"protect", "p.bin", "q.sl", "-l"}, 2, "--label needs a value", "required LABEL missing"},
      {{"status", "--json", "--csv", "p.sl"}, 2, "--json and --csv cannot go together", nullptr},
      {{"restore", "p.sl", "--in-place", "--out-dir", "."},
       2,
       "--out-dir and --in-place cannot go together",
       "excludes"},
      {{"protect", "p.bin", "q.sl", "-l", example_, "--include-protected"},
       2,
       "--include-protected goes with --out-dir",
       "requires"},
      {{"protect", "p.bin", "q.sl", "-l", example_, "--skip-existing"},
       2,
       "--skip-existing goes with --out-dir",
       "requires"},
      {{"info", "p.sl", "q.sl"}, 2, "unexpected argument q.sl", "required but received"},
      {{"help", "protect", "q.sl"}, 2, "unexpected argument q.sl", "required but received"},
      {{"info", "-j", "p.sl"}, 2, "unexpected argument -j", nullptr},
      {{"label", "p.sl", "-o", "q.json", "-j"}, 2, "unexpected argument -j", nullptr},
      {{"show-label", "p.sl"},
       1,
       "p.sl is a protected file, not a label: \"seclabel label p.sl\"",
       "expected tag"},
      {{"fingerprint", "p.sl"}, 1, "p.sl is a protected file, not a label", "expected tag"},
      {{"protect", "p.bin", "q.sl", "-l", "p.bin"},
       1,
       "the label p.bin does not decode as a security label",
       "ProtectFile failed on p.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
    if (c.notSaid != nullptr) {
      EXPECT_FALSE(contains(r.out + r.err, c.notSaid)) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(file("q.sl")));
  EXPECT_FALSE(fs::exists(file("q.json")));
}

// info reads standard input as the other commands do.
TEST_F(Cli, InfoReadsStandardInput) {
  writeBytes(file("p.bin"), randomBytes(300, 11));
  ASSERT_EQ(run({"protect", "p.bin", "p.sl", "-l", example_}).exit, 0);
  const Result named = run({"info", "p.sl"});
  ASSERT_EQ(named.exit, 0) << named.err;
  Streams in;
  in.inputFile = file("p.sl");
  Result r = run({"info", "-"}, in);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, named.out);
  in.inputFile = file("p.bin");
  r = run({"info", "-"}, in);
  EXPECT_EQ(r.exit, 4) << r.err;
  EXPECT_TRUE(contains(r.err, "standard input is not a protected file")) << r.err;
}

// The first protect makes the keystore and says so, once; a key home that
// does not exist is named as the fault.
TEST_F(Cli, ANewKeystoreIsAnnouncedOnce) {
  writeBytes(file("p.bin"), randomBytes(300, 7));
  const std::string keystore = file("label.keystore");
  ASSERT_FALSE(fs::exists(keystore));
  Result r = run({"protect", "p.bin", "1.sl", "-l", example_});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "a new keystore was made at")) << r.err;
  EXPECT_TRUE(contains(r.err, "label.keystore")) << r.err;
  EXPECT_TRUE(contains(r.err, "seclabel keys backup")) << r.err;
  r = run({"protect", "p.bin", "2.sl", "-l", example_});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "keystore")) << r.err;

  test_platform::ProcessRequest s = request({"protect", "p.bin", "3.sl", "-l", example_}, {});
  const std::string nowhere = file("nowhere");
  s.environment = {{"LABEL_ENGINE_HOME", nowhere}};
  const test_platform::ProcessEnd end = test_platform::runProcess(s);
  ASSERT_TRUE(end.exited) << end.error;
  EXPECT_EQ(end.status, 1);
  const std::string err = readText(s.errorFile);
  EXPECT_TRUE(contains(err, "the key home " + nowhere)) << err;
  EXPECT_TRUE(contains(err, "does not exist")) << err;
  EXPECT_FALSE(fs::exists(file("3.sl")));
}

// Exit 2 is for command lines the tool cannot accept, apart from exit 1 for a sound command that
// fails. The cases with "--help" or "-h" after "--" belong here because those words are then file
// names, one more than the command takes, and not a request for help.
TEST_F(Cli, UsageErrorsExitWith2) {
  const std::string plain = file("u.bin");
  writeBytes(plain, randomBytes(10, 1));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"protect", plain},
      {"protect", plain, file("u.sl")},
      {"protect", plain, file("u.sl"), "--label"},
      {"protect", plain, file("u.sl"), "--label", example_, "--colour"},
      {"protect", plain, file("u.sl"), "--label", example_, "--label", example_},
      {"restore"},
      {"restore", "a", "b", "c"},
      {"info", "-x"},
      {"relabel", plain, "--label", example_, "--keep-digest", "--no-keep-digest"},
      {"label", plain, "--json=yes"},
      {"build-label", SECLABEL_EXAMPLE_LABEL_JSON},
      {"help", "frobnicate"},
      {"help", "protect", "extra"},
      {"protect", plain, file("u.sl"), "--label", example_, "--", "--help"},
      {"protect", plain, file("u.sl"), "-l", example_, "--", "-h"},
      {"restore", plain, file("u.sl"), "--", "--help"},
      {"--frobnicate"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const Result r = run(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_FALSE(r.err.empty());
    // Complaints about usage go to standard error only. Help that was asked for goes to standard
    // output, as the next test checks.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Several cases name a real source and a valid label, with one thing wrong besides. None of them
  // may have started writing before the whole command line was checked.
  EXPECT_FALSE(fs::exists(file("u.sl")));
}

// Every command refuses an empty file name or option value, and a value
// after a flag, naming the argument, before it touches any file.
TEST_F(Cli, EmptyArgumentsAndFlagValuesAreRefused) {
  const std::string plain = file("e.bin");
  writeBytes(plain, randomBytes(10, 2));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"protect", "", file("e.sl"), "-l", example_}, "FILE: an empty name"},
      {{"protect", plain, file("e.sl"), "-l", ""}, "--label: an empty name"},
      {{"protect", plain, "--out-dir", "", "-l", example_}, "--out-dir: an empty name"},
      {{"restore", ""}, "FILE: an empty name"},
      {{"info", ""}, "FILE: an empty name"},
      {{"label", plain, "-o", ""}, "--out: an empty name"},
      {{"relabel", plain, "-l", ""}, "--label: an empty name"},
      {{"fingerprint", ""}, "LABEL: an empty name"},
      {{"build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", ""}, "--out: an empty name"},
      {{"show-label", example_, "-o", ""}, "--out: an empty name"},
      {{"status", ""}, "PATH: an empty name"},
      {{"verify", plain, ""}, "PATH: an empty name"},
      {{"device", "status", "--user", ""}, "--user: an empty value"},
      {{"device", "open", "--pin-file", ""}, "--pin-file: an empty value"},
      {{"credentials", "show", "-c", ""}, "--config: an empty value"},
      {{"protect", plain, file("e.sl"), "-l", example_, "--force=yes"}, "--force takes no value"},
      {{"status", plain, "--csv=yes"}, "--csv takes no value"},
      {{"verify", plain, "--recursive=yes"}, "--recursive takes no value"},
      {{"clean", dir_, "--dry-run=yes"}, "--dry-run takes no value"},
      {{"keys", "restore", file("backup"), "--force=yes"}, "--force takes no value"},
      {{"device", "open", "--stored=yes"}, "--stored takes no value"},
      {{"device", "open", "--pin-stdin=yes"}, "--pin-stdin takes no value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists(file("e.sl")));
}

TEST_F(Cli, HelpForTheToolAndEachCommand) {
  Result r = run({"help"});
  EXPECT_EQ(r.exit, 0);
  for (const char* name : {"protect", "restore", "info", "label", "relabel", "fingerprint",
                           "build-label", "show-label"}) {
    // The spaces on both sides matter. Searching for "label" alone would also succeed inside
    // "relabel" or "build-label", whereas "  label " needs an entry of its own.
    EXPECT_TRUE(contains(r.out, std::string("  ") + name + " ")) << name;
    const Result one = run({name, "--help"});
    EXPECT_EQ(one.exit, 0) << name;
    EXPECT_TRUE(contains(one.out, std::string("usage: seclabel ") + name + " ")) << one.out;
    // Both ways of asking must print the same text, so a command's help cannot differ between
    // them.
    EXPECT_EQ(run({"help", name}).out, one.out);
  }
}

// Words after "--", and values of options, are taken as they are, however
// much they look like options.
TEST_F(Cli, ArgumentsThatLookLikeOptionsAreFiles) {
  const Bytes content = randomBytes(300, 8);
  // The tool runs in the test's folder, so "-h" and "--help" can be given as bare names. With a
  // full path in front they would not look like options at all.
  writeBytes(file("-h"), content);
  writeBytes(file("--help"), readBytes(example_));
  struct {
    const char* name;
    std::vector<std::string> args;
    const char* written;  // relative to the test's folder
  } const cases[] = {
      {"source after --", {"protect", "--label", "%", "--", "-h", "h.sl"}, "h.sl"},
      {"label named -h", {"protect", "--label", "-h", "--", "-h", "l.sl"}, nullptr},
      {"label named --help", {"protect", "--label", "--help", "--", "-h", "k.sl"}, "k.sl"},
      {"destination after --", {"restore", "h.sl", "--", "--help.bin"}, "--help.bin"},
  };
  // The order of the cases counts: the last one restores h.sl, which the first one made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "%" ? example_ : a);
    const Result r = run(args);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // A word wrongly taken as a request for help would print the usage text, possibly with exit 0,
    // so its absence is checked as well as the status.
    EXPECT_FALSE(contains(r.out + r.err, "usage:")) << r.err;
    if (c.written != nullptr) {
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_TRUE(fs::exists(file(c.written)));
    } else {
      // The file "-h" is no label: the library refuses it, which shows it was read.
      EXPECT_EQ(r.exit, 1) << r.err;
      EXPECT_TRUE(contains(r.err, "ERR_BAD_LABEL")) << r.err;
    }
  }
  // The bytes come from the file "-h", went through h.sl and ended in "--help.bin", so the names
  // were used as files at both ends.
  EXPECT_EQ(readBytes(file("--help.bin")), content);
}

TEST_F(Cli, ShortOptionsAndQuiet) {
  const std::string plain = file("s.bin"), sealed = file("s.sl");
  writeBytes(plain, randomBytes(400, 12));
  const std::string params = file("params.bin");
  writeBytes(params, Bytes(168, 7));
  struct {
    std::vector<std::string> args;
    const char* written;
  } const cases[] = {
      {{"protect", "-q", plain, sealed, "-l", example_, "-p", params}, "s.sl"},
      {{"label", "-q", sealed, "-o", file("s.der")}, "s.der"},
      {{"-q", "build-label", SECLABEL_EXAMPLE_LABEL_JSON, "-o", file("b.der")}, "b.der"},
      {{"restore", "--quiet", sealed, file("s.out")}, "s.out"},
      {{"relabel", "-q", sealed, "-l", example_}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (c.written != nullptr) {
      EXPECT_TRUE(fs::exists(file(c.written)));
    }
  }
  EXPECT_EQ(readBytes(file("s.out")), readBytes(plain));
  const Result r = run({"label", sealed, "--json"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(buildLabel(r.out), readBytes(file("s.der")));
}

TEST_F(Cli, VersionNamesTheToolTheLibraryAndTheEngine) {
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    const Result r = run({flag});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "seclabel " SECLABEL_PROJECT_VERSION "\n")) << r.out;
    // The loaded library's own version, from its file (name, or version
    // resource), and that file.
    EXPECT_TRUE(contains(r.out, "core library " SECLABEL_PROJECT_VERSION " (")) << r.out;
    EXPECT_TRUE(contains(r.out, SECLABEL_CORE_FILE_NAME ")\n")) << r.out;
    // The reference engine's label_version, 1.0.0, as GetEngineVersion gives it.
    EXPECT_TRUE(contains(r.out, "label engine 1.0.0 (")) << r.out;
  }
}

// Each case: a plain file, its protected form and a few more files, one
// command, and what must be on disk afterwards. No case leaves a temporary
// file behind.
TEST_F(Cli, NoDataIsLost) {
  const Bytes content = randomBytes(5000, 31);
  const Bytes kept = {9, 9, 9};
  auto flip = [&](size_t offset) {
    Bytes b = readBytes(file("sealed.sl"));
    b[offset] ^= 0x5A;
    writeBytes(file("sealed.sl"), b);
  };
  auto cut = [&](size_t size) {
    Bytes b = readBytes(file("sealed.sl"));
    b.resize(size);
    writeBytes(file("sealed.sl"), b);
  };
  auto restores = [&](const std::string& name) {
    const Result r = run({"restore", name, "-"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), content);
  };
  auto untouched = [&](const std::string& name, const Bytes& before) {
    EXPECT_EQ(readBytes(file(name)), before) << name;
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    Streams streams;
    int exit;
    std::string message;  // part of standard error
    std::function<void(const Result&)> check;
    bool posixSpecialFile = false;  // it needs a file only POSIX systems have
  };
  Bytes sealed;  // the protected file as made, for checks
  const std::vector<Case> cases = {
      {"protect onto an existing file",
       [&] { writeBytes(file("existing"), kept); },
       {"protect", "plain.bin", "existing", "-l", "example.der"},
       {},
       1,
       "cannot write existing: it exists; -f replaces it",
       [&](const Result&) { untouched("existing", kept); }},
      {"protect -f onto an existing file",
       [&] { writeBytes(file("existing"), kept); },
       {"protect", "plain.bin", "existing", "-l", "example.der", "-f"},
       {},
       0,
       "protected",
       [&](const Result&) { restores("existing"); }},
      {"label --out its own input",
       {},
       {"label", "sealed.sl", "--out", "sealed.sl", "-f"},
       {},
       1,
       "it is the same file as sealed.sl",
       [&](const Result&) { untouched("sealed.sl", sealed); }},
      {"label --out its input by another name",
       [&] { fs::create_hard_link(file("sealed.sl"), file("link.sl")); },
       {"label", "sealed.sl", "--out", "link.sl", "-f"},
       {},
       1,
       "the same file as sealed.sl",
       [&](const Result&) { untouched("link.sl", sealed); }},
      {"build-label --out its own input",
       [&] { fs::copy_file(SECLABEL_EXAMPLE_LABEL_JSON, file("x.json")); },
       {"build-label", "x.json", "--out", "x.json", "-f"},
       {},
       1,
       "the same file as x.json",
       [&](const Result&) { untouched("x.json", readBytes(SECLABEL_EXAMPLE_LABEL_JSON)); }},
      {"restore onto its own input",
       {},
       {"restore", "sealed.sl", "sealed.sl", "-f"},
       {},
       1,
       "the same file as sealed.sl",
       [&](const Result&) { untouched("sealed.sl", sealed); }},
      {"protect onto its label",
       [&] { fs::copy_file(file("example.der"), file("lab.der")); },
       {"protect", "plain.bin", "lab.der", "-l", "lab.der", "-f"},
       {},
       1,
       "the same file as lab.der",
       [&](const Result&) { untouched("lab.der", readBytes(example_)); }},
      {"protect onto the file on its standard input",
       {},
       {"protect", "-", "sealed.sl", "-l", "example.der", "-f"},
       {file("sealed.sl")},
       1,
       "the same file as standard input",
       [&](const Result&) { untouched("sealed.sl", sealed); }},
      {"damaged label, existing destination",
       [&] {
         flip(256 + 40);
         writeBytes(file("existing"), kept);
       },
       {"restore", "sealed.sl", "existing", "-f"},
       {},
       3,
       "sealed.sl is damaged: its label does not decode (changed): 0x80000101 (ERR_BAD_LABEL)",
       [&](const Result&) { untouched("existing", kept); }},
      {"damaged content, new destination",
       [&] { flip(256 + 264 + 10); },
       {"restore", "sealed.sl", "new.bin"},
       {},
       3,
       "sealed.sl is damaged: a block fails its check (changed): 0x80000001 (ERR_ENGINE_DECODE)",
       [&](const Result&) { EXPECT_FALSE(fs::exists(file("new.bin"))); }},
      {"cut short",
       [&] { cut(sealed.size() - 2 * 264); },
       {"restore", "sealed.sl", "new.bin"},
       {},
       3,
       "changed or cut short): 0x00000001 (STATUS_CONTENT_MISMATCH); nothing was written",
       [&](const Result&) { EXPECT_FALSE(fs::exists(file("new.bin"))); }},
      {"cut short, --keep-unverified",
       [&] { cut(sealed.size() - 2 * 264); },
       {"restore", "sealed.sl", "new.bin", "--keep-unverified"},
       {},
       3,
       "the unverified content was written to new.bin",
       [&](const Result&) {
         const Bytes got = readBytes(file("new.bin"));
         EXPECT_FALSE(got.empty());
         EXPECT_LT(got.size(), content.size());
         EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
       }},
      {"cut short, to standard output",
       [&] { cut(sealed.size() - 2 * 264); },
       {"restore", "sealed.sl", "-"},
       {},
       3,
       "nothing was written to standard output",
       [&](const Result& r) { EXPECT_TRUE(r.out.empty()); }},
      {"standard input through a pipe",
       {},
       {"protect", "-", "piped.sl", "-l", "example.der"},
       {"", content},
       0,
       "protected standard input into piped.sl",
       [&](const Result&) { restores("piped.sl"); }},
      {"standard input from a file",
       {},
       {"protect", "-", "redirected.sl", "-l", "example.der"},
       {file("plain.bin")},
       0,
       "",
       [&](const Result&) { restores("redirected.sl"); }},
      {"a protected file on standard input",
       {},
       {"restore", "-", "back.bin"},
       {"", sealed},
       0,
       "restored standard input",
       [&](const Result&) { EXPECT_EQ(readBytes(file("back.bin")), content); }},
      {"standard output gets the content and no message",
       {},
       {"restore", "sealed.sl", "-"},
       {},
       0,
       "content matches",
       [&](const Result& r) { EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), content); }},
      {"/dev/stdout sent to a file",
       {},
       {"restore", "sealed.sl", "/dev/stdout"},
       {"", std::nullopt, file("o.bin")},
       0,
       "content matches",
       [&](const Result&) { EXPECT_EQ(readBytes(file("o.bin")), content); },
       true},
      {"restore to a full standard output",
       {},
       {"restore", "sealed.sl", "-"},
       {"", std::nullopt, "/dev/full"},
       1,
       "cannot write to standard output: No space left on device",
       {},
       true},
      {"JSON to a full standard output",
       {},
       {"label", "sealed.sl"},
       {"", std::nullopt, "/dev/full"},
       1,
       "cannot write to standard output: No space left on device",
       {},
       true},
      {"a named pipe as the source",
       [&] { ASSERT_EQ(test_platform::makeNamedPipe(file("fifo")), true); },
       {"protect", "fifo", "fifo.sl", "-l", "example.der"},
       {},
       1,
       "fifo is not a regular file (a pipe, a device or a socket); give its content on "
       "standard input, as -",
       [&](const Result&) { EXPECT_FALSE(fs::exists(file("fifo.sl"))); },
       true},
      {"the null device as the source",
       {},
       {"protect", test_platform::kNullDevice, "null.sl", "-l", "example.der"},
       {},
       1,
       std::string(test_platform::kNullDevice) +
           " is not a regular file (a pipe, a device or a socket); give its content on standard "
           "input, as -",
       [&](const Result&) { EXPECT_FALSE(fs::exists(file("null.sl"))); }},
      {"the null device as the destination",
       {},
       {"restore", "sealed.sl", test_platform::kNullDevice, "-f"},
       {},
       1,
       std::string("cannot write ") + test_platform::kNullDevice +
           ": it is not a regular file; - writes to standard output",
       {}},
      {"a missing folder",
       {},
       {"restore", "sealed.sl", "nowhere/back.bin"},
       {},
       1,
       "cannot write nowhere/back.bin: the folder nowhere does not exist",
       {}},
      {"a folder as the destination",
       [&] { fs::create_directory(file("folder")); },
       {"restore", "sealed.sl", "folder", "-f"},
       {},
       1,
       "cannot write folder: it is a folder",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posixSpecialFile && !test_platform::kPosixDeviceFiles) continue;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "example.der" && entry.path().filename() != "label.keystore")
        fs::remove_all(entry.path());
    }
    writeBytes(file("plain.bin"), content);
    ASSERT_EQ(run({"protect", "plain.bin", "sealed.sl", "-l", "example.der"}).exit, 0);
    sealed = readBytes(file("sealed.sl"));
    if (c.setup) c.setup();
    Streams streams = c.streams;
    if (c.streams.inputPipe && c.streams.inputPipe->empty()) streams.inputPipe = sealed;
    const Result r = run(c.args, streams);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    if (c.check) c.check(r);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// --label takes DER or JSON, told apart by content; commands that read
// only one form say which the file looks like.
TEST_F(Cli, LabelsAreTakenAsDerOrJsonByTheirContent) {
  const std::string plain = file("j.bin");
  writeBytes(plain, randomBytes(900, 51));
  struct {
    std::vector<std::string> args;
    int exit;
    const char* message;
  } const cases[] = {
      {{"protect", plain, "j.sl", "-l", SECLABEL_EXAMPLE_LABEL_JSON}, 0, "protected"},
      {{"relabel", "j.sl", "-l", SECLABEL_EXAMPLE_LABEL_JSON}, 0, "relabelled"},
      {{"fingerprint", SECLABEL_EXAMPLE_LABEL_JSON},
       1,
       "this looks like a JSON label: pass it to --label as it is, or build it with seclabel "
       "build-label"},
      {{"show-label", SECLABEL_EXAMPLE_LABEL_JSON}, 1, "this looks like a JSON label"},
      {{"build-label", "example.der", "-o", "again.der"},
       1,
       "this looks like a DER label already; seclabel show-label prints it"},
  };
  // Order matters again: protect makes the j.sl that relabel then changes, both from the JSON form
  // of the label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_FALSE(fs::exists(file("again.der")));
  // Naming an output with -o selects DER, even when "-" sends it to standard output; without -o
  // the same command prints JSON.
  const Result r = run({"label", "j.sl", "-o", "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  Bytes stored(r.out.begin(), r.out.end());
  std::fill(stored.begin() + 49, stored.begin() + 81, 0);  // the digest protect filled in
  // example_ was built from the same JSON file, so equality shows that giving JSON to --label
  // stores the very label its DER form would.
  EXPECT_EQ(stored, readBytes(example_));
}

// Every argument reaches the tool as it was given: spaces, tabs, quotes and
// backslashes included, wherever they stand.
TEST_F(Cli, ArgumentsReachTheToolAsGiven) {
  const Bytes content = randomBytes(700, 61);
  // The two spaces in a row are deliberate: a command line that is split and joined again could
  // shrink them to one, and the tool would then look for another file.
  writeBytes(file("plain with  spaces.bin"), content);
  Result r = run({"protect", "plain with  spaces.bin", "sealed  with spaces.sl", "-l", example_});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "protected plain with  spaces.bin into sealed  with spaces.sl"))
      << r.err;
  r = run({"restore", "sealed  with spaces.sl", "-"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), content);
  // Names no file has, told back in the tool's message.
  for (const std::string name : {"say \"hi\".sl", "ends in a backslash\\", "a\\\"b c", "\"",
                                 "two\\\\\" \"", " lead", "tab\there"}) {
    // Quotes, and backslashes before a quote or at the end, are the hard cases where arguments
    // travel as one command line, as on Windows. The files need not exist, since the error message
    // repeats the name received.
    SCOPED_TRACE(name);
    r = run({"info", name});
    EXPECT_EQ(r.exit, 1) << r.err;
    // The ": " right after the name pins its end, so a lost or added last character, such as the
    // closing backslash, is noticed too.
    EXPECT_TRUE(contains(r.err, "cannot read " + name + ": ")) << r.err;
  }
}

// Run without -f, where the destination also exists already. The message must still be the one
// about the same file, because advice to use -f would be useless here: that is refused as well.
TEST_F(Cli, RefusesToWriteOverItsSource) {
  const std::string plain = file("self.bin");
  const Bytes content = randomBytes(500, 4);
  writeBytes(plain, content);
  const Result r = run({"protect", plain, plain, "--label", example_});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(contains(r.err, "the same file")) << r.err;
  EXPECT_EQ(readBytes(plain), content);
}

}  // namespace
}  // namespace seclabel::tool
