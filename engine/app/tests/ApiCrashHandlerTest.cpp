// The engine's crash handler: a fault while started leaves a report and a
// dump in the log folder and ends with the signal; after the stop the slot
// holds the host's own filter again.
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "ApiTestSupport.h"
#include "SarvoClientCrashHandler.h"
#include "TestRegex.h"
#include "win/FaultFilter.h"

namespace {

volatile uintptr_t g_badAddress = 8;

void Fault() { *reinterpret_cast<volatile int *>(g_badAddress) = 1; }

long HostFilter(win::FaultPointers *) {
  static const char line[] = "host filter\n";
  (void)!write(2, line, sizeof(line) - 1);
  return win::kFaultExecuteHandler;
}

// What zel_dumpread prints for a dump; status takes its exit status.
std::string DumpRead(const std::filesystem::path &dump, int *status) {
  std::string printed;
  FILE *pipe = popen((std::string(ZEL_DUMPREAD_PATH) + " " + dump.string()).c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return printed;
  }
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) printed += buffer;
  const int wait = pclose(pipe);
  *status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return printed;
}

class ApiCrashHandlerDeathTest : public EngineFolders {
 protected:
  std::vector<std::filesystem::path> Files(const std::string &extension) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(logFolder_))
      if (entry.path().extension() == extension && entry.path().filename().string().rfind("Exception_", 0) == 0)
        files.push_back(entry.path());
    return files;
  }
};

