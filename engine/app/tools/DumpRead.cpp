// zel_dumpread: prints what a crash dump of the engine holds.
//
//   zel_dumpread <file.dmp>
//
// One line per item: the header fields, the registers that locate the crash,
// the stack copy, the number of mapping lines and each memory copy. Exits 0
// for a well-formed dump, 1 for a malformed or truncated one (printing what
// came before), 2 for a usage or file error.
#include <stdio.h>
#include <string.h>
#include <sys/ucontext.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SarvoClientCrashHandler.h"

namespace {

struct Reader {
  const std::vector<unsigned char> &bytes;
  size_t at = 0;

  bool Take(void *to, size_t count) {
    if (bytes.size() - at < count) return false;
    memcpy(to, bytes.data() + at, count);
    at += count;
    return true;
  }
};

int Malformed(const char *what) {
  printf("malformed: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zel_dumpread <file.dmp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "zel_dumpread: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader reader{bytes};
  char magic[8];
  uint32_t header[4];
  uint64_t where[2];
  if (!reader.Take(magic, sizeof(magic)) || memcmp(magic, APP_CRASH_DUMP_MAGIC, 8) != 0) return Malformed("magic");
  if (!reader.Take(header, sizeof(header)) || !reader.Take(where, sizeof(where))) return Malformed("header");
  if (header[0] != APP_CRASH_DUMP_VERSION) return Malformed("version");
  printf("type %u\nsignal %u\ncode %08X\naddress 0x%llx\nthread %llu\n", header[1], header[2], header[3],
         static_cast<unsigned long long>(where[0]), static_cast<unsigned long long>(where[1]));
  while (reader.at < bytes.size()) {
    uint32_t tag[2];
    uint64_t length = 0;
    if (!reader.Take(tag, sizeof(tag)) || !reader.Take(&length, sizeof(length))) return Malformed("section head");
    if (bytes.size() - reader.at < length) return Malformed("section length");
    const unsigned char *data = bytes.data() + reader.at;
    switch (tag[0]) {
      case APP_CRASH_SECTION_REGISTERS: {
        if (length != NGREG * sizeof(uint64_t)) return Malformed("registers");
        uint64_t registers[NGREG];
        memcpy(registers, data, sizeof(registers));
        printf("registers rip=0x%llx rsp=0x%llx rbp=0x%llx\n", static_cast<unsigned long long>(registers[REG_RIP]),
               static_cast<unsigned long long>(registers[REG_RSP]),
               static_cast<unsigned long long>(registers[REG_RBP]));
        break;
      }
      case APP_CRASH_SECTION_FPSTATE:
        printf("fpstate %llu bytes\n", static_cast<unsigned long long>(length));
        break;
      case APP_CRASH_SECTION_STACK:
      case APP_CRASH_SECTION_MEMORY: {
        uint64_t address = 0;
        if (length < sizeof(address)) return Malformed("memory");
        memcpy(&address, data, sizeof(address));
        printf("%s 0x%llx %llu bytes\n", tag[0] == APP_CRASH_SECTION_STACK ? "stack" : "memory",
               static_cast<unsigned long long>(address), static_cast<unsigned long long>(length - sizeof(address)));
        break;
      }
      case APP_CRASH_SECTION_MAPS: {
        size_t lines = 0;
        for (uint64_t i = 0; i < length; ++i) lines += data[i] == '\n';
        printf("maps %zu lines\n", lines);
        break;
      }
      default:
        printf("section %u %llu bytes\n", tag[0], static_cast<unsigned long long>(length));
        break;
    }
    reader.at += static_cast<size_t>(length);
  }
  return 0;
}
