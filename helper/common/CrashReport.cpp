#include "CrashReport.h"

#include <elf.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "ExceptionCodes.h"

namespace quorvel::crash {
namespace {

// ---- Output: UTF-16LE through a fixed buffer --------------------------------

class ReportWriter {
 public:
  void Reset(int fd) {
    fd_ = fd;
    used_ = 0;
  }

  void Unit(char16_t c) {
    if (used_ == kSize) Flush();
    buffer_[used_++] = c;
  }
  void Ascii(const char* text) {
    while (*text) Unit(static_cast<unsigned char>(*text++));
  }
  // UTF-8 (a path) as UTF-16; an ill-formed byte becomes U+FFFD.
  void Utf8(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
      unsigned char b = *p;
      int need = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2
                                                           : (b >= 0xF0 && b <= 0xF4) ? 3 : -1;
      if (need < 0) {
        Unit(0xFFFD);
        ++p;
        continue;
      }
      uint32_t cp = need == 0 ? b : need == 1 ? (b & 0x1F) : need == 2 ? (b & 0x0F) : (b & 0x07);
      int i = 1;
      for (; i <= need; ++i) {
        if ((p[i] & 0xC0) != 0x80) break;
        cp = (cp << 6) | (p[i] & 0x3F);
      }
      if (i <= need) {
        Unit(0xFFFD);
        p += i;
        continue;
      }
      p += need + 1;
      if (cp >= 0x10000) {
        Unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        Unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        Unit(static_cast<char16_t>(cp));
      }
    }
  }
  // Upper-case hexadecimal, at least `width` digits ("%08X" and the like).
  void Hex(uint64_t value, int width) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value);
    for (int i = n; i < width; ++i) Unit(u'0');
    while (n) Unit(static_cast<unsigned char>(digits[--n]));
  }
  void Decimal(int64_t value) {
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) Unit(u'-');
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude);
    while (n) Unit(static_cast<unsigned char>(digits[--n]));
  }
  void Flush() {
    const char* bytes = reinterpret_cast<const char*>(buffer_);
    size_t left = used_ * 2;
    // The buffer's units are little-endian on this target, as the file wants.
    while (left > 0) {
      ssize_t n = write(fd_, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  static constexpr size_t kSize = 1024;
  int fd_ = -1;
  char16_t buffer_[kSize];
  size_t used_ = 0;
};

// Static, not on the (small) alternate stack; constant-initialised, so no
// initialisation guard runs inside the handler.
ReportWriter g_writer;

// ---- The module map -------------------------------------------------------

struct Mapping {
  uintptr_t start, end, offset;
  char perms[5];
  const char* path;  // "" for anonymous mappings
};

uintptr_t ParseHex(const char*& p) {
  uintptr_t value = 0;
  while (true) {
    char c = *p;
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<uintptr_t>(digit);
    ++p;
  }
}

bool ParseMapping(char* line, Mapping* m) {
  const char* p = line;
  m->start = ParseHex(p);
  if (*p++ != '-') return false;
  m->end = ParseHex(p);
  if (*p++ != ' ') return false;
  for (int i = 0; i < 4; ++i) {
    if (!*p) return false;
    m->perms[i] = *p++;
  }
  m->perms[4] = '\0';
  if (*p++ != ' ') return false;
  m->offset = ParseHex(p);
  // device and inode
  for (int field = 0; field < 2; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  m->path = p;
  return true;
}

// Calls visit for each mapping in address order until it returns false.
// The line buffer is static: one caller at a time (see the header).
template <typename Visit>
void ForEachMapping(Visit visit) {
  static char chunk[4096];
  static char line[1024];
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t used = 0;
  bool overlong = false;
  bool go = true;
  while (go) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && go; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        if (used + 1 < sizeof(line)) line[used++] = c;
        else overlong = true;
        continue;
      }
      line[used] = '\0';
      Mapping m;
      if (!overlong && ParseMapping(line, &m)) go = visit(m);
      used = 0;
      overlong = false;
    }
  }
  close(fd);
}

bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void CopyText(char* to, size_t size, const char* from) {
  size_t i = 0;
  for (; i + 1 < size && from[i]; ++i) to[i] = from[i];
  to[i] = '\0';
}

