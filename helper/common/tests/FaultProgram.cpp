// Installs the crash guard with the details the helper sets, then faults.
//   FaultProgram <dump program> <null|divide|abort|overflow|none>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExFilterInstaller.h"
#include "ReportDetail.h"
#include "win/Text.h"

namespace {

volatile int g_zero = 0;

__attribute__((noinline)) void WriteNull() { *static_cast<volatile int*>(nullptr) = 1; }
__attribute__((noinline)) int Divide(int a) { return a / g_zero; }
volatile bool g_forever = true;

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return g_forever ? Recurse(depth + 1) + pad[0] : 0;
}
__attribute__((noinline)) void Fault(const char* mode) {
  if (!strcmp(mode, "null")) WriteNull();
  if (!strcmp(mode, "divide")) exit(Divide(7));
  if (!strcmp(mode, "abort")) abort();
  if (!strcmp(mode, "overflow")) exit(Recurse(0));
}

}  // namespace

// In a sanitizer build the sanitizer's own fault reports would take the
// signals; this program is about the crash guard's.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:allow_user_segv_handler=1";
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::u16string dump = win::Utf8ToUtf16(argv[1]);
  CExFilterInstaller installer(dump.c_str());
  CReportDetail& details = CReportDetail::Instance();
  details.SetDetail(u"AppName", u"quorvel");
  details.SetDetail(u"MachineId", u"");
  std::u16string report = CExFilterInstaller::ReportPath();
  details.AddFile((u"../" + report.substr(report.find_last_of(u'/') + 1)).c_str());
  details.SetDetailNumber(u"Silence", 1);
  details.SetDetail(u"DumpRootDir", u"/dumps/\"quoted\" /evil:\"x\"/");
  Fault(argv[2]);
  return 0;
}
