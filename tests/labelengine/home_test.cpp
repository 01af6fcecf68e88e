// SPDX-License-Identifier: Apache-2.0
// The engine home when LABEL_ENGINE_HOME does not name one: the user's own
// folder, or the engine's own folder while an older build's keys are there.
// The choice is seen through copies of the product library, each in a folder
// of its own as an installation is, so that the test decides what the
// engine's own folder holds and each copy keeps its own once-per-process note.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "label_engine.h"
#include "platform.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace tp = seclabel::test_platform;
using labelengine_test::ScopedVariable;

constexpr char kUser[] = "carol";
constexpr char kPin[] = "271828";
constexpr uint8_t kLevel = 3;
constexpr char kNoteStart[] = "label engine: keys kept in the engine's own folder ";

std::string Join(const std::string& folder, const char* name) {
  return folder + tp::kSeparator + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LibraryFileName() { return fs::path(LABEL_ENGINE_LIBRARY_PATH).filename().string(); }

// Every file below `folder` but a copy of the library (none when the folder
// does not exist), with its bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != LibraryFileName()) {
      files[entry.path().string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// The product library copied into `folder` and loaded from there.
class InstalledEngine {
 public:
  explicit InstalledEngine(const std::string& folder) {
    const std::string copy = Join(folder, LibraryFileName().c_str());
    std::error_code error;
    fs::copy_file(LABEL_ENGINE_LIBRARY_PATH, copy, error);
    EXPECT_FALSE(error) << error.message();
    handle_ = tp::loadLibrary(copy);
    EXPECT_NE(handle_, nullptr) << tp::lastLoadError();
    if (handle_ == nullptr) return;
    openKey = Get<decltype(label_open_key)>("label_open_key");
    openFilekey = Get<decltype(label_open_filekey)>("label_open_filekey");
    closeKey = Get<decltype(label_close_key)>("label_close_key");
    computeHeader = Get<decltype(label_compute_header)>("label_compute_header");
    importKey = Get<decltype(UmImportKey)>("UmImportKey");
    userInfo = Get<decltype(UmGetUserInfo)>("UmGetUserInfo");
  }
  ~InstalledEngine() { tp::unloadLibrary(handle_); }
  InstalledEngine(const InstalledEngine&) = delete;
  InstalledEngine& operator=(const InstalledEngine&) = delete;

  bool ready() const {
    return openKey && openFilekey && closeKey && computeHeader && importKey && userInfo;
  }

  // Opens a key for the level and gives back a header made with it.
  int32_t Header(uint8_t header[LABEL_FILE_HEADER_SIZE]) const {
    LabelKeyHandle key = 0;
    const int32_t status = openKey(&key, kLevel);
    if (status != LABEL_OK) return status;
    uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
    info[LABEL_HEADER_INFO_LEVEL_OFFSET] = kLevel;
    const int32_t computed = computeHeader(key, header, info);
    closeKey(&key);
    return computed;
  }

  decltype(&label_open_key) openKey = nullptr;
  decltype(&label_open_filekey) openFilekey = nullptr;
  decltype(&label_close_key) closeKey = nullptr;
  decltype(&label_compute_header) computeHeader = nullptr;
  decltype(&UmImportKey) importKey = nullptr;
  decltype(&UmGetUserInfo) userInfo = nullptr;

 private:
  template <typename F>
  F* Get(const char* name) {
    return reinterpret_cast<F*>(tp::findSymbol(handle_, name));
  }
  void* handle_ = nullptr;
};

// Folders of one test: the engine's own (where a copy of the library goes),
// the user's data folder (for XDG_DATA_HOME and LOCALAPPDATA, not made yet)
// and a folder for LABEL_ENGINE_HOME.
class HomeChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tp::makeTempFolder("labelengine_home_");
    ASSERT_FALSE(root_.empty());
    own_ = Join(root_, "engine");
    data_ = Join(root_, "data");
    variable_ = Join(root_, "variable");
    ASSERT_TRUE(fs::create_directory(own_));
    ASSERT_TRUE(fs::create_directory(variable_));
    labelengine::SetPinIterations(64);
  }
  void TearDown() override {
    labelengine::SetPinIterations(labelengine::kDefaultPinIterations);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // What an older build, or an earlier run, left in `folder`: the keystore
  // (and a header made under it) or the token, made by this program's own
  // copy of the engine with LABEL_ENGINE_HOME naming the folder.
  void PlantKeystore(const std::string& folder, uint8_t header[LABEL_FILE_HEADER_SIZE]) {
    const ScopedVariable home("LABEL_ENGINE_HOME", folder.c_str());
    LabelKeyHandle key = 0;
    ASSERT_STATUS(label_open_key(&key, kLevel), LABEL_OK);
    uint8_t info[LABEL_HEADER_INFO_SIZE] = {};
    info[LABEL_HEADER_INFO_LEVEL_OFFSET] = kLevel;
    ASSERT_STATUS(label_compute_header(key, header, info), LABEL_OK);
    label_close_key(&key);
  }
  void PlantToken(const std::string& folder) {
    const ScopedVariable home("LABEL_ENGINE_HOME", folder.c_str());
    ASSERT_STATUS(UmImportKey(0, 1, 16, kUser, kPin), LABEL_OK);
  }

  // Whether the keystore in `folder` opens `header`, and the size of the key
  // in slot 1 of the token there (0: empty slot or no token).
  bool Opens(const std::string& folder, const uint8_t header[LABEL_FILE_HEADER_SIZE]) {
    const ScopedVariable home("LABEL_ENGINE_HOME", folder.c_str());
    LabelKeyHandle key = 0;
    uint8_t info[LABEL_HEADER_INFO_SIZE];
    const bool opened = label_open_filekey(&key, header, info) == LABEL_OK;
    label_close_key(&key);
    return opened;
  }
  uint32_t SlotOneSize(const std::string& folder) {
    const ScopedVariable home("LABEL_ENGINE_HOME", folder.c_str());
    int32_t kind = 0;
    uint8_t key[LABEL_DEVICE_KEY_MAX];
    uint32_t size = 0;
    if (labelengine::DeviceReadSlot(kUser, kPin, 1, &kind, key, &size) != LABEL_OK) return 0;
    return size;
  }

  std::string root_, own_, data_, variable_;
};

TEST_F(HomeChoice, WhereTheKeysGo) {
  enum class Variable { kUnset, kEmpty, kFolder };
  enum class Home { kUser, kOwn, kVariable };
  struct Case {
    const char* name;
    Variable variable;
    bool ownKeystore, ownToken;    // left in the engine's own folder by an older build
    bool userKeystore, userToken;  // already in the user's folder
    Home expected;
  };
  const Case cases[] = {
      {"nothing anywhere: the user's folder, made", Variable::kUnset, false, false, false, false,
       Home::kUser},
      {"an empty variable names no home", Variable::kEmpty, false, false, false, false,
       Home::kUser},
      {"the user's folder in use", Variable::kUnset, false, false, true, true, Home::kUser},
      {"an older build's keystore and token stay together", Variable::kUnset, true, true, false,
       false, Home::kOwn},
      {"an older build's keystore", Variable::kUnset, true, false, false, false, Home::kOwn},
      {"an older build's token, no keystore anywhere", Variable::kUnset, false, true, false, false,
       Home::kOwn},
      {"the keystore decides over a token in the user's folder", Variable::kUnset, true, false,
       false, true, Home::kOwn},
      {"a keystore in the user's folder wins over an older one", Variable::kUnset, true, true, true,
       false, Home::kUser},
      {"tokens in both: the user's", Variable::kUnset, false, true, false, true, Home::kUser},
      {"LABEL_ENGINE_HOME wins over an older build", Variable::kFolder, true, true, false, false,
       Home::kVariable},
      {"LABEL_ENGINE_HOME wins over the user's folder", Variable::kFolder, false, false, true, true,
       Home::kVariable},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case.
    const std::string caseRoot = Join(root_, std::to_string(++round).c_str());
    const std::string own = Join(caseRoot.c_str(), "engine");
    const std::string data = Join(caseRoot.c_str(), "data");
    const std::string user = Join(data.c_str(), "seclabel");
    const std::string variable = Join(caseRoot.c_str(), "variable");
    ASSERT_TRUE(fs::create_directories(own));
    ASSERT_TRUE(fs::create_directories(variable));

    uint8_t ownHeader[LABEL_FILE_HEADER_SIZE] = {}, userHeader[LABEL_FILE_HEADER_SIZE] = {};
    if (c.ownKeystore) PlantKeystore(own, ownHeader);
    if (c.ownToken) PlantToken(own);
    if (c.userKeystore || c.userToken) {
      ASSERT_TRUE(fs::create_directories(user));
    }
    if (c.userKeystore) PlantKeystore(user, userHeader);
    if (c.userToken) PlantToken(user);
    const bool userFolderBefore = fs::exists(user);

    const std::string& home = c.expected == Home::kUser  ? user
                              : c.expected == Home::kOwn ? own
                                                         : variable;
    auto engine = std::make_unique<InstalledEngine>(own);
    ASSERT_TRUE(engine->ready());
    const bool keystoreBefore = fs::exists(Join(home, "label.keystore"));
    const std::vector<uint8_t> keystoreKept = ReadFile(Join(home, "label.keystore"));
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> others;
    for (const std::string* folder : {&own, &user, &variable}) {
      if (*folder != home) others[*folder] = Contents(*folder);
    }

    const ScopedVariable dataHome("XDG_DATA_HOME", data.c_str());
    const ScopedVariable appData("LOCALAPPDATA", data.c_str());
    const ScopedVariable debug("SECLABEL_DEBUG", "1");
    const ScopedVariable engineHome("LABEL_ENGINE_HOME", c.variable == Variable::kUnset ? nullptr
                                                         : c.variable == Variable::kEmpty
                                                             ? ""
                                                             : variable.c_str());
    uint8_t header[LABEL_FILE_HEADER_SIZE];
    uint8_t info[LABEL_USER_INFO_SIZE];
    std::string notes;
    {
      tp::DiagnosticCapture capture;
      // Several calls that find the home: keys, then the device.
      EXPECT_STATUS(engine->Header(header), LABEL_OK);
      uint8_t second[LABEL_FILE_HEADER_SIZE];
      EXPECT_STATUS(engine->Header(second), LABEL_OK);
      EXPECT_STATUS(engine->importKey(1, 2, 32, kUser, kPin), LABEL_OK);
      EXPECT_STATUS(engine->userInfo(info), LABEL_OK);
      if (c.ownKeystore) {
        LabelKeyHandle key = 0;
        uint8_t headerInfo[LABEL_HEADER_INFO_SIZE];
        EXPECT_EQ(engine->openFilekey(&key, ownHeader, headerInfo),
                  c.expected == Home::kOwn ? LABEL_OK : LABEL_E_HEADER_AUTH);
        engine->closeKey(&key);
      }
      notes = capture.finish();
    }
    engine.reset();

    // The home holds a keystore that opens the new header (the one that was
    // there, unchanged, or a new one) and the token with the new slot.
    EXPECT_TRUE(Opens(home, header));
    if (keystoreBefore) {
      EXPECT_EQ(ReadFile(Join(home, "label.keystore")), keystoreKept);
    }
    EXPECT_EQ(SlotOneSize(home), 32u);
    EXPECT_TRUE(tp::isOwnerOnly(Join(home, "label.keystore")));
    EXPECT_TRUE(tp::isOwnerOnly(Join(home, "label.token")));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info)), kUser);

    // Nothing else was created or changed, and no user folder was made for
    // another home.
    for (const auto& [folder, contents] : others) {
      EXPECT_EQ(Contents(folder), contents) << folder;
    }
    if (home != user) {
      EXPECT_EQ(fs::exists(user), userFolderBefore);
    }
    if (home == user && !userFolderBefore) {
      EXPECT_TRUE(tp::isOwnerOnlyFolder(data));
      EXPECT_TRUE(tp::isOwnerOnlyFolder(user));
    }

    // The note: once, naming both folders, exactly when an older build's
    // folder is kept.
    EXPECT_EQ(Count(notes, kNoteStart), c.expected == Home::kOwn ? 1u : 0u) << notes;
    if (c.expected == Home::kOwn) {
      const std::string ownTail = fs::path(root_).filename().string() + tp::kSeparator +
                                  std::to_string(round) + tp::kSeparator + "engine";
      EXPECT_NE(notes.find(ownTail), std::string::npos) << notes;
      EXPECT_NE(notes.find(user), std::string::npos) << notes;
    }
  }
}