// ---- The stack walk's fault recovery -------------------------------------

sigjmp_buf g_walkJump;
std::atomic<long> g_walkerTid{0};

}  // namespace

FaultContext FaultContextFromUcontext(const void* ucontext) {
  FaultContext c{};
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* r = uc->uc_mcontext.gregs;
  c.ax = static_cast<uint64_t>(r[REG_RAX]);
  c.bx = static_cast<uint64_t>(r[REG_RBX]);
  c.cx = static_cast<uint64_t>(r[REG_RCX]);
  c.dx = static_cast<uint64_t>(r[REG_RDX]);
  c.si = static_cast<uint64_t>(r[REG_RSI]);
  c.di = static_cast<uint64_t>(r[REG_RDI]);
  c.ip = static_cast<uint64_t>(r[REG_RIP]);
  c.sp = static_cast<uint64_t>(r[REG_RSP]);
  c.fp = static_cast<uint64_t>(r[REG_RBP]);
  c.flags = static_cast<uint64_t>(r[REG_EFL]);
  // CS, GS and FS (and SS, when the kernel says it saved it) share one slot.
  uint64_t segments = static_cast<uint64_t>(r[REG_CSGSFS]);
  c.cs = static_cast<uint16_t>(segments);
  c.gs = static_cast<uint16_t>(segments >> 16);
  c.fs = static_cast<uint16_t>(segments >> 32);
  constexpr unsigned long kSigcontextSs = 0x2;
  uint16_t ss, ds, es;
  asm volatile("mov %%ss, %0" : "=r"(ss));
  asm volatile("mov %%ds, %0" : "=r"(ds));
  asm volatile("mov %%es, %0" : "=r"(es));
  c.ss = (uc->uc_flags & kSigcontextSs) ? static_cast<uint16_t>(segments >> 48) : ss;
  c.ds = ds;
  c.es = es;
#else
  (void)ucontext;
#endif
  return c;
}

void LocateAddress(uintptr_t address, AddressLocation* out) {
  out->section = 0;
  out->offset = 0;
  out->module[0] = '\0';
  static char basePath[260];
  uintptr_t base = 0, baseEnd = 0;
  bool found = false;
  basePath[0] = '\0';
  ForEachMapping([&](const Mapping& m) {
    if (m.offset == 0 && m.path[0] == '/') {
      base = m.start;
      baseEnd = m.end;
      CopyText(basePath, sizeof(basePath), m.path);
    }
    if (address >= m.start && address < m.end) {
      found = m.path[0] == '/' && base != 0 && SameText(m.path, basePath);
      return false;
    }
    return true;
  });
  if (!found) return;
  CopyText(out->module, sizeof(out->module), basePath);

  // The loadable segments play the part of sections. The ELF header and the
  // program headers lie at the start of the module's first mapping.
  const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (baseEnd - base < sizeof(Elf64_Ehdr) || eh->e_ident[EI_MAG0] != ELFMAG0 || eh->e_ident[EI_MAG1] != ELFMAG1 ||
      eh->e_ident[EI_MAG2] != ELFMAG2 || eh->e_ident[EI_MAG3] != ELFMAG3 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
      eh->e_phentsize != sizeof(Elf64_Phdr) || eh->e_phoff + eh->e_phnum * sizeof(Elf64_Phdr) > baseEnd - base) {
    return;
  }
  const Elf64_Phdr* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
  uintptr_t bias = base;
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
      bias = base - ph[i].p_vaddr;
      break;
    }
  }
  uint64_t relative = address - bias;
  uint32_t index = 0;
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    ++index;
    uint64_t size = ph[i].p_memsz > ph[i].p_filesz ? ph[i].p_memsz : ph[i].p_filesz;
    if (relative >= ph[i].p_vaddr && relative <= ph[i].p_vaddr + size) {
      out->section = index;
      out->offset = relative - ph[i].p_vaddr;
      return;
    }
  }
}

bool IsWritableMemory(uintptr_t address, size_t length) {
  bool writable = false;
  ForEachMapping([&](const Mapping& m) {
    if (address >= m.start && address < m.end) {
      writable = m.perms[1] == 'w' && address + length <= m.end;
      return false;
    }
    return true;
  });
  return writable;
}

