// Feeds damaged protected files to the readers. The input describes the
// damage rather than the file: a file is protected from the input's content
// (so that its header and blocks are valid for this run's keystore), then
// the input's edits are applied to it, and every reader goes over the result.
//
// Input: u8 truncation selector, u16 content length, content bytes, then
// edits of 5 bytes each (u32 offset modulo the file size, u8 xor mask).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/core_object.h"
#include "example_label.h"

namespace {

std::string folder;
seclabel::zMackSecLabelCore* core = nullptr;

const std::vector<uint8_t>& exampleLabel() {
  static const std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  return label;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  folder = base + "/seclabel-fuzz-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  setenv("LABEL_ENGINE_HOME", folder.c_str(), 1);
  core = new seclabel::zMackSecLabelCore();
  std::atexit([] { std::filesystem::remove_all(folder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t truncation = data[0];
  const size_t contentLength = std::min<size_t>(size - 3, size_t{data[1]} | size_t{data[2]} << 8);
  const std::vector<uint8_t> content(data + 3, data + 3 + contentLength);
  const std::string plain = folder + "/plain", sealed = folder + "/sealed", out = folder + "/out";
  writeFile(plain, content);
  std::vector<uint8_t> label = exampleLabel();
  if (core->ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                        static_cast<int32_t>(label.size()), nullptr) != 0) {
    std::abort();  // protecting well-formed input never fails
  }

  std::vector<uint8_t> file = readFile(sealed);
  for (size_t at = 3 + contentLength; at + 5 <= size; at += 5) {
    uint32_t offset;
    std::memcpy(&offset, data + at, 4);
    file[offset % file.size()] ^= data[at + 4];
  }
  if (truncation != 0) file.resize(file.size() * truncation / 256);
  writeFile(sealed, file);

  uint8_t* buffer = nullptr;
  int32_t length = 0;
  if (core->ReadFileLabel(sealed.c_str(), &buffer, &length) == 0) core->FreeBuffer(buffer);
  const int32_t restored = core->UnprotectFile(sealed.c_str(), out.c_str());
  if (restored == 0 && readFile(out) != content) std::abort();  // never a wrong success
  core->UnprotectFile(sealed.c_str(), nullptr);
  int32_t answer = 0, level = 0;
  core->IsProtectedFile(sealed.c_str(), &answer);
  core->GetFileClassificationLevel(sealed.c_str(), &level);
  int64_t plainSize = 0;
  core->GetPlainSize(sealed.c_str(), static_cast<int64_t>(file.size()), &plainSize);
  uint8_t* decoded = nullptr;
  uint32_t decodedLength = 0;
  if (core->DecodeBlocks(file.data(), static_cast<int32_t>(file.size()), &decoded,
                         &decodedLength)) {
    core->FreeBuffer(decoded);
  }
  return 0;
}
