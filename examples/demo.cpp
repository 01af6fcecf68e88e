// SPDX-License-Identifier: Apache-2.0
// The main job, as a program of the product does it: load the core library,
// create a core object, protect a file under a security label, ask about the
// label, restore the file and check it, and release everything.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "example_label.h"
#include "seclabel/seclabel_core.h"

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int fail(const char* what, int32_t status) {
  std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(status));
  return 1;
}

}  // namespace

int main() {
  // The build's library, where the build put it.
  const std::string path = SECLABEL_CORE_LIBRARY;

  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto create = reinterpret_cast<decltype(&zCreateObject)>(dlsym(library, "zCreateObject"));
  auto release = reinterpret_cast<decltype(&zReleaseObject)>(dlsym(library, "zReleaseObject"));
  auto free = reinterpret_cast<decltype(&freePtr)>(dlsym(library, "freePtr"));
  if (create == nullptr || release == nullptr || free == nullptr) {
    std::fprintf(stderr, "%s lacks the exported functions\n", path.c_str());
    return 1;
  }

  // A scratch folder for the files. The reference engine keeps its keys in
  // the engine home: the folder LABEL_ENGINE_HOME names, else the user's own
  // ${XDG_DATA_HOME:-$HOME/.local/share}/seclabel, where they outlive every
  // build. Unless told otherwise the demonstration keeps its keys in the
  // scratch folder, so that it neither uses nor adds to a user's real keys.
  std::string work = (std::filesystem::temp_directory_path() / "seclabel-demo-XXXXXX").string();
  if (mkdtemp(work.data()) == nullptr) return 1;
  if (getenv("LABEL_ENGINE_HOME") == nullptr) setenv("LABEL_ENGINE_HOME", work.c_str(), 1);
  std::printf("label engine keys in %s (LABEL_ENGINE_HOME)\n", getenv("LABEL_ENGINE_HOME"));

  IMarkSecLabelCore* core = create("IMarkSecLabelCore");
  if (core == nullptr) return fail("zCreateObject", 0);
  uint32_t version = 0;
  core->GetEngineVersion(&version);
  std::printf("core object created; label engine version 0x%08x\n", version);

  const std::string plain = work + "/report.txt", sealed = work + "/report.txt.sl",
                    restored = work + "/report.restored.txt";
  {
    std::ofstream out(plain);
    for (int i = 0; i < 200; ++i) out << "line " << i << " of a report that needs protecting\n";
  }
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  int32_t status = core->ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                                     static_cast<int32_t>(label.size()), nullptr);
  if (status != 0) return fail("ProtectFile", status);
  std::printf("protected %ju bytes into %ju bytes\n",
              static_cast<uintmax_t>(std::filesystem::file_size(plain)),
              static_cast<uintmax_t>(std::filesystem::file_size(sealed)));

  int32_t answer = 0, level = -1, levelNumber = -1, f0 = -1, f1 = -1, f2 = -1;
  core->IsProtectedFile(sealed.c_str(), &answer);
  core->GetFileClassificationLevel(sealed.c_str(), &level);
  core->GetLevelNumber(sealed.c_str(), &levelNumber);
  core->GetControlFlags(sealed.c_str(), &f0, &f1, &f2);
  char text[64] = {};
  core->GetLabelText(sealed.c_str(), text, sizeof text);
  std::printf(
      "protected: %s; classification level %d; level number %d; flags %d %d %d; text \"%s\"\n",
      answer != 0 ? "yes" : "no", level, levelNumber, f0, f1, f2, text);

  uint8_t* stored = nullptr;
  int32_t storedLength = 0;
  if ((status = core->ReadFileLabel(sealed.c_str(), &stored, &storedLength)) != 0) {
    return fail("ReadFileLabel", status);
  }
  char fingerprint[33] = {};
  core->ComputeLabelFingerprint(stored, storedLength, fingerprint, sizeof fingerprint);
  free(stored);
  std::printf("label fingerprint %s\n", fingerprint);

  status = core->UnprotectFile(sealed.c_str(), restored.c_str());
  if (status != 0) return fail("UnprotectFile", status);
  const bool same = readAll(plain) == readAll(restored);
  std::printf("restored and verified: %s\n", same ? "content identical" : "CONTENT DIFFERS");

  release("IMarkSecLabelCore", core);
  std::filesystem::remove_all(work);
  std::printf("core object released\n");
  return same ? 0 : 1;
}