void ResumeIfWalkFaulted() {
  long walker = g_walkerTid.load();
  if (walker != 0 && walker == syscall(SYS_gettid)) siglongjmp(g_walkJump, 1);
}

void WriteCrashReport(int fd, uint32_t code, const FaultContext& c) {
  ReportWriter& w = g_writer;
  w.Reset(fd);
  static AddressLocation where;

  w.Ascii("//=====================================================\n");
  w.Ascii("Exception code: ");
  w.Hex(code, 8);
  w.Ascii(" ");
  w.Ascii(ExceptionName(code));
  w.Ascii("\n");

  LocateAddress(c.ip, &where);
  w.Ascii("Fault address: ");
  w.Hex(c.ip, 8);
  w.Ascii(" ");
  w.Hex(where.section, 2);
  w.Ascii(":");
  w.Hex(where.offset, 8);
  w.Ascii(" ");
  w.Utf8(where.module);
  w.Ascii("\n");

  w.Ascii("\nRegisters:\n");
  const struct {
    const char* name;
    uint64_t value;
  } general[] = {{"EAX:", c.ax}, {"EBX:", c.bx}, {"ECX:", c.cx}, {"EDX:", c.dx}, {"ESI:", c.si}, {"EDI:", c.di}};
  for (const auto& g : general) {
    w.Ascii(g.name);
    w.Hex(g.value, 8);
    w.Ascii("\n");
  }
  w.Ascii("CS:EIP:");
  w.Hex(c.cs, 4);
  w.Ascii(":");
  w.Hex(c.ip, 8);
  w.Ascii("\nSS:ESP:");
  w.Hex(c.ss, 4);
  w.Ascii(":");
  w.Hex(c.sp, 8);
  w.Ascii(" EBP:");
  w.Hex(c.fp, 8);
  w.Ascii("\nDS:");
  w.Hex(c.ds, 4);
  w.Ascii(" ES:");
  w.Hex(c.es, 4);
  w.Ascii(" FS:");
  w.Hex(c.fs, 4);
  w.Ascii(" GS:");
  w.Hex(c.gs, 4);
  w.Ascii("\nFlags:");
  w.Hex(c.flags, 8);
  w.Ascii("\n");

  // The frame-pointer chain: each frame's first word is the caller's frame,
  // the word after it the return address. Frames must climb the stack and
  // lie in writable memory; a frame that is not there ends the walk as a
  // fault would.
  w.Ascii("\nCall stack:\n");
  w.Ascii("Address   Frame     Logical addr Module\n");
  static volatile uintptr_t pc, frame, last;
  pc = c.ip;
  frame = c.fp;
  last = 0;
  volatile bool failed = false;
  if (frame != 0) {
    g_walkerTid.store(syscall(SYS_gettid));
    if (sigsetjmp(g_walkJump, 1) == 0) {
      if (!IsWritableMemory(frame, 2 * sizeof(uintptr_t))) {
        failed = true;
      } else {
        for (int depth = 0; depth < 1024; ++depth) {
          LocateAddress(pc, &where);
          w.Hex(pc, 8);
          w.Ascii(" ");
          w.Hex(frame, 8);
          w.Ascii(" ");
          w.Hex(where.section, 4);
          w.Ascii(":");
          w.Hex(where.offset, 8);
          w.Ascii(" ");
          w.Utf8(where.module);
          w.Ascii("\n");
          const uintptr_t* words = reinterpret_cast<const uintptr_t*>(frame);
          uintptr_t next = words[0];
          uintptr_t returnAddress = words[1];
          last = next;
          if (next % sizeof(uintptr_t) != 0 || next <= frame || !IsWritableMemory(next, 2 * sizeof(uintptr_t))) break;
          pc = returnAddress;
          frame = next;
        }
      }
    } else {
      failed = true;
    }
    g_walkerTid.store(0);
  }
  if (failed) {
    w.Ascii("Get Call statck failed \n");
  } else {
    w.Ascii("End Call stack with EBP(");
    w.Decimal(static_cast<int64_t>(last));
    w.Ascii(")\n");
  }
  w.Ascii("\n");
  w.Flush();
}

}  // namespace quorvel::crash
