// The command queue on its own: order, delays on an injected tick,
// numbering, cancelling, waiting and the log of named commands.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AVCommand.h"

namespace quorvel::videoaddon {
namespace {

// The clock the queue sees. Tests move it by hand, so a delay of 5000 costs no real time.
std::atomic<uint32_t> g_tick{1000};
uint32_t FakeTick() { return g_tick.load(); }

struct Target : CommandBind<Target> {
  static constexpr const char* kCommandClassName = "Target";
  void Note(std::string what) { ran.push_back(what); }
  // Pushes D from inside a running command, so the queue has to accept a push while it is working
  // through a batch.
  void PushDuring(std::string what) {
    ran.push_back(what);
    pushCommand(BindCommand(&Target::Note, std::string("D")), nullptr, 0);
  }
  std::vector<std::string> ran;
};

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tick outlives a single test, so it starts again at 1000 before the queue can read it.
    // The source is global too, hence the reset in TearDown.
    g_tick = 1000;
    SetCommandTickSource(FakeTick);
  }
  void TearDown() override { SetCommandTickSource(nullptr); }
  Target target;
};

TEST_F(CommandQueueTest, DelayedCommandWaitsBehindLaterPushes) {
  target.pushCommand(BindCommand(&Target::PushDuring, std::string("A")), nullptr, 0);
  target.pushCommand(BindCommand(&Target::Note, std::string("B")), nullptr, 5000);
  target.pushCommand(BindCommand(&Target::Note, std::string("C")), nullptr, 0);
  // The count is of commands taken, not run: A and C ran, B was taken and put back.
  EXPECT_EQ(target.execCmdQue(&target, false), 3);
  EXPECT_EQ(target.ran, (std::vector<std::string>{"A", "C"}));
  // D, pushed during the batch, is ahead of the put-back B.
  g_tick += 4999;
  // At tick 5999 B, due at 6000, is still one short. D runs and B is put back again, which makes
  // 2.
  EXPECT_EQ(target.execCmdQue(&target, false), 2);
  EXPECT_EQ(target.ran, (std::vector<std::string>{"A", "C", "D"}));
  g_tick += 1;
  EXPECT_EQ(target.execCmdQue(&target, false), 1);
  EXPECT_EQ(target.ran, (std::vector<std::string>{"A", "C", "D", "B"}));
  EXPECT_FALSE(target.hasCommands());
}

TEST_F(CommandQueueTest, NumbersCountUpAndCancelledCommandsNeverRun) {
  const int32_t first = target.pushCommand(BindCommand(&Target::Note, std::string("1")), nullptr, 0);
  const int32_t second = target.pushCommand(BindCommand(&Target::Note, std::string("2")), nullptr, 5000);
  // A negative delay behaves like 0.
  const int32_t third = target.pushCommand(BindCommand(&Target::Note, std::string("3")), nullptr, -5);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  EXPECT_TRUE(target.cancelCommand(second));
  EXPECT_FALSE(target.cancelCommand(second));
  g_tick += 10000;
  target.execCmdQue(&target, false);
  EXPECT_EQ(target.ran, (std::vector<std::string>{"1", "3"}));

  target.pushCommand(BindCommand(&Target::Note, std::string("x")), nullptr, 0);
  target.clearCommands();
  EXPECT_EQ(target.execCmdQue(&target, false), 0);
  EXPECT_EQ(target.execCmdQueOneByOne(&target), 0);
  EXPECT_EQ(target.ran.size(), 2u);
}

TEST_F(CommandQueueTest, OneByOneTakesCommandsPushedWhileItRuns) {
  target.pushCommand(BindCommand(&Target::PushDuring, std::string("A")), nullptr, 0);
  target.pushCommand(BindCommand(&Target::Note, std::string("B")), nullptr, 100);
  // D is taken in the same call here, where the batch run above left it for the next: A, B and D
  // make 3. B goes back and does not keep the loop going.
  EXPECT_EQ(target.execCmdQueOneByOne(&target), 3);
  EXPECT_EQ(target.ran, (std::vector<std::string>{"A", "D"}));
  EXPECT_TRUE(target.hasCommands());
}

TEST_F(CommandQueueTest, WaitingRunnerReturnsAfterAPush) {
  // Starts at -1 so that the 0 expected below can only come from the call itself.
  std::atomic<int> taken{-1};
  std::thread runner([&] { taken = target.execCmdQue(&target, true); });
  while (!target.isWaiting()) std::this_thread::yield();
  target.pushCommand(BindCommand(&Target::Note, std::string("late")), nullptr, 0);
  runner.join();
  // The push merely ends the wait. The command stays queued for the next run.
  EXPECT_EQ(taken.load(), 0);
  EXPECT_TRUE(target.hasCommands());
}

TEST_F(CommandQueueTest, NamedCommandsAreLoggedBeforeTheyRun) {
  // Static because the hook is a plain function pointer, so its lambda cannot capture a local.
  static std::vector<std::string> lines;
  lines.clear();
  CpS::LogHookFn saved = CpS::LogHook;
  CpS::LogHook = [](const char* text, size_t length, const char*, const char* function, int, int level) {
    lines.push_back(std::string(function) + "|" + std::to_string(level) + "|" + std::string(text, length));
  };
  target.pushCommand(BindCommand(&Target::Note, std::string("named")), "init mic/speaker volume", 0);
  target.pushCommand(BindCommand(&Target::Note, std::string("plain")), nullptr, 0);
  target.execCmdQue(&target, false);
  CpS::LogHook = saved;
  // One line only: the command pushed without a name runs unlogged.
  EXPECT_EQ(lines, (std::vector<std::string>{"CommandBind<class Target>::execCmdQue|2|Execute - init mic/speaker volume\n"}));
}

}  // namespace
}  // namespace quorvel::videoaddon
