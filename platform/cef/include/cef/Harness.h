// RendererHarness: runs the renderer side in-process, for tests.
//
// It plays the browser process: it starts the renderer runtime with an
// application (as CefExecuteProcess does for a renderer: schemes registered,
// OnRenderThreadCreated, OnWebKitInitialized), opens browsers and frames
// (context created, OnContextCreated, then the page script, "DOMContentLoaded"
// and "load"), delivers messages to the renderer and records what the
// renderer sends and prints. Its clock is manual and starts at 0: nothing
// runs until RunUntilIdle or AdvanceTime, so timers and delayed tasks are
// tested without sleeping.
//
// One harness (or one CefExecuteProcess) per process at a time, used on the
// thread that created it (the renderer thread). Destroying it closes every
// browser (OnContextReleased, OnBrowserDestroyed) and ends the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cef/App.h"
#include "cef/Browser.h"
#include "cef/ProcessMessage.h"
#include "cef/RefCounting.h"
#include "cef/V8.h"

namespace cefstandin {

class Runtime;

struct SentMessage {
  int browserId = 0;
  int64_t frameId = 0;
  CefRefPtr<CefProcessMessage> message;  // a read-only copy
};

struct ConsoleLine {
  int browserId = 0;
  int64_t frameId = 0;
  std::string level;  // "log", "info", "warn", "error", "debug"
  std::string text;   // UTF-8
};

class RendererHarness {
 public:
  // `app` may be null (no handler at all).
  explicit RendererHarness(CefRefPtr<CefApp> app);
  ~RendererHarness();
  RendererHarness(const RendererHarness&) = delete;
  RendererHarness& operator=(const RendererHarness&) = delete;

  // Opens a browser whose main frame is at `url`, with an empty page (no
  // script) loaded: OnBrowserCreated, context creation, load events. Browser
  // identifiers count from 1 unless one is given; the main frame's identifier
  // is given or counts on from the last frame's.
  CefRefPtr<CefBrowser> CreateBrowser(const std::string& url, int browserId = 0, int64_t mainFrameId = 0);
  // Opens a browser and loads `pageScript` into its main frame.
  CefRefPtr<CefBrowser> CreateBrowserWithPage(const std::string& url, const std::string& pageScript);
  // Adds a child frame of the main frame and loads `pageScript` in it.
  CefRefPtr<CefFrame> CreateSubframe(CefRefPtr<CefBrowser> browser, const std::string& url,
                                     const std::string& pageScript = std::string(),
                                     const std::string& name = std::string());
  // Runs a page script in the frame's current context as a page load does
  // (script, then "DOMContentLoaded" on document and "load" on window).
  void LoadPage(CefRefPtr<CefFrame> frame, const std::string& pageScript);
  // Releases the frame's context and gives it a new one with `pageScript`
  // loaded (a reload: same frame identifier and URL).
  void Reload(CefRefPtr<CefFrame> frame, const std::string& pageScript = std::string());
  void CloseBrowser(CefRefPtr<CefBrowser> browser);

  // Evaluates `code` in the frame's context; the result as JSON text
  // (JSON.stringify; "undefined" for undefined, functions and symbols). On a
  // script exception returns "" and sets *exception to its message.
  std::string EvalJson(CefRefPtr<CefFrame> frame, const std::string& code, std::string* exception = nullptr);

  // Delivers a message from the browser process to the renderer handler, as
  // a read-only copy. Returns the handler's answer (false without handler).
  bool SendToRenderer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);

  std::vector<SentMessage> TakeSentMessages();
  std::vector<ConsoleLine> TakeConsoleLines();

  // Runs every task and timer due now, including those they post for now.
  void RunUntilIdle();
  // Moves the clock forward, running tasks and timers at their due times.
  void AdvanceTime(int64_t ms);
  int64_t NowMs() const;

  // What the application registered in OnRegisterCustomSchemes.
  std::vector<CefSchemeRegistrar::Scheme> RegisteredSchemes() const;
  CefRefPtr<CefRenderProcessHandler> handler() const;

 private:
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace cefstandin
