// The process-wide unhandled-fault filter slot.
#include "win/FaultFilter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

long FilterA(win::FaultPointers*) { return win::kFaultExecuteHandler; }
long FilterB(win::FaultPointers*) { return win::kFaultContinueSearch; }

void* CurrentAction(int sig) {
  struct sigaction action;
  sigaction(sig, nullptr, &action);
  return reinterpret_cast<void*>(action.sa_sigaction);
}

TEST(FaultFilter, SettingReturnsThePreviousFilterAndEmptyingRestoresTheEarlierAction) {
  void* before = CurrentAction(SIGSEGV);
  EXPECT_EQ(nullptr, win::SetUnhandledFaultFilter(FilterA));
  EXPECT_NE(before, CurrentAction(SIGSEGV));
  EXPECT_EQ(&FilterA, win::SetUnhandledFaultFilter(FilterB));
  EXPECT_EQ(&FilterB, win::SetUnhandledFaultFilter(FilterA));
  EXPECT_EQ(&FilterA, win::SetUnhandledFaultFilter(nullptr));
  EXPECT_EQ(before, CurrentAction(SIGSEGV));
  EXPECT_EQ(before, CurrentAction(SIGBUS));
}

// Writes which filter saw the fault and the signal, with async-signal-safe
// calls only.
long Reporting(const char* name, win::FaultPointers* fault) {
  char line[64];
  size_t n = 0;
  for (const char* c = name; *c; ++c) line[n++] = *c;
  line[n++] = ' ';
  line[n++] = static_cast<char>('0' + fault->signal / 10);
  line[n++] = static_cast<char>('0' + fault->signal % 10);
  line[n++] = '\n';
  (void)!write(2, line, n);
  return win::kFaultExecuteHandler;
}
long ReportingA(win::FaultPointers* fault) { return Reporting("first", fault); }
long ReportingB(win::FaultPointers* fault) { return Reporting("second", fault); }

TEST(FaultFilterDeathTest, FaultReachesTheCurrentFilterThenTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        win::SetUnhandledFaultFilter(ReportingA);
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "first 11");
  EXPECT_EXIT(
      {
        win::SetUnhandledFaultFilter(ReportingA);
        win::UnhandledFaultFilter previous = win::SetUnhandledFaultFilter(ReportingB);
        win::SetUnhandledFaultFilter(previous);  // given back: the first one sees the fault
        raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "^first 07\n");
}

}  // namespace
