// Tasks posted to the renderer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cef/Cef.h"
#include "cef/Harness.h"

namespace {

TEST(LoopTest, NoRendererNoTasks) {
  EXPECT_FALSE(CefPostTask(TID_RENDERER, CefCreateClosureTask([] {})));
  EXPECT_FALSE(CefCurrentlyOn(TID_RENDERER));
}

TEST(LoopTest, DelayedTasksRunInDueOrderThenPostingOrder) {
  cefstandin::RendererHarness harness(nullptr);
  std::vector<std::string> order;
  EXPECT_TRUE(CefCurrentlyOn(TID_RENDERER));
  EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([] {})));
  CefPostDelayedTask(TID_RENDERER, CefCreateClosureTask([&] { order.push_back("b60000"); }), 60000);
  CefPostDelayedTask(TID_RENDERER, CefCreateClosureTask([&] { order.push_back("a10"); }), 10);
  CefPostTask(TID_RENDERER, CefCreateClosureTask([&] { order.push_back("now1"); }));
  CefPostTask(TID_RENDERER, CefCreateClosureTask([&] {
                order.push_back("now2");
                CefPostTask(TID_RENDERER, CefCreateClosureTask([&] { order.push_back("posted-by-task"); }));
              }));
  EXPECT_TRUE(order.empty());
  harness.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"now1", "now2", "posted-by-task"}));
  harness.AdvanceTime(59999);
  EXPECT_EQ(order.back(), "a10");
  harness.AdvanceTime(1);
  EXPECT_EQ(order.back(), "b60000");
}

TEST(LoopTest, OtherThreadsPostToTheRendererThread) {
  cefstandin::RendererHarness harness(nullptr);
  std::atomic<bool> ranOnRenderer{false};
  std::atomic<bool> onWorker{true};
  std::thread worker([&] {
    onWorker = CefCurrentlyOn(TID_RENDERER);
    CefPostTask(TID_RENDERER, CefCreateClosureTask([&] { ranOnRenderer = CefCurrentlyOn(TID_RENDERER); }));
  });
  worker.join();
  EXPECT_FALSE(onWorker);
  harness.RunUntilIdle();
  EXPECT_TRUE(ranOnRenderer);
}

}  // namespace
