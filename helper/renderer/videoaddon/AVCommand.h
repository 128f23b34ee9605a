// The add-on's command queue: AVCommand, a step handed from any thread to the
// thread that owns an object, and CommandBind<T>, the queue of such steps
// bound to objects of class T. The owner's thread runs the due commands in
// order (execCmdQue or execCmdQueOneByOne); a command with a delay waits in
// the queue until that many milliseconds of the millisecond tick have passed.
//
// T must name itself for the log with `static constexpr const char*
// kCommandClassName`.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "libcps/Condition.h"
#include "libcps/Log.h"
#include "libcps/Mutex.h"

namespace quorvel::videoaddon {

// The millisecond tick of the due tests (32 bits, wraps). Tests replace the
// source; null restores the system's monotonic clock.
using TickSource = uint32_t (*)();
uint32_t CommandTick();
void SetCommandTickSource(TickSource source);

class AVCommand {
 public:
  virtual ~AVCommand() = default;
  // Performs the command on the target (an object of the queue's class).
  virtual void run(void* target) { (void)target; }
  // Whether the command may run now; consumes the time passed since the last
  // test from the remaining delay.
  virtual bool isDue() {
    if (remainingDelay <= 0) return true;
    const uint32_t now = CommandTick();
    const int32_t step = static_cast<int32_t>(now - lastCheck);
    remainingDelay -= std::llabs(static_cast<long long>(step));
    lastCheck = now;
    return remainingDelay <= 0;
  }

  int32_t number = 0;
  int64_t remainingDelay = 0;
  uint32_t lastCheck = 0;
  std::string name;
};

// A bound member-function call: the member function of T and copies of its
// arguments.
template <class T, class... Args>
class MemberCommand : public AVCommand {
 public:
  using Method = void (T::*)(Args...);
  MemberCommand(Method method, std::decay_t<Args>... args) : method_(method), args_(std::move(args)...) {}
  void run(void* target) override {
    T* object = static_cast<T*>(target);
    std::apply([&](auto&... a) { (object->*method_)(a...); }, args_);
  }

 private:
  Method method_;
  std::tuple<std::decay_t<Args>...> args_;
};

template <class T, class... Args, class... Given>
AVCommand* BindCommand(void (T::*method)(Args...), Given&&... args) {
  return new MemberCommand<T, Args...>(method, std::forward<Given>(args)...);
}

template <class T>
class CommandBind {
 public:
  CommandBind() = default;

  // Queues `command` (owned by the queue from now on) and returns its number.
  virtual int32_t pushCommand(AVCommand* command, const char* name, int32_t delayMs) {
    if (name) command->name = name;
    command->number = ++Counter();
    command->remainingDelay = delayMs;
    command->lastCheck = delayMs > 0 ? CommandTick() : 0;
    const int32_t number = command->number;
    std::shared_ptr<AVCommand> held(command);
    CpS::MutexLock lock(&queueLock_);
    queue_.push_back(std::move(held));
    if (waiting_) wake_.Signal();
    return number;
  }

  virtual ~CommandBind() = default;

  virtual bool cancelCommand(int32_t number) {
    CpS::MutexLock lock(&queueLock_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if ((*it)->number == number) {
        queue_.erase(it);
        return true;
      }
    }
    return false;
  }

  virtual bool keepRunning() { return true; }

  // Whether a runner waits for a push.
  bool isWaiting() {
    CpS::MutexLock lock(&queueLock_);
    return waiting_;
  }

  virtual bool hasCommands() {
    CpS::MutexLock lock(&queueLock_);
    return !queue_.empty();
  }

  virtual void clearCommands() {
    std::list<std::shared_ptr<AVCommand>> dropped;
    CpS::MutexLock lock(&queueLock_);
    dropped.swap(queue_);
  }

  // Runs one batch: everything queued when it starts, in order, the due
  // commands run and the others put back behind what was pushed meanwhile.
  // With `wait`, an empty queue makes it wait for the next push. Returns the
  // number of commands taken.
  virtual int execCmdQue(T* target, bool wait) {
    std::list<std::shared_ptr<AVCommand>> batch;
    {
      CpS::MutexLock lock(&queueLock_);
      batch.swap(queue_);
    }
    const int taken = static_cast<int>(batch.size());
    std::list<std::shared_ptr<AVCommand>> notYet;
    {
      CpS::MutexLock exec(&execLock_);
      for (auto& command : batch) {
        if (!keepRunning()) break;
        if (!command->isDue()) {
          notYet.push_back(command);
          continue;
        }
        if (!command->name.empty()) {
          CPS_LOG_IN(2, ExecName("execCmdQue").c_str(), "Execute - " << command->name);
        }
        command->run(target);
      }
    }
    if (!notYet.empty()) {
      CpS::MutexLock lock(&queueLock_);
      queue_.splice(queue_.end(), notYet);
    }
    if (taken == 0 && wait) {
      CpS::MutexLock lock(&queueLock_);
      while (queue_.empty()) {
        waiting_ = true;
        wake_.Wait(&queueLock_);
        waiting_ = false;
      }
    }
    return taken;
  }

  // Runs the queue one command at a time, holding no lock while a command
  // runs; commands pushed meanwhile are taken in the same run.
  virtual int execCmdQueOneByOne(T* target) {
    int count = 0;
    std::list<std::shared_ptr<AVCommand>> notYet;
    for (;;) {
      std::shared_ptr<AVCommand> command;
      {
        CpS::MutexLock lock(&queueLock_);
        if (queue_.empty()) break;
        command = std::move(queue_.front());
        queue_.pop_front();
      }
      ++count;
      if (!command->isDue()) {
        notYet.push_back(std::move(command));
        continue;
      }
      if (!command->name.empty()) {
        CPS_LOG_IN(2, ExecName("execCmdQueOneByOne").c_str(), "Execute - " << command->name);
      }
      command->run(target);
      if (!keepRunning()) break;
    }
    if (!notYet.empty()) {
      CpS::MutexLock lock(&queueLock_);
      queue_.splice(queue_.end(), notYet);
    }
    return count;
  }

  CommandBind(const CommandBind&) = delete;
  CommandBind& operator=(const CommandBind&) = delete;

 private:
  static std::atomic<int32_t>& Counter() {
    static std::atomic<int32_t> counter{0};
    return counter;
  }
  static std::string ExecName(const char* operation) {
    return std::string("CommandBind<class ") + T::kCommandClassName + ">::" + operation;
  }

  CpS::Mutex queueLock_;
  std::list<std::shared_ptr<AVCommand>> queue_;
  CpS::Mutex execLock_;
  CpS::Condition wake_;
  bool waiting_ = false;
};

}  // namespace quorvel::videoaddon
