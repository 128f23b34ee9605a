// AppUnhandledExceptionFilter and its installation.
//
// Everything the filter touches is prepared at installation or lives in
// static storage: no allocation, no locale or time-zone lookup, no stdio,
// no library looked up at fault time. Local time comes from the UTC offset
// taken at installation; memory is read through process_vm_readv, which
// reports an unreadable address instead of faulting.
#include "SarvoClientCrashHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "AppFileLogListener.h"
#include "win/FaultFilter.h"

namespace {

constexpr size_t kPathSize = 260;
constexpr ZelUint32 kStackOverflow = 0xC00000FDu;
constexpr ZelUint32 kAccessViolation = 0xC0000005u;
// Mappings of this size or larger (sanitizer shadows, reserved heaps) stay
// out of a dump; the address sanitizer's low shadow is exactly this size.
constexpr ZelUint64 kSmallestUndumpedMapping = 256ull << 20;
// The stack section starts at the failing stack pointer and runs up this far. The stack grows down
// on x86-64, so the callers' frames lie above that pointer.
constexpr size_t kDumpedStackBytes = 64 * 1024;
// The user half of the x86-64 address space in kilobytes.
constexpr ZelUint64 kVirtualTotalKb = (1ull << 47) / 1024;

char g_folder[kPathSize];
char g_productName[kPathSize] = "SarvoDesktop";
// Empty until installation fills it. Longer tags are cut to 31 characters plus the terminator.
char g_buildTag[32];
// Atomic because the type can be changed while another thread is in the filter and reads it.
std::atomic<ZelUint32> g_dumpType{APP_CRASH_DUMP_NORMAL};
long g_utcOffsetSeconds = 0;
ZelInt64 g_pageKb = 4;
win::UnhandledFaultFilter g_previousFilter = nullptr;
bool g_installed = false;
// Set by the first thread to enter the filter and cleared only by installation. A second thread
// that fails meanwhile is turned away just like a nested fault, so the static buffers below have
// one user at a time.
std::atomic<int> g_inFilter{0};

// The crash's copies and texts.
siginfo_t g_info;
ucontext_t g_context;
// The signal context holds only a pointer to the floating-point state, so copying the context does
// not copy this. It needs its own copy, and g_haveFpState tells whether there was one.
struct _libc_fpstate g_fpState;
bool g_haveFpState = false;
char g_timeText[128];
char g_stackText[16384];
char g_reportText[32768];
char g_reportPath[kPathSize];
char g_dumpPath[kPathSize];
char g_logFile[kPathSize];
char g_logFolder[kPathSize];
char g_dialogText[32768];
char g_mapsText[1 << 20];
// WriteDump skips the mapping that contains this buffer, since copying it would overwrite the very
// bytes being read.
unsigned char g_copyBuffer[64 * 1024];

// A bounded text under construction; what does not fit is cut.
struct Text {
  char *data;
  size_t size;
  size_t used;

