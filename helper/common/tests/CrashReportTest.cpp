/*
 * Checks the text of a crash report and the address lookups behind it, without a real fault: the
 * tests fill a FaultContext by hand, have the report written to a temporary file and compare its
 * lines. The frame walk runs over an array laid out like saved frame pointers and return
 * addresses, so its expected output is known exactly. Addresses of a local function, a C library
 * function and an unmapped place cover the module lookup. Load addresses differ from run to run,
 * so the expected texts are built from the running program's own addresses.
 */
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "CrashReport.h"
#include "TestFiles.h"
#include "win/Module.h"
#include "win/Text.h"

namespace {

using quorvel::crash::FaultContext;

// Lends the tests a code address inside this program. It must stay a real function, since its
// address is what they use; it is not called.
__attribute__((noinline)) int SomeCode(int x) { return x * 3 + 1; }

// Pads with zeros to at least the given width and does not cut longer values: 0xAB at width 8
// gives 000000AB, while 0x7FFF12345678 keeps its 12 digits. A stream's width applies to the next
// output only, so it is set just before the value.
std::string Hex(uint64_t v, int width) {
  std::ostringstream s;
  s << std::uppercase << std::hex;
  s.width(width);
  s.fill('0');
  s << v;
  return s.str();
}

// Writes a report into a temporary file and gives back its lines as UTF-8,
// after checking the file is UTF-16LE without a byte-order mark.
std::vector<std::string> Report(uint32_t code, const FaultContext& context) {
  char path[] = "/tmp/reportXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The writer takes a descriptor, so the file is closed here first and then read back by name. It
  // can be unlinked only after that read.
  quorvel::crash::WriteCrashReport(fd, code, context);
  close(fd);
  std::string bytes = quorveltest::ReadFileText(path);
  unlink(path);
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  EXPECT_FALSE(!text.empty() && text[0] == 0xFEFF);
  std::vector<std::string> lines;
  std::istringstream s(win::Utf16ToUtf8(text));
  // getline yields no extra line after a final newline, so an empty last element means the report
  // ends with two newlines.
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The values cover short numbers that need padding and, in dx, one wider than 32 bits. ip, sp and
// fp stay 0 for the test to fill in.
FaultContext Registers() {
  FaultContext c{};
  c.ax = 0x1; c.bx = 0xAB; c.cx = 0x12345678; c.dx = 0x7FFF12345678; c.si = 0; c.di = 0xDEADBEEF;
  c.cs = 0x33; c.ss = 0x2B; c.ds = 0; c.es = 0; c.fs = 0; c.gs = 0;
  c.flags = 0x10246;
  return c;
}

TEST(CrashReport, WritesHeaderRegistersAndFrameChain) {
  // A chain of three frames in writable memory, climbing.
  alignas(16) uintptr_t frames[12] = {};
  uintptr_t code = reinterpret_cast<uintptr_t>(&SomeCode);
  // A frame is two slots: the address of the next frame, then a return address. The walk pairs a
  // return address with the frame it leads to, so frames[1] is printed beside &frames[4], and
  // frames[5] beside &frames[8].
  frames[0] = reinterpret_cast<uintptr_t>(&frames[4]);
  frames[1] = code + 1;
  frames[4] = reinterpret_cast<uintptr_t>(&frames[8]);
  frames[5] = code + 2;
  frames[8] = 0;  // ends the walk: not above the current frame
  FaultContext c = Registers();
  c.ip = code;
  c.sp = reinterpret_cast<uintptr_t>(&frames[0]);
  c.fp = reinterpret_cast<uintptr_t>(&frames[0]);
  auto lines = Report(0xC0000005, c);
  const std::string module = win::ExecutablePath();
  // 18 lines up to and including the column titles, three frames, the end mark and an empty line
  // make 23.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "//=====================================================");
  EXPECT_EQ(lines[1], "Exception code: C0000005 ACCESS_VIOLATION");
  // 15 is the length of "Fault address: ". The section and offset that follow depend on how the
  // program was linked, so the comparison stops after the address.
  EXPECT_EQ(lines[2].substr(0, 15 + Hex(code, 8).size()), "Fault address: " + Hex(code, 8));
  EXPECT_NE(lines[2].find(" " + module), std::string::npos) << lines[2];
  std::vector<std::string> expected = {
      "",
      "Registers:",
      "EAX:00000001",
      "EBX:000000AB",
      "ECX:12345678",
      "EDX:7FFF12345678",
      "ESI:00000000",
      "EDI:DEADBEEF",
      "CS:EIP:0033:" + Hex(code, 8),
      "SS:ESP:002B:" + Hex(c.sp, 8) + " EBP:" + Hex(c.fp, 8),
      "DS:0000 ES:0000 FS:0000 GS:0000",
      "Flags:00010246",
      "",
      "Call stack:",
      "Address   Frame     Logical addr Module",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[3 + i], expected[i]) << i;
  const uintptr_t frameAddresses[] = {c.fp, reinterpret_cast<uintptr_t>(&frames[4]),
                                      reinterpret_cast<uintptr_t>(&frames[8])};
  const uintptr_t codeAddresses[] = {code, code + 1, code + 2};
  for (int i = 0; i < 3; ++i) {
    const std::string& line = lines[18 + i];
    // Compares the code address and the frame at the start of the line and, below, the module at
    // its end. The logical address between them is left unchecked.
    EXPECT_EQ(line.substr(0, Hex(codeAddresses[i], 8).size() + 1 + Hex(frameAddresses[i], 8).size()),
              Hex(codeAddresses[i], 8) + " " + Hex(frameAddresses[i], 8));
    EXPECT_EQ(line.substr(line.size() - module.size()), module);
  }
  EXPECT_EQ(lines[21], "End Call stack with EBP(0)");
  EXPECT_EQ(lines[22], "");
}

// Address 0x10 lies in no module, so section and offset are zero and the module name is empty. A
// frame pointer of 0 ends the walk normally, while an unmapped one must lead to the failure line
// and not to a second fault inside the report writer.
TEST(CrashReport, NoFrameAndBadFrame) {
  FaultContext c = Registers();
  c.ip = 0x10;
  auto lines = Report(0xE06D7363, c);
  EXPECT_EQ(lines[1], "Exception code: E06D7363 ");
  EXPECT_EQ(lines[2], "Fault address: 00000010 00:00000000 ");
  EXPECT_EQ(lines[lines.size() - 2], "End Call stack with EBP(0)");
  c.fp = 0x1000;  // not mapped
  lines = Report(0xC0000005, c);
  EXPECT_EQ(lines[lines.size() - 2], "Get Call statck failed ");
  EXPECT_EQ(lines[lines.size() - 1], "");
}

// Sections count from 1, so section 0 together with an empty module name means that the address
// belongs to no module.
TEST(CrashReport, LocatesAddressesInModules) {
  quorvel::crash::AddressLocation where;
  quorvel::crash::LocateAddress(reinterpret_cast<uintptr_t>(&SomeCode), &where);
  EXPECT_EQ(std::string(where.module), win::ExecutablePath());
  EXPECT_GE(where.section, 1u);
  quorvel::crash::LocateAddress(reinterpret_cast<uintptr_t>(&gnu_get_libc_version), &where);
  EXPECT_NE(std::string(where.module).find("libc"), std::string::npos);
  quorvel::crash::LocateAddress(0x10, &where);
  EXPECT_EQ(where.section, 0u);
  EXPECT_STREQ(where.module, "");
  int local = 0;
  // The function's code is mapped and readable but not writable, which shows that being mapped is
  // not enough to pass this check.
  EXPECT_TRUE(quorvel::crash::IsWritableMemory(reinterpret_cast<uintptr_t>(&local), sizeof(local)));
  EXPECT_FALSE(quorvel::crash::IsWritableMemory(reinterpret_cast<uintptr_t>(&SomeCode), 8));
}

}  // namespace
