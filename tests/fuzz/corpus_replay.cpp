// Runs the fuzz target over a corpus without libFuzzer, for the builds that
// have none (the g++ build, the cross build under the emulator): every file
// named on the command line, and every file in a folder named there, once,
// in name order.  The target's own checks abort on a fault; without
// LeakSanitizer there is no leak check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_named(int argc, char **argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path named(argv[i]);
    if (std::filesystem::is_directory(named)) {
      for (const auto &item : std::filesystem::directory_iterator(named))
        if (item.is_regular_file()) inputs.push_back(item.path());
    } else {
      inputs.push_back(named);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string contents(const std::filesystem::path &file) {
  std::string data;
  if (FILE *in = std::fopen(file.c_str(), "rb")) {
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) data.append(block, got);
    std::fclose(in);
  }
  return data;
}

}  // namespace

int main(int argc, char **argv) {
  const auto inputs = inputs_named(argc, argv);
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s corpus-folder-or-file...\n", argv[0]);
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const auto &file : inputs) {
    const std::string data = contents(file);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