  Text(char *buffer, size_t bufferSize) : data(buffer), size(bufferSize), used(0) { data[0] = '\0'; }
  void Char(char c) {
    // One byte is always kept for the terminator, so data is a valid C string after every
    // character. The constructor writes that first terminator, so size must be at least 1.
    if (used + 1 < size) {
      data[used++] = c;
      data[used] = '\0';
    }
  }
  void Append(const char *text) {
    while (text != nullptr && *text != '\0') Char(*text++);
  }
  // Upper-case hexadecimal, at least digits digits.
  void Hex(ZelUint64 value, int digits) {
    // Sixteen digits hold any 64-bit value. Digits come out lowest first and are printed
    // backwards: Hex(0x1A, 8) stores 'A', '1', then pads with six zeros to give 0000001A. A value
    // wider than digits is printed in full, not cut.
    char reversed[16];
    int n = 0;
    do {
      reversed[n++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    for (int pad = n; pad < digits; ++pad) Char('0');
    while (n > 0) Char(reversed[--n]);
  }
  // Decimal, right-aligned in width characters (zero-padded when zeros).
  void Decimal(ZelInt64 value, int width, bool zeros = false) {
    char reversed[24];
    int n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the most negative value, whose magnitude does
    // not fit the signed type.
    ZelUint64 magnitude = negative ? 0 - static_cast<ZelUint64>(value) : static_cast<ZelUint64>(value);
    do {
      reversed[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) reversed[n++] = '-';
    for (int pad = n; pad < width; ++pad) Char(zeros ? '0' : ' ');
    while (n > 0) Char(reversed[--n]);
  }
};

bool ReadMemory(ZelUint64 address, void *to, size_t bytes) {
  struct iovec local = {to, bytes};
  struct iovec remote = {reinterpret_cast<void *>(address), bytes};
  // All or nothing: a range that is readable only in part gives a short count and counts as a
  // failure, so callers never use half-filled buffers.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
}

void WriteAll(int fd, const void *data, size_t bytes) {
  const char *p = static_cast<const char *>(data);
  while (bytes > 0) {
    const ssize_t n = write(fd, p, bytes);
    // An error ends the write silently. The filter has nobody to report it to and goes on with
    // whatever can still be written.
    if (n <= 0) return;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
}

// Reads a small file of the kernel into buffer; the bytes read.
size_t ReadFile(const char *path, char *buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  // Files under /proc may return less than was asked for, so reading goes on until nothing more
  // comes. One byte stays free for the terminator. When the open fails the buffer is left
  // untouched; the callers pass static buffers, which start out as empty strings.
  while (used + 1 < size) {
    const ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';
  return used;
}

// The number after "name" in a "name: value kB" text, 0 when absent.
ZelInt64 Field(const char *text, const char *name) {
  // The first match anywhere in the text counts. With "MemTotal:   16384 kB" the pointer moves
  // past the name, the colon and the blanks, and the digits give 16384; the unit is ignored.
  const char *at = strstr(text, name);
  if (at == nullptr) return 0;
  at += strlen(name);
  while (*at == ' ' || *at == ':' || *at == '\t') ++at;
  ZelInt64 value = 0;
  while (*at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
  return value;
}

struct Civil {
  int year, month, day, hour, minute, second, millisecond;
};

Civil LocalNow() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const ZelInt64 seconds = now.tv_sec + g_utcOffsetSeconds;
  ZelInt64 days = seconds / 86400;
  ZelInt64 rest = seconds % 86400;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder. For
  // seconds = -1, days is 0 and rest is -1; this turns them into day -1 and second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970 to the civil date (the proleptic Gregorian calendar).
  days += 719468;
  // Days are now counted from 1 March of year 0, and an era is 400 years or 146097 days. Years
  // that begin in March put the leap day last, which keeps the month arithmetic regular. For 1
  // January 1970 the count is 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306.
  const ZelInt64 era = (days >= 0 ? days : days - 146096) / 146097;
  const ZelInt64 dayOfEra = days - era * 146097;
  const ZelInt64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const ZelInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month counted from March as 0; five months from March span 153 days. Day 306 gives mp 10,
  // which becomes day 1 of month 1.
  const ZelInt64 mp = (5 * dayOfYear + 2) / 153;
  Civil civil;
  civil.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one: 369 + 4 * 400 + 1
  // = 1970.
  civil.year = static_cast<int>(yearOfEra + era * 400 + (civil.month <= 2));
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest / 60 % 60);
  civil.second = static_cast<int>(rest % 60);
  civil.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return civil;
}

ZelUint32 ExceptionCode(int sig, ZelUint64 faultAddress, ZelUint64 sp) {
  switch (sig) {
    case SIGSEGV: {
      // A fault within reach of the stack pointer is the stack running out.
      const ZelUint64 distance = faultAddress > sp ? faultAddress - sp : sp - faultAddress;
      // The distance is taken larger minus smaller because the addresses are unsigned and would
      // wrap. The window covers both sides of sp: a fault 8 bytes below it reports a stack
      // overflow, while a null access with sp far away reports an access violation.
      return distance < 65536 ? kStackOverflow : kAccessViolation;
    }
    case SIGBUS: return 0xC0000006u;   // in-page error
    case SIGILL: return 0xC000001Du;   // illegal instruction
    case SIGFPE: return 0xC0000094u;   // integer divide by zero
    case SIGABRT: return 0x40000015u;  // fatal application exit
    case SIGTRAP: return 0x80000003u;  // breakpoint
    default: return kAccessViolation;
  }
}

// The path buffer must hold kPathSize bytes, and folder must already end in a slash, which
// installation sees to. 5 March 2024, 14:07:09 with ".log" gives Exception_20240305140709.log.
void FileName(char *path, const char *folder, const Civil &t, const char *extension) {
  Text name(path, kPathSize);
  name.Append(folder);
  name.Append("Exception_");
  name.Decimal(t.year, 4, true);
  name.Decimal(t.month, 2, true);
  name.Decimal(t.day, 2, true);
  name.Decimal(t.hour, 2, true);
  name.Decimal(t.minute, 2, true);
  name.Decimal(t.second, 2, true);
  name.Append(extension);
}

// A new file readable by the user only; an earlier file of the name goes.
int CreateFile(const char *path) {
  // Names are only precise to the second, so one may already exist, and O_EXCL would then refuse
  // to open it.
  unlink(path);
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void Registers(Text &report, const ucontext_t &context) {
  const greg_t *r = context.uc_mcontext.gregs;
  struct Row {
    const char *label;
    ZelUint64 value;
  };
  // One register slot packs several 16-bit selectors: CS is in the lowest 16 bits and SS in the
  // highest. DS is not among them and is printed as 0.
  const ZelUint64 csgsfs = static_cast<ZelUint64>(r[REG_CSGSFS]);
  const Row rows[] = {
      {"EAX=", (ZelUint64)r[REG_RAX]}, {" EBX=", (ZelUint64)r[REG_RBX]}, {" ECX=", (ZelUint64)r[REG_RCX]},
      {" EDX=", (ZelUint64)r[REG_RDX]}, {"\r\nESI=", (ZelUint64)r[REG_RSI]}, {" EDI=", (ZelUint64)r[REG_RDI]},
      {" EBP=", (ZelUint64)r[REG_RBP]}, {" ESP=", (ZelUint64)r[REG_RSP]}, {"\r\nEIP=", (ZelUint64)r[REG_RIP]},
      {"\r\nCS=", csgsfs & 0xFFFF}, {" DS=", 0}, {" SS=", csgsfs >> 48},
  };
  // The labels are the 32-bit names but the values are full 64-bit registers. The 8 is only a
  // minimum width, so a large address prints more digits.
  for (const Row &row : rows) {
    report.Append(row.label);
    report.Hex(row.value, 8);
  }
  report.Append("\r\n");
  for (int i = 0; i < 8; ++i) {
    // The MM registers share the significands of the x87 slots, stored as four 16-bit parts,
    // lowest first. Parts 1111, 2222, 3333, 4444 print as 4444333322221111. Without a saved state
    // all of them print as zeros.
    const unsigned short *s = g_haveFpState ? g_fpState._st[i].significand : nullptr;
    const ZelUint32 high = s ? (ZelUint32)s[3] << 16 | s[2] : 0;
    const ZelUint32 low = s ? (ZelUint32)s[1] << 16 | s[0] : 0;
    report.Append(i % 2 == 0 ? "MM" : " MM");
    report.Decimal(i, 0);
    report.Char('=');
    report.Hex(high, 8);
    report.Hex(low, 8);
    if (i % 2 == 1) report.Append("\r\n");
  }
  for (int i = 0; i < 8; ++i) {
    report.Append("XMM");
    report.Decimal(i, 0);
    report.Char('=');
    // Element 0 is the lowest 32 bits, so the parts are printed from 3 down to read as one number.
    for (int part = 3; part >= 0; --part) report.Hex(g_haveFpState ? g_fpState._xmm[i].element[part] : 0, 8);
    report.Append("\r\n");
  }
}

void MemoryLines(Text &report) {
  // Static so that these buffers take no room on the stack the filter runs on.
  static char meminfo[8192];
  static char statm[256];
  ReadFile("/proc/meminfo", meminfo, sizeof(meminfo));
  ReadFile("/proc/self/statm", statm, sizeof(statm));
  const ZelInt64 total = Field(meminfo, "MemTotal");
  const ZelInt64 available = Field(meminfo, "MemAvailable");
  const ZelInt64 swapTotal = Field(meminfo, "SwapTotal");
  const ZelInt64 swapFree = Field(meminfo, "SwapFree");
  ZelInt64 pages = 0;
  // The first number in statm is the total program size in pages; the loop stops at the blank
  // after it.
  for (const char *c = statm; *c >= '0' && *c <= '9'; ++c) pages = pages * 10 + (*c - '0');
  const ZelInt64 virtualUsed = pages * g_pageKb;
  // A total of 16000 with 4000 available gives 75. If meminfo could not be read, total is 0 and
  // the division is skipped.
  const ZelInt64 load = total > 0 ? (total - available) * 100 / total : 0;
  report.Decimal(load, 7);
  report.Append(" percent of memory in use.\r\n");
  const struct {
    ZelInt64 value;
    const char *text;
  } lines[] = {
      {total, " total Kbytes of physical memory.\r\n"},
      {available, " free Kbytes of physical memory.\r\n"},
      {total + swapTotal, " total Kbytes of paging file.\r\n"},
      {available + swapFree, " free Kbytes of paging file.\r\n"},
      {static_cast<ZelInt64>(kVirtualTotalKb), " total Kbytes of virtual memory.\r\n"},
      {static_cast<ZelInt64>(kVirtualTotalKb) - virtualUsed, " free Kbytes of virtual memory.\r\n"},
  };
  for (const auto &line : lines) {
    report.Decimal(line.value, 7);
    report.Append(line.text);
  }
}

// A section whose length is patched once its bytes are written.
struct Section {
  int fd;
  off_t lengthAt;
  ZelUint64 length;
};

Section BeginSection(int fd, ZelUint32 tag) {
  const ZelUint32 head[2] = {tag, 0};
  const ZelUint64 length = 0;
  WriteAll(fd, head, sizeof(head));
  // The position is taken between the head and the length, so it points at the placeholder that
  // EndSection overwrites. This needs a file that can seek.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  WriteAll(fd, &length, sizeof(length));
  return {fd, at, 0};
}
void SectionWrite(Section &section, const void *data, size_t bytes) {
  WriteAll(section.fd, data, bytes);
  section.length += bytes;
}
void EndSection(const Section &section) {
  // pwrite leaves the file position at the end, so the next section follows directly.
  pwrite(section.fd, &section.length, sizeof(section.length), section.lengthAt);
}

// Copies [start, end) as far as it can be read, in pieces.
void MemorySection(int fd, ZelUint32 tag, ZelUint64 start, ZelUint64 end) {
  Section section = BeginSection(fd, tag);
  SectionWrite(section, &start, sizeof(start));
  for (ZelUint64 at = start; at < end;) {
    const size_t piece = end - at < sizeof(g_copyBuffer) ? static_cast<size_t>(end - at) : sizeof(g_copyBuffer);
    if (!ReadMemory(at, g_copyBuffer, piece)) break;
    SectionWrite(section, g_copyBuffer, piece);
    at += piece;
  }
  EndSection(section);
}

// Moves the caller's pointer to the first character that is not a lower-case hex digit. From
// "7f00-8000 rw-p" it returns 0x7F00 and stops at the dash, which the caller steps over before
// reading the end address.
ZelUint64 HexAt(const char *&p) {
  ZelUint64 value = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') value = value << 4 | static_cast<ZelUint64>(c - '0');
    else if (c >= 'a' && c <= 'f') value = value << 4 | static_cast<ZelUint64>(c - 'a' + 10);
    else break;
  }
  return value;
}

// The dump is the 8-byte magic, 16 bytes of header, 16 bytes of fault address and thread id, then
// sections in this order. The floating-point section is absent when no state was saved, so readers
// must go by tag.
void WriteDump(int fd, int sig, ZelUint32 code, ZelUint64 faultAddress, ZelUint64 sp) {
  const ZelUint32 header[4] = {APP_CRASH_DUMP_VERSION, g_dumpType.load(), static_cast<ZelUint32>(sig), code};
  const ZelUint64 where[2] = {faultAddress, static_cast<ZelUint64>(syscall(SYS_gettid))};
  WriteAll(fd, APP_CRASH_DUMP_MAGIC, 8);
  WriteAll(fd, header, sizeof(header));
  WriteAll(fd, where, sizeof(where));

  Section registers = BeginSection(fd, APP_CRASH_SECTION_REGISTERS);
  SectionWrite(registers, g_context.uc_mcontext.gregs, sizeof(g_context.uc_mcontext.gregs));
  EndSection(registers);
  if (g_haveFpState) {
    Section fp = BeginSection(fd, APP_CRASH_SECTION_FPSTATE);
    SectionWrite(fp, &g_fpState, sizeof(g_fpState));
    EndSection(fp);
  }
  MemorySection(fd, APP_CRASH_SECTION_STACK, sp, sp + kDumpedStackBytes);

  // The text is kept after it is written, because the loop below parses the same copy to choose
  // mappings.
  const size_t mapsLength = ReadFile("/proc/self/maps", g_mapsText, sizeof(g_mapsText));
  Section maps = BeginSection(fd, APP_CRASH_SECTION_MAPS);
  SectionWrite(maps, g_mapsText, mapsLength);
  EndSection(maps);

  const ZelUint32 type = g_dumpType.load();
  // Every other type ends here, with registers, stack and map list but no memory sections.
  if (type != APP_CRASH_DUMP_DATA_SEGMENTS && type != APP_CRASH_DUMP_FULL_MEMORY) return;
  // "start-end perms offset dev inode path"
  for (const char *line = g_mapsText; *line != '\0';) {
    const char *p = line;
    const ZelUint64 start = HexAt(p);
    ++p;
    const ZelUint64 end = HexAt(p);
    ++p;
    const bool readable = p[0] == 'r', writable = p[1] == 'w';
    const char *path = strchr(p, '/');
    const char *next = strchr(p, '\n');
    // strchr looks past the end of the line, so for an anonymous mapping it can find the slash of
    // a later line. Such a match does not count.
    if (path != nullptr && next != nullptr && path > next) path = nullptr;
    const bool fileBacked = path != nullptr;
    // Only mappings that are both readable and writable are copied, since they can hold changed
    // data. The data segment type further limits them to those backed by a file; full memory adds
    // anonymous ones such as the heap.
    if (readable && writable && end - start < kSmallestUndumpedMapping &&
        (type == APP_CRASH_DUMP_FULL_MEMORY || fileBacked) &&
        !(start <= reinterpret_cast<ZelUint64>(g_copyBuffer) && reinterpret_cast<ZelUint64>(g_copyBuffer) < end))
      MemorySection(fd, APP_CRASH_SECTION_MEMORY, start, end);
    if (next == nullptr) break;
    line = next + 1;
  }
}

// The process's filter while the engine runs. Returns 1: the process ends.
long AppUnhandledExceptionFilter(win::FaultPointers *fault) {
  // A fault inside the filter itself comes back here: give up at once.
  if (g_inFilter.exchange(1) != 0) return win::kFaultContinueSearch;
  AppFileLogListenerGetFileName(g_logFile, sizeof(g_logFile));
  AppFileLogListenerGetFolder(g_logFolder, sizeof(g_logFolder));
  memcpy(&g_info, fault->info, sizeof(g_info));
  memcpy(&g_context, fault->context, sizeof(g_context));
  g_haveFpState = fault->context->uc_mcontext.fpregs != nullptr;
  if (g_haveFpState) memcpy(&g_fpState, fault->context->uc_mcontext.fpregs, sizeof(g_fpState));

  // Taken once, so the time in the report and the names of both files agree.
  const Civil t = LocalNow();
  Text time(g_timeText, sizeof(g_timeText));
  time.Decimal(t.year, 4, true);
  time.Char('-');
  time.Decimal(t.month, 2, true);
  time.Char('-');
  time.Decimal(t.day, 2, true);
  time.Char(' ');
  time.Decimal(t.hour, 2, true);
  time.Char(':');
  time.Decimal(t.minute, 2, true);
  time.Char(':');
  time.Decimal(t.second, 2, true);
  time.Char('.');
  time.Decimal(t.millisecond, 3, true);

  // A local variable whose address shows where the filter's own stack is; the report prints it as
  // the current ESP, next to the failing one in the registers.
  int here = 0;
  const ZelUint64 currentSp = reinterpret_cast<ZelUint64>(&here);
  const ZelUint64 sp = static_cast<ZelUint64>(g_context.uc_mcontext.gregs[REG_RSP]);
  const ZelUint64 ip = static_cast<ZelUint64>(g_context.uc_mcontext.gregs[REG_RIP]);
  const ZelUint64 faultAddress = reinterpret_cast<ZelUint64>(g_info.si_addr);
  const ZelUint32 code = ExceptionCode(fault->signal, faultAddress, sp);

  // The filter runs on its own stack, so the failing stack is dumped when it
  // is readable rather than when it lies above this one.
  Text stack(g_stackText, sizeof(g_stackText));
  // 32 words of 4 bytes cover the 128 bytes from sp upward, one line each, so a 64-bit value takes
  // two lines with its low half first. After a stack overflow, or when sp cannot be read, the list
  // stays empty.
  ZelUint32 words[32];
  if (code != kStackOverflow && ReadMemory(sp, words, sizeof(words))) {
    for (int i = 0; i < 32; ++i) {
      stack.Hex(sp + 4 * static_cast<ZelUint64>(i), 8);
      stack.Append(": ");
      stack.Hex(words[i], 8);
      stack.Append("\r\n");
    }
  }

  Text report(g_reportText, sizeof(g_reportText));
  report.Append(g_productName);
  report.Append(" (Tag: ");
  report.Append(g_buildTag);
  report.Append(") crashed on ");
  report.Append(g_timeText);
  report.Append("\r\n");
  MemoryLines(report);
  report.Append("Exception ");
  report.Hex(code, 8);
  report.Append(" at address ");
  report.Hex(ip, 8);
  report.Append("\r\nRegisters: \r\n");
  Registers(report, g_context);
  report.Append("current ESP=");
  report.Hex(currentSp, 8);
  report.Append("\r\nStack dump:\r\n");
  report.Append(g_stackText);

  FileName(g_reportPath, g_folder, t, ".log");
  FileName(g_dumpPath, g_folder, t, ".dmp");
  // The report is written and closed before the longer dump begins, so it is already complete if
  // writing the dump fails. Either file may fail to open without stopping the other.
  int fd = CreateFile(g_reportPath);
  if (fd >= 0) {
    WriteAll(fd, g_reportText, report.used);
    close(fd);
  }
  fd = CreateFile(g_dumpPath);
  if (fd >= 0) {
    WriteDump(fd, fault->signal, code, faultAddress, sp);
    close(fd);
  }
  // The dialog names the three files; the host has no dialog template to
  // show it with, so the text is prepared and nothing appears.
  Text dialog(g_dialogText, sizeof(g_dialogText));
  dialog.Append(g_logFile);
  dialog.Append("\r\n");
  dialog.Append(g_reportPath);
  dialog.Append("\r\n");
  dialog.Append(g_dumpPath);
  dialog.Append("\r\n");
  return win::kFaultExecuteHandler;
}

void CopySignalSafeText(char *to, size_t size, const char *from) {
  Text text(to, size);
  text.Append(from);
}

}  // namespace

// Must run before a fault can be reported, as it fills in everything the filter reads. Calling it
// again refreshes the texts and the time offset and lets the filter run once more.
void SarvoClientCrashHandlerInstall(const char *folder, const char *productName, const char *buildTag) {
  CopySignalSafeText(g_folder, sizeof(g_folder), folder);
  const size_t length = strlen(g_folder);
  // An empty folder gets no slash, so the files go to the working directory. The length check also
  // keeps the index from going below zero.
  if (length > 0 && g_folder[length - 1] != '/' && length + 1 < sizeof(g_folder)) {
    g_folder[length] = '/';
    g_folder[length + 1] = '\0';
  }
  CopySignalSafeText(g_productName, sizeof(g_productName), productName);
  CopySignalSafeText(g_buildTag, sizeof(g_buildTag), buildTag);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Fixed from here on: a change to or from summer time shows up only after another installation.
  g_utcOffsetSeconds = local.tm_gmtoff;
  g_pageKb = sysconf(_SC_PAGESIZE) / 1024;
  g_inFilter.store(0);
  // Setting the filter twice would store this filter as its own predecessor, and removal would
  // then put it back instead of the earlier one.
  if (g_installed) return;
  g_previousFilter = win::SetUnhandledFaultFilter(AppUnhandledExceptionFilter);
  g_installed = true;
}

// Takes effect at the next fault and may be called before or after installation, which leaves the
// type alone.
void SarvoClientCrashHandlerSetDumpType(ZelUint32 type) { g_dumpType.store(type); }

// Puts back the filter that was active before installation. Without an installation it does
// nothing, so a second call cannot clear a filter set by someone else.
void SarvoClientCrashHandlerRemove(void) {
  if (!g_installed) return;
  win::SetUnhandledFaultFilter(g_previousFilter);
  g_previousFilter = nullptr;
  g_installed = false;
}
