// Replays fuzz corpora without libFuzzer: `fuzz_replay <target> <path>...`
// feeds every file named, and every file inside a named folder, to the named
// target once. Without arguments it lists the targets it holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ReplayTargets.h"

static int RunFile(const ReplayTarget& target, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  target.run(bytes.data(), bytes.size());
  return 0;
}

static const ReplayTarget* FindTarget(const char* name) {
  for (size_t i = 0; i < kReplayTargetCount; ++i)
    if (std::strcmp(kReplayTargets[i].name, name) == 0) return &kReplayTargets[i];
  return nullptr;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:\n", argv[0]);
    for (size_t i = 0; i < kReplayTargetCount; ++i) std::fprintf(stderr, "  %s\n", kReplayTargets[i].name);
    return 2;
  }
  const ReplayTarget* target = FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  int failures = 0;
  size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) { failures += RunFile(*target, f); ++count; }
    } else if (std::filesystem::exists(arg)) {
      failures += RunFile(*target, arg);
      ++count;
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      ++failures;
    }
  }
  std::printf("%s: replayed %zu inputs\n", target->name, count);
  return failures == 0 ? 0 : 1;
}
