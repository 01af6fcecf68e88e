// Loads the core library the way the product's programs do, creates a core
// object, prints the label engine's version and releases the object.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "api/seclabel_core.h"

int main(int, char** argv) {
  std::string folder = argv[0];
  folder.erase(folder.find_last_of('/') + 1);
  const std::string path = folder + "libseclabelcore.so";

  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto create = reinterpret_cast<decltype(&zCreateObject)>(dlsym(library, "zCreateObject"));
  auto release = reinterpret_cast<decltype(&zReleaseObject)>(dlsym(library, "zReleaseObject"));
  if (create == nullptr || release == nullptr) {
    std::fprintf(stderr, "%s lacks the factory functions\n", path.c_str());
    return 1;
  }

  IMarkSecLabelCore* core = create("IMarkSecLabelCore");
  if (core == nullptr) {
    std::fprintf(stderr, "zCreateObject refused the interface name\n");
    return 1;
  }
  uint32_t version = 0;
  core->GetEngineVersion(&version);
  std::printf("core object created; label engine version %u (0x%08x)\n", version, version);
  release("IMarkSecLabelCore", core);
  std::printf("core object released\n");
  return version == 0 ? 1 : 0;
}
