// The SDK's task loops: the work loops (the event loop, which runs every
// record and app-monitor commit, and the store loop, which runs the log
// cache's inserts) and the page loop (the page tasks). Each holder is made
// on first use and starts its loops at once.
#pragma once

#include <functional>
#include <memory>

#include "KqPool.h"

class WorkLoopHolder {
 public:
  static WorkLoopHolder* Instance();

  Kq::Thread::KqThreadLoop* Event() const { return event_.get(); }
  Kq::Thread::KqThreadLoop* Api() const { return event_.get(); }
  Kq::Thread::KqThreadLoop* Store() const { return store_.get(); }

  // Stops and finishes both pools, the event loop first (the SDK's
  // shutdown); the holder stays, its wrappers marked as not started, so
  // later posts are dropped. With Kq::Pool::kStopDrain each loop first runs
  // what was queued on it, so the event loop's last commits still reach the
  // store loop before that one stops. lastEventTask, when given, is queued
  // on the event loop after it stopped taking posts, so it runs last there.
  void Stop(int flags = Kq::Pool::kStopWait, const std::function<void()>& lastEventTask = {});

 private:
  WorkLoopHolder();
  std::unique_ptr<Kq::Thread::KqThreadLoop> event_;
  std::unique_ptr<Kq::Thread::KqThreadLoop> store_;
};

class PageLoopHolder {
 public:
  static PageLoopHolder* Instance();
  Kq::Thread::KqThreadLoop* Page() const { return page_.get(); }

 private:
  PageLoopHolder();
  std::unique_ptr<Kq::Thread::KqThreadLoop> page_;
};

using KqThreadLoops = WorkLoopHolder;
using PageThreadLoop = PageLoopHolder;
