// SPDX-License-Identifier: Apache-2.0
// The engine's key home at any length and under any name the ANSI code page
// holds: the library loaded as a caller loads it, the engine it loads, and a
// LABEL_ENGINE_HOME of some 300 characters, with a name outside ASCII, or
// both. The test makes and reads its folders and files itself through the
// \\?\ form of their wide names, converted here, so that nothing of the
// engine's own conversion is taken on trust.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/loaded_core.h"
#include "platform/engine_file_name.h"
#include "support/label_builder.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "test_platform.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

constexpr char kName[] = "IMarkSecLabelCore";
constexpr char kUser[] = "alice";
constexpr char kPin[] = "246810";
constexpr char kNewPin[] = "13579";

// Letters of the Western code page outside ASCII, one of them (the euro sign,
// 0x80 there) where Latin-1 has a control character.
const std::wstring kNonAscii = L"cl\u00e9s-\u20ac-\u0161";

// The ANSI code page's text of `wide`, exact or nothing.
std::optional<std::string> ansi(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  BOOL usedDefault = FALSE;
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr,
                                       utf8 ? nullptr : &usedDefault);
  if (size <= 0 || usedDefault) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), size, nullptr,
                      utf8 ? nullptr : &usedDefault);
  if (usedDefault) return std::nullopt;
  return text;
}

// The wide text of a narrow path in the ANSI code page.
std::wstring wide(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring out(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), size);
  return out;
}

