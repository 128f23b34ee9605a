// The upload timer: one asio deadline timer on the scheduler's own loop
// thread fires after the first delay and then every interval (the normal
// one, or the short one in real-time debug mode); each firing reads one
// batch from the store, groups it by event id and hands it to the HTTPS
// uploader, or to the framed-transport uploader while forceHttps is clear
// and the transport's libraries are present. With the cross-process start
// only the process holding the named mutex of the application key uploads.
//
// Cycles run on the loop's thread one at a time. SetRealTimeDebug may be
// called from any thread; the new interval applies from the next re-arm.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>

#include "KqLogItem.h"
#include "KqPool.h"
#include "UploadCoding.h"
#include "win/NamedMutex.h"

// The scheduler's task loop: one started single-thread loop, nothing else
// posted to it.
class UploadLoop {
 public:
  static Kq::Thread::KqThreadLoop* Instance();
  // The SDK's shutdown, after UploadScheduler::Stop: stops the loop and
  // waits (at most about a second) for its thread. Nothing when the loop
  // was never made.
  static void Stop();
};

class UploadScheduler {
 public:
  static UploadScheduler* Instance();

  // Posts StartTimer to the scheduler's loop, once.
  void Start();
  // The SDK's shutdown: the timer's loop ends, so no cycle starts after
  // this (nor ever again); a cycle under way runs to its end.
  void Stop();
  void SetRealTimeDebug(bool on);

  void StartTimer();
  void HandleWait(const boost::system::error_code& error);
  void OnTimer();
  // 0: taken by this process; 1: held by another; -1: empty name or failure.
  int AcquireProcessLock(const std::string& name);
  void StartUpload();
  static UploadGroups UploadBatch(std::vector<LogItem> items);
  // Whether the framed transport can be used: its library lies beside the
  // SDK's and zlib is loaded from a file that exists.
  static bool TransportLibrariesPresent();
  void OnUploadException(const std::exception& error);

  // What runs after every firing: the app monitor's flush of its
  // aggregated events (none until it is set).
  static void SetPostFlushAll(std::function<void()> hook);
  // Runs that flush now (also the shutdown's last event-loop task).
  static void RunPostFlushAll();

  // The batch a cycle reads; the store's queryLogsByLimits unless replaced.
  // Returns once a read by the reader replaced has ended.
  void SetBatchReader(std::function<std::vector<LogItem>()> reader);

  // Set at creation and by the framed-transport uploader's fall-back;
  // nothing in the SDK clears it (tests do).
  std::atomic<int32_t> forceHttps{1};
  std::atomic<int32_t> realTimeDebug{0};
  std::atomic<long> intervalMs;
  std::atomic<bool> processLockHeld{false};

 private:
  UploadScheduler();
  void Arm(long milliseconds);

  boost::asio::io_service service_;
  std::unique_ptr<boost::asio::deadline_timer> timer_;
  std::atomic<bool> startPosted_{false};
  std::optional<win::NamedMutex> processMutex_;
  std::mutex readerLock_;
  std::function<std::vector<LogItem>()> readBatch_;
};
