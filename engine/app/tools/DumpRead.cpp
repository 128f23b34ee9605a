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

#include "SarvoClientCrashHandler.h"

namespace {

// Reads the dump in place: a full-memory dump runs to hundreds of MiB, and
// only the section heads, the registers and the mapping text are read.
struct Reader {
  FILE *file;
  uint64_t size;
  uint64_t at = 0;

  bool Take(void *to, size_t count) {
    if (size - at < count || fread(to, 1, count, file) != count) return false;
    at += count;
    return true;
  }
  bool Skip(uint64_t count) {
    if (size - at < count || fseeko(file, static_cast<off_t>(count), SEEK_CUR) != 0) return false;
    at += count;
    return true;
  }
};

int Malformed(const char *what) {
  printf("malformed: %s\n", what);
  return 1;
}

int Print(FILE *file) {
  if (fseeko(file, 0, SEEK_END) != 0) return Malformed("magic");
  const off_t size = ftello(file);
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return Malformed("magic");
  Reader reader{file, static_cast<uint64_t>(size)};
  char magic[8];
  uint32_t header[4];
  uint64_t where[2];
  if (!reader.Take(magic, sizeof(magic)) || memcmp(magic, APP_CRASH_DUMP_MAGIC, 8) != 0) return Malformed("magic");
  if (!reader.Take(header, sizeof(header)) || !reader.Take(where, sizeof(where))) return Malformed("header");
  if (header[0] != APP_CRASH_DUMP_VERSION) return Malformed("version");
  printf("type %u\nsignal %u\ncode %08X\naddress 0x%llx\nthread %llu\n", header[1], header[2], header[3],
         static_cast<unsigned long long>(where[0]), static_cast<unsigned long long>(where[1]));
  while (reader.at < reader.size) {
    uint32_t tag[2];
    uint64_t length = 0;
    if (!reader.Take(tag, sizeof(tag)) || !reader.Take(&length, sizeof(length))) return Malformed("section head");
    if (reader.size - reader.at < length) return Malformed("section length");
    const uint64_t end = reader.at + length;
    switch (tag[0]) {
      case APP_CRASH_SECTION_REGISTERS: {
        if (length != NGREG * sizeof(uint64_t)) return Malformed("registers");
        uint64_t registers[NGREG];
        if (!reader.Take(registers, sizeof(registers))) return Malformed("section length");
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
        if (!reader.Take(&address, sizeof(address))) return Malformed("section length");
        printf("%s 0x%llx %llu bytes\n", tag[0] == APP_CRASH_SECTION_STACK ? "stack" : "memory",
               static_cast<unsigned long long>(address), static_cast<unsigned long long>(length - sizeof(address)));
        break;
      }
      case APP_CRASH_SECTION_MAPS: {
        size_t lines = 0;
        unsigned char piece[65536];
        while (reader.at < end) {
          const size_t count = end - reader.at < sizeof(piece) ? static_cast<size_t>(end - reader.at) : sizeof(piece);
          if (!reader.Take(piece, count)) return Malformed("section length");
          for (size_t i = 0; i < count; ++i) lines += piece[i] == '\n';
        }
        printf("maps %zu lines\n", lines);
        break;
      }
      default:
        printf("section %u %llu bytes\n", tag[0], static_cast<unsigned long long>(length));
        break;
    }
    if (!reader.Skip(end - reader.at)) return Malformed("section length");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zel_dumpread <file.dmp>\n");
    return 2;
  }
  FILE *file = fopen(argv[1], "rb");
  if (file == nullptr) {
    fprintf(stderr, "zel_dumpread: cannot open %s\n", argv[1]);
    return 2;
  }
  const int result = Print(file);
  fclose(file);
  return result;
}