// The \\?\ form of an absolute wide path (a test folder is on a drive).
std::wstring longName(const std::wstring& path) {
  return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(longName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The names in the folder, without . and ..
std::vector<std::wstring> entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(longName(folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool writeFile(const std::wstring& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(longName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::optional<Bytes> readFile(const std::wstring& path) {
  HANDLE file = CreateFileW(longName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  Bytes bytes(1 << 16);
  DWORD got = 0;
  const bool ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Removes the folder and everything in it.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(longName(folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        DeleteFileW(longName(path).c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(longName(folder).c_str());
}

// The engine's exports that the library never calls, from the engine module
// the library loaded (the same file, so the same module and device).
struct EngineCalls {
  explicit EngineCalls(const std::string& folder) {
    module = test_platform::loadLibrary(folder + "/" + platform::kEngineFileName);
    if (module == nullptr) return;
    importKey =
        reinterpret_cast<decltype(importKey)>(test_platform::findSymbol(module, "UmImportKey"));
    changePin =
        reinterpret_cast<decltype(changePin)>(test_platform::findSymbol(module, "UmChangePIN"));
    closeDevice =
        reinterpret_cast<decltype(closeDevice)>(test_platform::findSymbol(module, "UmCloseDevice"));
  }
  bool ok() const { return importKey != nullptr && changePin != nullptr && closeDevice != nullptr; }

  void* module = nullptr;
  int32_t (*importKey)(int32_t, int32_t, int32_t, const char*, const char*) = nullptr;
  int32_t (*changePin)(const char*, const char*, const char*) = nullptr;
  int32_t (*closeDevice)() = nullptr;
};

class KeyHomeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.ok());
    ASSERT_TRUE(engine.ok());
    object = core.create(kName);
    ASSERT_NE(object, nullptr);
    base = wide(test_platform::systemPath(top.path()));
    ASSERT_FALSE(base.empty());
    // The user's own folder, which must stay empty while the variable names the home.
    userFolder = base + L"\\user";
    ASSERT_TRUE(CreateDirectoryW(longName(userFolder).c_str(), nullptr));
    const auto userText = ansi(userFolder);
    ASSERT_TRUE(userText.has_value());
    localAppData.emplace("LOCALAPPDATA", userText->c_str());
  }
  void TearDown() override {
    if (object != nullptr) core.release(kName, object);
    removeTree(base + L"\\home");
  }

  // Makes base\home\<parts...> folder by folder, through the long form.
  std::wstring makeHome(const std::vector<std::wstring>& parts) {
    std::wstring folder = base + L"\\home";
    if (!CreateDirectoryW(longName(folder).c_str(), nullptr)) return {};
    for (const auto& part : parts) {
      folder += L"\\" + part;
      if (!CreateDirectoryW(longName(folder).c_str(), nullptr)) return {};
    }
    return folder;
  }

  // Every step of a key home's life through the library and the engine, with
  // LABEL_ENGINE_HOME set to `variable` (null: unset), the home then being
  // the folder `home`.
  void useHome(const char* variable, const std::wstring& home) {
    const ScopedEnv engineHome("LABEL_ENGINE_HOME", variable);
    ASSERT_EQ(engine.importKey(0, 1, 32, kUser, kPin), 0) << "enrols and imports a key";
    EXPECT_TRUE(isFile(home + L"\\label.token"));
    EXPECT_TRUE(isFile(home + L"\\label.token.lock"));
    EXPECT_EQ(engine.importKey(1, 2, 16, kUser, kPin), 0) << "a second key, the PIN checked";
    EXPECT_EQ(object->OpenDevice(kUser, kPin), 0);
    EXPECT_EQ(engine.changePin(kUser, kPin, kNewPin), 0);
    EXPECT_EQ(engine.closeDevice(), 0);
    EXPECT_NE(object->OpenDevice(kUser, kPin), 0) << "the old PIN no longer opens it";
    EXPECT_EQ(object->OpenDevice(kUser, kNewPin), 0);

    // A file protected and restored inside the home itself.
    const auto homeText = ansi(home);
    ASSERT_TRUE(homeText.has_value());
    const Bytes content = {'k', 'e', 'p', 't', ' ', 'a', 't', ' ', 'a', 'n', 'y', ' ', 'l', 'e'};
    ASSERT_TRUE(writeFile(home + L"\\plain.txt", content));
    Bytes label = exampleLabel();
    const std::string protectedFile = *homeText + "\\protected.bin";
    const std::string restoredFile = *homeText + "\\restored.txt";
    EXPECT_STATUS(object->ProtectFile((*homeText + "\\plain.txt").c_str(), protectedFile.c_str(),
                                      label.data(), static_cast<int32_t>(label.size()), nullptr),
                  0);
    EXPECT_TRUE(isFile(home + L"\\label.keystore")) << "made on the first key";
    EXPECT_STATUS(object->UnprotectFile(protectedFile.c_str(), restoredFile.c_str()), 0);
    EXPECT_EQ(readFile(home + L"\\restored.txt"), std::optional<Bytes>(content));
    EXPECT_NE(readFile(home + L"\\protected.bin"), std::optional<Bytes>(content));
    EXPECT_EQ(engine.closeDevice(), 0);

    // Exactly the engine's files and the test's, no temporary left, nothing
    // in the user's folder.
    std::vector<std::wstring> found = entries(home);
    std::sort(found.begin(), found.end());
    const std::vector<std::wstring> expected = {L"label.keystore",   L"label.token",
                                                L"label.token.lock", L"plain.txt",
                                                L"protected.bin",    L"restored.txt"};
    EXPECT_EQ(found, expected);
    if (variable != nullptr) {
      EXPECT_TRUE(entries(userFolder).empty());
    }
  }

  TempDir top;
  std::wstring base;
  std::wstring userFolder;
  std::optional<ScopedEnv> localAppData;
  LoadedCore core{kCoreLibrary};
  EngineCalls engine{kOutDir};
  IMarkSecLabelCore* object = nullptr;
};

// Folders of 60 letters down to some 300 characters in all.
std::vector<std::wstring> longParts(const std::wstring& base, const std::wstring& last) {
  std::vector<std::wstring> parts;
  size_t length = base.size() + 5;  // \home
  while (length < 300) {
    parts.emplace_back(60, static_cast<wchar_t>(L'a' + parts.size()));
    length += 61;
  }
  if (!last.empty()) parts.push_back(last);
  return parts;
}

TEST_F(KeyHomeNames, AHomeOfThreeHundredCharacters) {
  const std::wstring home = makeHome(longParts(base, L""));
  ASSERT_FALSE(home.empty());
  ASSERT_GE(home.size(), 300u);
  const auto variable = ansi(home);
  ASSERT_TRUE(variable.has_value());
  useHome(variable->c_str(), home);
}

TEST_F(KeyHomeNames, AHomeOfThreeHundredCharactersNamedInTheLongForm) {
  const std::wstring home = makeHome(longParts(base, L""));
  ASSERT_FALSE(home.empty());
  const auto variable = ansi(longName(home));
  ASSERT_TRUE(variable.has_value());
  useHome(variable->c_str(), home);
}

TEST_F(KeyHomeNames, TheUserFolderIsMadeAtAnyLength) {
  // Without the variable: LOCALAPPDATA\seclabel, made folder by folder on
  // first need below a local application data folder that does not exist yet.
  const std::wstring parent = makeHome({});
  ASSERT_FALSE(parent.empty());
  std::wstring appData = parent;
  for (const auto& part : longParts(base, L"")) appData += L"\\" + part;
  ASSERT_GE(appData.size(), 300u);
  const struct {
    std::wstring localAppData;
    const char* reason;
  } rows[] = {
      {appData, "named plainly"},
      {longName(appData), "named in the long form"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto text = ansi(row.localAppData);
    ASSERT_TRUE(text.has_value());
    const ScopedEnv user("LOCALAPPDATA", text->c_str());
    useHome(nullptr, appData + L"\\seclabel");
    removeTree(parent + L"\\" + longParts(base, L"").front());
  }
}

TEST_F(KeyHomeNames, AHomeNamedOutsideAsciiInTheCodePage) {
  if (!ansi(kNonAscii)) GTEST_SKIP() << "the ANSI code page " << GetACP() << " lacks the letters";
  for (const bool longHome : {false, true}) {
    SCOPED_TRACE(longHome ? "some 300 characters" : "a short path");
    const std::wstring home =
        makeHome(longHome ? longParts(base, kNonAscii) : std::vector<std::wstring>{kNonAscii});
    ASSERT_FALSE(home.empty());
    const auto variable = ansi(home);
    ASSERT_TRUE(variable.has_value());
    useHome(variable->c_str(), home);
    removeTree(base + L"\\home");
  }
}

}  // namespace
}  // namespace seclabel::testing