TEST_F(ApiCrashHandlerDeathTest, FaultWhileStartedWritesReportAndDump) {
  EXPECT_EXIT(
      {
        win::SetUnhandledFaultFilter(HostFilter);
        OutRecorder out;
        if (!Start(&out)) _exit(3);
        Fault();
      },
      ::testing::KilledBySignal(SIGSEGV), ::testing::Not(::testing::HasSubstr("host filter")));

  const auto reports = Files(".log");
  ASSERT_EQ(1u, reports.size());
  // "Exception_" YYYYMMDDhhmmss ".log"
  EXPECT_TRUE(quorveltest::Regex(R"(Exception_\d{14}\.log)").Match(reports[0].filename().string()));
  struct stat st {};
  ASSERT_EQ(0, stat(reports[0].c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string report = Read(reports[0]);
  EXPECT_EQ(0u, report.find("SarvoDesktop (Tag: SARVOCLIENT_1_0_0_12) crashed on ")) << report.substr(0, 80);
  const char *expected[] = {" percent of memory in use.\r\n", " free Kbytes of virtual memory.\r\n",
                            "Exception C0000005 at address ", "\r\nRegisters: \r\nEAX=", " ESP=", "\r\nEIP=",
                            "\r\nMM0=", "\r\nXMM7=", "\r\ncurrent ESP="};
  for (const char *text : expected) EXPECT_NE(std::string::npos, report.find(text)) << text;
  const size_t dump = report.find("Stack dump:\r\n");
  ASSERT_NE(std::string::npos, dump);
  const std::string stack = report.substr(dump + 13);
  EXPECT_EQ(32u, quorveltest::Regex(R"([0-9A-F]{8,16}: [0-9A-F]{8}\r\n)").FindAll(stack).size());

  const auto dumps = Files(".dmp");
  ASSERT_EQ(1u, dumps.size());
  ASSERT_EQ(0, stat(dumps[0].c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  int status = -1;
  const std::string printed = DumpRead(dumps[0], &status);
  EXPECT_EQ(0, status) << printed;
  for (const char *text : {"type 0\n", "signal 11\n", "code C0000005\n", "address 0x8\n", "registers rip=0x",
                           "fpstate 512 bytes\n", "stack 0x", "maps "})
    EXPECT_NE(std::string::npos, printed.find(text)) << text << "\n" << printed;

  // Cut short inside the header, inside a section head and inside the last
  // section, the dump is reported malformed after what came before.
  const std::string bytes = Read(dumps[0]);
  const std::filesystem::path cut = std::filesystem::path(folder_) / "cut.dmp";
  const struct {
    size_t size;
    const char *printed;
  } cuts[] = {{20, "malformed: header\n"}, {48, "malformed: section head\n"},
              {bytes.size() - 1, "malformed: section length\n"}};
  for (const auto &c : cuts) {
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(c.size));
    const std::string partial = DumpRead(cut, &status);
    EXPECT_EQ(1, status) << c.size << "\n" << partial;
    EXPECT_NE(std::string::npos, partial.find(c.printed)) << c.size << "\n" << partial;
  }
}

TEST_F(ApiCrashHandlerDeathTest, AfterStopTheHostFilterIsCurrentAgain) {
  EXPECT_EXIT(
      {
        win::SetUnhandledFaultFilter(HostFilter);
        OutRecorder out;
        if (!Start(&out) || !SarvoClientStop()) _exit(3);
        Fault();
      },
      ::testing::KilledBySignal(SIGSEGV), "host filter");
  EXPECT_TRUE(Files(".log").empty());
}

// Left out of the ThreadSanitizer build: the dump of every anonymous mapping
// there copies the race detector's own bookkeeping (minutes, and nothing
// about threads to find); the address-checked build runs it.
#if !defined(__SANITIZE_THREAD__)
// Initialised data: it lies in the test program's own writable mapping.
volatile char g_dumpMarker[32] = "dump marker 7f3a9c1e";

// Type 0 holds registers, stack and maps only; type 1 adds the writable
// mappings of files; type 2 adds the anonymous ones as well (a page mapped
// here with its own marker; mappings of 256 MiB or more, such as the
// address sanitizer's low shadow of exactly 256 MiB, stay out).
TEST_F(ApiCrashHandlerDeathTest, DumpTypesAddWritableMemory) {
  char *anonymous = static_cast<char *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void *>(anonymous));
  // Built at run time, so the text is nowhere in the program's own image.
  snprintf(anonymous, 64, "anonymous marker %x", 0x5be1d04);
  const std::string anonymousMarker = anonymous;
  size_t memorySections[3] = {};
  for (ZelUint32 type = 0; type < 3; ++type) {
    for (const auto &old : Files(".dmp")) std::filesystem::remove(old);
    for (const auto &old : Files(".log")) std::filesystem::remove(old);
    EXPECT_EXIT(
        {
          OutRecorder out;
          if (!Start(&out)) _exit(3);
          SarvoClientCrashHandlerSetDumpType(type);
          Fault();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const auto dumps = Files(".dmp");
    ASSERT_EQ(1u, dumps.size()) << type;
    const std::string bytes = Read(dumps[0]);
    const bool hasMarker = bytes.find(const_cast<const char *>(g_dumpMarker)) != std::string::npos;
    EXPECT_EQ(type != 0, hasMarker) << type;
    EXPECT_EQ(type == 2, bytes.find(anonymousMarker) != std::string::npos) << type;
    int status = -1;
    const std::string printed = DumpRead(dumps[0], &status);
    EXPECT_EQ(0, status) << printed;
    EXPECT_NE(std::string::npos, printed.find("type " + std::to_string(type) + "\n")) << printed;
    for (size_t at = printed.find("\nmemory 0x"); at != std::string::npos; at = printed.find("\nmemory 0x", at + 1)) {
      ++memorySections[type];
      // "memory 0x<address> <bytes> bytes"
      const size_t bytesAt = printed.find(' ', at + 8) + 1;
      EXPECT_LT(std::stoull(printed.substr(bytesAt)), 256ull << 20) << printed.substr(at + 1, 60);
    }
    EXPECT_EQ(std::string::npos, printed.find("malformed")) << printed;
  }
  EXPECT_EQ(0u, memorySections[0]);
  EXPECT_GT(memorySections[1], 0u);
  EXPECT_GT(memorySections[2], memorySections[1]);
  munmap(anonymous, 4096);
}
#endif

}  // namespace