TEST_F(HomeChoice, ReadersMakeNothing) {
  uint8_t foreign[LABEL_FILE_HEADER_SIZE];
  PlantKeystore(variable_, foreign);
  const ScopedVariable dataHome("XDG_DATA_HOME", data_.c_str());
  const ScopedVariable appData("LOCALAPPDATA", data_.c_str());
  const ScopedVariable engineHome("LABEL_ENGINE_HOME", nullptr);
  const InstalledEngine engine(own_);
  ASSERT_TRUE(engine.ready());
  LabelKeyHandle key = 0;
  uint8_t headerInfo[LABEL_HEADER_INFO_SIZE];
  EXPECT_STATUS(engine.openFilekey(&key, foreign, headerInfo), LABEL_E_NO_KEYSTORE);
  uint8_t info[LABEL_USER_INFO_SIZE];
  EXPECT_STATUS(engine.userInfo(info), LABEL_E_NO_TOKEN);
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_TRUE(Contents(own_).empty());
}

// Test programs start with user folders of their own (tests/common/test_main.cpp),
// so that a test that chooses no engine home never reaches the real one.
TEST(HomeOfTheTests, UserFoldersAreTemporaryAndNoEngineHomeIsSet) {
  std::string home;
  ASSERT_TRUE(labelengine::platform::UserDataHome(&home));
  const std::string temporary = fs::temp_directory_path().string();
  EXPECT_EQ(home.rfind(temporary, 0), 0u) << home << " is not below " << temporary;
  std::string variable;
  EXPECT_FALSE(labelengine::platform::HomeVariable(&variable)) << variable;
}

