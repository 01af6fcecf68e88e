// SPDX-License-Identifier: Apache-2.0
// Protects a file under a label, reads the label back, relabels the file
// under another label and restores it, handling every status: the shortest
// whole program against the installed library. C++14.
//   protect_relabel_restore LABEL.der NEW_LABEL.der FILE
// writes FILE.sl (protected) and FILE.restored (the content, verified).
#include <seclabel/seclabel_core.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 0 is success. STATUS_CONTENT_MISMATCH (1) is positive: the content does not
// match its label's digest, which a test of `status < 0` would miss. Every
// other value is a failure: one of the library's ERR_ values, or a status of
// the label engine passed on unchanged.
bool succeeded(const char* operation, int32_t status) {
  if (status == STATUS_OK) return true;
  if (status == STATUS_CONTENT_MISMATCH) {
    std::fprintf(stderr, "%s: the content does not match its label's digest\n", operation);
  } else {
    std::fprintf(stderr, "%s failed: status 0x%08x\n", operation, static_cast<unsigned>(status));
  }
  return false;
}

int run(IMarkSecLabelCore& core, const std::string& labelFile, const std::string& newLabelFile,
        const std::string& file) {
  // ProtectFile and ReplaceFileLabel write the content digest into the label
  // buffer: it must be writable memory of the caller's.
  std::vector<uint8_t> label = readAll(labelFile);
  std::vector<uint8_t> newLabel = readAll(newLabelFile);
  if (label.empty() || newLabel.empty()) {
    std::fprintf(stderr, "cannot read the labels\n");
    return 1;
  }
  const std::string sealed = file + ".sl";
  const std::string restored = file + ".restored";

  if (!succeeded("ProtectFile", core.ProtectFile(file.c_str(), sealed.c_str(), label.data(),
                                                 static_cast<int32_t>(label.size()), nullptr))) {
    return 1;
  }

  // The label the file carries: a buffer of the library's, released with freePtr.
  uint8_t* stored = nullptr;
  int32_t storedLength = 0;
  const int32_t read = core.ReadFileLabel(sealed.c_str(), &stored, &storedLength);
  freePtr(stored);
  if (!succeeded("ReadFileLabel", read)) return 1;
  int32_t level = -1;
  if (!succeeded("GetFileClassificationLevel",
                 core.GetFileClassificationLevel(sealed.c_str(), &level))) {
    return 1;
  }
  std::printf("protected %s: a %d-byte label, level %d\n", sealed.c_str(),
              static_cast<int>(storedLength), static_cast<int>(level));

  if (!succeeded("ReplaceFileLabel",
                 core.ReplaceFileLabel(sealed.c_str(), newLabel.data(),
                                       static_cast<int32_t>(newLabel.size())))) {
    return 1;
  }
  if (!succeeded("GetFileClassificationLevel",
                 core.GetFileClassificationLevel(sealed.c_str(), &level))) {
    return 1;
  }
  std::printf("relabelled: level %d\n", static_cast<int>(level));

  // On any non-zero status the destination keeps what was written: remove it.
  if (!succeeded("UnprotectFile", core.UnprotectFile(sealed.c_str(), restored.c_str()))) {
    std::remove(restored.c_str());
    return 1;
  }
  if (readAll(restored) != readAll(file)) {
    std::fprintf(stderr, "the restored content differs\n");
    return 1;
  }
  std::printf("restored %s: the content is the original\n", restored.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: protect_relabel_restore LABEL.der NEW_LABEL.der FILE\n");
    return 2;
  }
  IMarkSecLabelCore* core = zCreateObject("IMarkSecLabelCore");
  if (core == nullptr) {
    std::fprintf(stderr, "zCreateObject gave no object\n");
    return 1;
  }
  uint32_t engine = 0;
  core->GetEngineVersion(&engine);  // returns 1, not 0: the version is in `engine`
  if (engine == 0) {
    std::fprintf(stderr, "the label engine is not loaded (it lies beside the library)\n");
    zReleaseObject("IMarkSecLabelCore", core);
    return 1;
  }
  const int status = run(*core, argv[1], argv[2], argv[3]);
  zReleaseObject("IMarkSecLabelCore", core);
  return status;
}
