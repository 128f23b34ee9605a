// A command queue bound to an owner: commands posted from anywhere run, in
// order, on the owner's thread when its loop executes the queue; a command
// with a delay runs once that many milliseconds of the tick count have
// passed since it was posted.
//
// Two modes of the one template: the shared form guards the queue with a
// lock and lets the running thread wait for new commands; the single-thread
// form (posted and run on the owner's thread only) takes no lock and never
// waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "ScreenLog.h"
#include "win/Window.h"

namespace voravadi {

enum class QueueMode { kShared, kSingleThread };

// A lock that is no lock, for the single-thread form.
struct NoLock {
  void lock() {}
  void unlock() {}
};

// Process-wide command ids, starting at 1.
inline uint32_t NextCommandId() {
  static std::atomic<uint32_t> next{0};
  return ++next;
}

template <typename Owner, QueueMode Mode = QueueMode::kShared>
class CommandBind {
 public:
  using Lock = std::conditional_t<Mode == QueueMode::kShared, std::mutex, NoLock>;
  using TickSource = uint32_t (*)();

  struct Command {
    uint32_t id = 0;
    int64_t delay = 0;  // milliseconds still to wait
    uint32_t tick = 0;  // tick count of the last due test
    std::string name;
    std::function<void(Owner*)> run;
  };

  explicit CommandBind(TickSource ticks = &win::GetTickCount) : ticks_(ticks) {}
  virtual ~CommandBind() = default;

  // Appends the command; returns its id.
  virtual uint32_t post(std::function<void(Owner*)> run, std::string name, int32_t delayMs) {
    Command command{NextCommandId(), delayMs, delayMs > 0 ? ticks_() : 0u, std::move(name), std::move(run)};
    const uint32_t id = command.id;
    {
      std::lock_guard<Lock> guard(lock_);
      queue_.push_back(std::move(command));
    }
    if constexpr (Mode == QueueMode::kShared) wake_.notify_all();
    return id;
  }

  virtual bool remove(uint32_t id) {
    std::lock_guard<Lock> guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (it->id == id) {
        queue_.erase(it);
        return true;
      }
    return false;
  }
  virtual bool keepRunning() { return true; }
  virtual bool hasPending() {
    std::lock_guard<Lock> guard(lock_);
    return !queue_.empty();
  }
  virtual void clear() {
    std::lock_guard<Lock> guard(lock_);
    queue_.clear();
  }

  // Runs every due command; those not yet due go back to the front of the
  // queue in their order.
  virtual void execCmdQue(Owner* owner) {
    std::deque<Command> taken;
    {
      std::lock_guard<Lock> guard(lock_);
      taken.swap(queue_);
    }
    std::deque<Command> waiting;
    for (Command& command : taken) {
      if (!keepRunning() || !Due(command)) {
        waiting.push_back(std::move(command));
        continue;
      }
      if (!command.name.empty()) Trace("CommandBind::execCmdQue", "Execute - " + command.name);
      command.run(owner);
    }
    std::lock_guard<Lock> guard(lock_);
    queue_.insert(queue_.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  }

  // One command at a time from the front: runs the due ones, stops when the
  // keep-running test fails, puts the others back.
  virtual void execCmdQueOneByOne(Owner* owner) {
    std::deque<Command> waiting;
    while (true) {
      Command command;
      {
        std::lock_guard<Lock> guard(lock_);
        if (queue_.empty()) break;
        command = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!keepRunning()) {
        waiting.push_back(std::move(command));
        break;
      }
      if (!Due(command)) {
        waiting.push_back(std::move(command));
        continue;
      }
      if (!command.name.empty()) Trace("CommandBind::execCmdQueOneByOne", "Execute - " + command.name);
      command.run(owner);
    }
    std::lock_guard<Lock> guard(lock_);
    queue_.insert(queue_.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  }

  // The shared form only: waits until a command is queued.
  void waitForCommand()
    requires(Mode == QueueMode::kShared)
  {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [&] { return !queue_.empty(); });
  }

 private:
  bool Due(Command& command) {
    if (command.delay <= 0) return true;
    const uint32_t now = ticks_();
    command.delay -= int64_t(uint32_t(now - command.tick));
    command.tick = now;
    return command.delay <= 0;
  }

  TickSource ticks_;
  Lock lock_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
};

}  // namespace voravadi