// The seam's pieces of the choice, in this program.
TEST(HomePlatform, TheVariableNamesAHomeOnlyWhenNotEmpty) {
  struct {
    const char* value;
    bool named;
  } const cases[] = {{nullptr, false}, {"", false}, {"some folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    const ScopedVariable engineHome("LABEL_ENGINE_HOME", c.value);
    std::string home = "stale";
    EXPECT_EQ(labelengine::platform::HomeVariable(&home), c.named);
    EXPECT_EQ(home, c.named ? c.value : "");
  }
}

TEST(HomePlatform, MakePrivateFoldersMakesEachMissingFolder) {
  const std::string root = tp::makeTempFolder("labelengine_folders_");
  ASSERT_FALSE(root.empty());
  const std::string a = Join(root, "a"), b = Join(a, "b"), c = Join(b, "c");
  EXPECT_TRUE(labelengine::platform::MakePrivateFolders(c));
  for (const std::string* folder : {&a, &b, &c}) {
    EXPECT_TRUE(tp::isOwnerOnlyFolder(*folder)) << *folder;
  }
  EXPECT_TRUE(labelengine::platform::MakePrivateFolders(c)) << "an existing folder is fine";
  // A file in the way, and a relative path, are refused.
  { std::ofstream(Join(root, "file")) << "x"; }
  EXPECT_FALSE(labelengine::platform::MakePrivateFolders(Join(Join(root, "file"), "below")));
  EXPECT_FALSE(labelengine::platform::MakePrivateFolders("relative"));
  EXPECT_FALSE(fs::exists("relative"));
  fs::remove_all(root);
}

TEST(HomePlatform, PathExists) {
  const std::string root = tp::makeTempFolder("labelengine_exists_");
  ASSERT_FALSE(root.empty());
  { std::ofstream(Join(root, "file")) << "x"; }
  struct {
    std::string path;
    bool exists;
  } const cases[] = {
      {Join(root, "file"), true},
      {root, true},
      {Join(root, "missing"), false},
      {Join(Join(root, "missing"), "file"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labelengine::platform::PathExists(c.path), c.exists) << c.path;
  }
  fs::remove_all(root);
}

}  // namespace
