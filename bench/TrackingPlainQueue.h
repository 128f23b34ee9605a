// The tracking benchmarks' plain peer queue: tasks pushed onto a std::deque
// under a std::mutex, a std::condition_variable waking the one thread that
// runs them in order. An empty task ends that thread.
#ifndef QUORVEL_TRACKING_PLAIN_QUEUE_H
#define QUORVEL_TRACKING_PLAIN_QUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class PlainQueue {
 public:
  PlainQueue() : worker_([this] { Serve(); }) {}
  ~PlainQueue() {
    Post({});
    worker_.join();
  }
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

 private:
  void Serve() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::thread worker_;
};

#endif
