// Script contexts over the ES5.1 engine (one engine heap per context) and the
// script value wrappers. Engine types stay in this layer's sources.
//
// The engine reports errors by long jumps, which must never cross a C++ frame
// that owns objects: every engine call that can throw (property access on
// page objects, definitions, enumeration, calls, compilation) goes through a
// protected call, and native functions do their C++ work in an inner scope
// and throw only after it has ended.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime.h"
#include "cef/V8.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace cefstandin {

class ScriptContext : public CefV8Context {
 public:
  ScriptContext(Runtime* runtime, CefRefPtr<FrameImpl> frame, int id);
  ~ScriptContext() override;

  // Creates the heap and installs the page globals. False when the engine
  // cannot start.
  bool Init(const std::string& origin);
  // Destroys the heap; object values of this context go invalid.
  void Dispose();

  // CefV8Context
  bool IsValid() override { return heap_ != nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetFrame() override;
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == static_cast<CefV8Context*>(this); }
  bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override;

  int id() const { return id_; }
  int browserId() const { return browserId_; }
  int64_t frameId() const { return frameId_; }
  CefRefPtr<FrameImpl> frame() const { return frame_; }
  Runtime* runtime() const { return runtime_; }
  // The engine thread to use now (the one running a native call, if any).
  duk_context* duk() const { return active_; }
  static ScriptContext* FromDuk(duk_context* ctx);

  // Runs global code (a page script); errors are reported as uncaught.
  void RunPageScript(const CefString& code, const CefString& url, int startLine);
  // Fires DOMContentLoaded and load.
  void FireLoadEvents();
  // Evaluates and returns JSON text (see RendererHarness::EvalJson).
  std::string EvalJson(const std::string& code, std::string* exception);

  // ---- references from C++ to engine values ----
  uint32_t Keep(int idx);           // the value at idx, kept until Drop
  void PushKept(uint32_t ref);      // pushes it (undefined if gone)
  void Drop(uint32_t ref);

  // ---- native functions and user data ----
  struct NativeFunction {
    CefString name;
    CefRefPtr<CefV8Handler> handler;
  };
  uint32_t AddFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);
  const NativeFunction* FindFunction(uint32_t id) const;
  uint32_t AddUserData(CefRefPtr<CefBaseRefCounted> data);
  CefRefPtr<CefBaseRefCounted> FindUserData(uint32_t id) const;
  void Forget(uint32_t functionId, uint32_t userDataId);

  // Builds the exception record of the error value at idx.
  CefRefPtr<CefV8Exception> MakeException(int idx);
  CefRefPtr<CefV8StackTrace> StackOfError(int idx);
  CefRefPtr<CefV8StackTrace> CurrentStack(int limit);
  void ReportErrorAt(int idx);  // uncaught: console and handler

  // ---- timers ----
  int AddTimer(uint32_t fnRef, int64_t delayMs, bool repeat);
  void ClearTimer(int id);

  // Exception to throw on to the calling script after a native call.
  void SetPendingRethrow(int idx);
  bool TakePendingRethrow();  // pushes it when there is one

  void SetActive(duk_context* ctx) { active_ = ctx; }

 private:
  struct Timer {
    uint32_t fnRef;
    int64_t delay;
    bool repeat;
    int nesting;
  };
  void ScheduleTimer(int id, int64_t delay);
  void FireTimer(int id);
  bool CallHook(const char* name);

  Runtime* runtime_;
  CefRefPtr<FrameImpl> frame_;
  int browserId_;
  int64_t frameId_;
  int id_;
  duk_context* heap_ = nullptr;
  duk_context* active_ = nullptr;
  uint32_t nextRef_ = 0;
  uint32_t nextFunction_ = 0;
  uint32_t nextUserData_ = 0;
  std::map<uint32_t, NativeFunction> functions_;
  std::map<uint32_t, CefRefPtr<CefBaseRefCounted>> userData_;
  // Handlers and user data of collected objects, released at a safe point.
  std::vector<CefRefPtr<CefBaseRefCounted>> graveyard_;
  std::map<int, Timer> timers_;
  int nextTimer_ = 0;
  uint32_t pendingRethrow_ = 0;
  IMPLEMENT_REFCOUNTING(ScriptContext);
};

// Pushes `value` onto ctx's stack for use in `context`: primitives anywhere,
// objects only in their own context. False (nothing pushed) otherwise.
bool PushValue(ScriptContext* context, CefRefPtr<CefV8Value> value);
// Wraps the engine value at idx.
CefRefPtr<CefV8Value> WrapValue(ScriptContext* context, int idx);

}  // namespace cefstandin
