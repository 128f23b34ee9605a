// Tasks posted to the renderer thread.
//
// The renderer process has one main thread running an event loop (tasks,
// timers, inbound messages). CefPostTask and CefPostDelayedTask may be called
// from any thread; the task runs later on the renderer thread, in posting
// order among tasks due at the same time. Only TID_RENDERER exists in a
// renderer process: posting elsewhere, or when no renderer loop exists (before
// CefExecuteProcess / a RendererHarness, or after it ended), returns false.
#pragma once

#include <cstdint>
#include <functional>

#include "cef/RefCounting.h"

enum cef_thread_id_t {
  TID_UI,
  TID_FILE_BACKGROUND,
  TID_FILE_USER_VISIBLE,
  TID_FILE_USER_BLOCKING,
  TID_PROCESS_LAUNCHER,
  TID_IO,
  TID_RENDERER,
};
using CefThreadId = cef_thread_id_t;

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

bool CefCurrentlyOn(CefThreadId thread_id);
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);

// A task that runs the given function once.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);
