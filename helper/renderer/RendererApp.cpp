/*
 * Receives the render-process events, shares them with the delegates and keeps one bridge root per
 * frame key. A main frame's new context gets a `quorvel` object bound to a fresh root, and then
 * the bridge script; its release drops the root and the callbacks held under the frame's key.
 * Browser messages are matched by name, and those that carry results or events into the page are
 * ignored while no root exists. Names not matched here go to the delegates.
 */
#include "RendererApp.h"

#include "BridgeScript.h"
#include "BridgeV8Handler.h"
#include "CallbackRegistry.h"
#include "FrameKey.h"
#include "JsCallback.h"
#include "MemoryReport.h"
#include "NetRelay.h"
#include "ProcessMemory.h"
#include "RenderDelegate.h"
#include "ValueMapping.h"
#include "win/Environment.h"

namespace quorvel::renderer {
namespace {

// What "reduce_windowset_rpc_message" asks for: half the working set, but
// never below 70 MiB.
constexpr double kTrimFraction = 0.5;
constexpr uint32_t kTrimThresholdMiB = 70;

std::string ArgumentText(CefRefPtr<CefListValue> args, size_t index) {
  return args->GetString(index).ToString();
}

}  // namespace

// The set orders delegates by pointer, not by insertion, so with more than one, code must not rely
// on which is asked first.
RendererApp::RendererApp() { delegates_.insert(new RenderDelegate()); }

void RendererApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) {
  for (auto& d : delegates_) d->OnRenderThreadCreated(this, extraInfo);
}

void RendererApp::OnWebKitInitialized() {
  for (auto& d : delegates_) d->OnWebKitInitialized(this);
}

void RendererApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  StartMemoryReport(browser);
  for (auto& d : delegates_) d->OnBrowserCreated(this, browser);
}

void RendererApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
  for (auto& d : delegates_) d->OnBrowserDestroyed(this, browser);
  // Without this the report chain would keep the browser alive, and keep
  // reporting for it, until the process ends.
  StopMemoryReport(browser);
}

// The first delegate with a handler wins; null tells CEF that there is none.
CefRefPtr<CefLoadHandler> RendererApp::GetLoadHandler() {
  for (auto& d : delegates_)
    if (CefRefPtr<CefLoadHandler> handler = d->GetLoadHandler(this)) return handler;
  return nullptr;
}

bool RendererApp::OnBeforeNavigation(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, CefNavigationType navigationType,
                                     bool isRedirect) {
  for (auto& d : delegates_)
    if (d->OnBeforeNavigation(this, browser, frame, request, navigationType, isRedirect)) return true;
  return false;
}

void RendererApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  // Delegates hear of contexts in subframes too, so this comes before the main-frame test that
  // limits the bridge to the top page.
  for (auto& d : delegates_) d->OnContextCreated(this, browser, frame, context);
  if (!frame || !frame->IsMain()) return;

  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> quorvel = CefV8Value::CreateObject(nullptr, nullptr);
  // The page's global refers to this same object, so the functions bound to it below become
  // visible without setting it again.
  global->SetValue("quorvel", quorvel, V8_PROPERTY_ATTRIBUTE_NONE);

  const std::string key = MakeFrameKey(browser);
  // A root left from an earlier context under this key loses the map's reference before its
  // successor is built.
  bridgeRoots_.erase(key);
  CefRefPtr<BridgeV8Handler> root = new BridgeV8Handler(browser, frame);
  bridgeRoots_[key] = root;
  root->InitializeRoot();
  root->BindToScriptObject(quorvel);

  // Runs last, because the script needs the `quorvel` object with its native functions already
  // bound. The frame's URL is given as the script's source name for error reports.
  frame->ExecuteJavaScript(BridgeScript(), frame->GetURL(), 0);
}

void RendererApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
  // Delegates are told first, for subframes as well; the per-page state below belongs to the main
  // frame only.
  for (auto& d : delegates_) d->OnContextReleased(this, browser, frame, context);
  if (!frame || !frame->IsMain()) return;
  const std::string key = MakeFrameKey(browser, frame);
  // These stores are keyed by frame, not by context, so they must be emptied here, or entries of
  // the old page would still be found under the key. Once the root is erased, later callback and
  // event messages for the key are dropped.
  ForgetFrameEventHandler(key);
  ForgetFrameCallbacks(key);
  NetFrameCallbacks::ReleaseForFrame(key);
  bridgeRoots_.erase(key);
}

void RendererApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                      CefRefPtr<CefV8StackTrace> stackTrace) {
  for (auto& d : delegates_) d->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void RendererApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefDOMNode> node) {
  for (auto& d : delegates_) d->OnFocusedNodeChanged(this, browser, frame, node);
}

CefRefPtr<BridgeV8Handler> RendererApp::FindBridgeRoot(const std::string& frameKey) const {
  auto it = bridgeRoots_.find(frameKey);
  return it == bridgeRoots_.end() ? nullptr : it->second;
}

// True means consumed. A known name with too few arguments, or with no bridge or context to
// deliver to, is still consumed, so the delegates do not see it.
bool RendererApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                           CefRefPtr<CefProcessMessage> message) {
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  const size_t count = args ? args->GetSize() : 0;
  const std::string key = MakeFrameKey(browser);
  const bool hasBridge = FindBridgeRoot(key) != nullptr;
  auto mainContext = [&]() -> CefRefPtr<CefV8Context> {
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    return main ? main->GetV8Context() : nullptr;
  };
  // Script values can only be made inside an entered context.
  auto mapTail = [&](CefRefPtr<CefV8Context> context, size_t first, CefV8ValueList& values) {
    // Context exit follows the conversion at once; the delivery functions are handed the context
    // and do not run inside this entry. `first` skips the leading header arguments, and a false
    // result leaves `values` empty.
    if (!context || !context->Enter()) return false;
    values = ListTailToV8(args, first);
    context->Exit();
    return true;
  };

  // Argument 0 is passed on as text and argument 1 as a flag, so the values start at index 2.
  if (name == "dazad_callback_rpc_message") {
    if (!hasBridge || count < 2) return true;
    CefRefPtr<CefV8Context> context = mainContext();
    CefV8ValueList values;
    if (!mapTail(context, 2, values)) return true;
    ParseRpcResult(context, ArgumentText(args, 0), args->GetBool(1), values);
    return true;
  }
  // The form without a flag: the values start at index 1, right after the identifying text.
  if (name == "dazad_callback_rpc_message2") {
    if (!hasBridge || count < 1) return true;
    CefRefPtr<CefV8Context> context = mainContext();
    CefV8ValueList values;
    if (!mapTail(context, 1, values)) return true;
    DeliverCallbackResult(context, ArgumentText(args, 0), values);
    return true;
  }
  // The frame key goes along because event handlers are kept per frame, as the release above
  // shows.
  if (name == "dazad_event_rpc_message") {
    if (!hasBridge || count < 1) return true;
    CefRefPtr<CefV8Context> context = mainContext();
    CefV8ValueList values;
    if (!mapTail(context, 1, values)) return true;
    DeliverEvent(context, key, args->GetString(0), values);
    return true;
  }
  if (name == "dazad_register_callback_rpc_message") {
    if (!hasBridge || count < 2) return true;
    // The counted reference keeps the function record alive during the call, even if the script
    // replaces its registration meanwhile.
    CefRefPtr<ScriptFunctionRef> proc = FindFrameChannelProc(key, args->GetString(0));
    CefRefPtr<CefV8Context> context = mainContext();
    if (proc && proc->function() && context && context->Enter()) {
      proc->function()->ExecuteFunctionWithContext(context, nullptr,
                                                   {CefV8Value::CreateString(args->GetString(1))});
      context->Exit();
    }
    return true;
  }
  if (name == "reduce_windowset_rpc_message") {
    ReduceWorkingSet(kTrimFraction, kTrimThresholdMiB);
    return true;
  }
  // Any argument count other than one leaves the variable unchanged.
  if (name == "set_dump_prefix_rpc_message") {
    // Kept as text only: the crash guard passes it to the dump program as
    // one argument, never through a command interpreter.
    if (count == 1) win::PutEnvironmentVariable("DumpDirPrefix", ArgumentText(args, 0));
    return true;
  }
  if (name == "ClientRenderer.NetAction") {
    // Network results and pushes belong to the network relay object.
    DispatchNetResult(browser, args);
    return true;
  }
  if (name == "dazad_eval_rpc_message") {
    // With no arguments there is no request id to answer under, so nothing is sent back.
    if (count < 1) return true;
    CefRefPtr<CefV8Context> context = mainContext();
    const CefString requestId = args->GetString(0);
    const CefString script = count > 1 ? args->GetString(1) : CefString();
    CefRefPtr<CefValue> result;
    if (context && context->Enter()) {
      CefRefPtr<CefV8Value> value;
      CefRefPtr<CefV8Exception> exception;
      // The result is converted before the context is left, since script values may be read only
      // inside it. If the script throws, `result` stays null and the exception's details are not
      // passed on.
      if (context->Eval(script, CefString(), 0, value, exception)) result = V8ToMessageValue(value);
      context->Exit();
    }
    // The reply goes out even when there was no context or the script threw, so the requester is
    // not left waiting; argument 1 is then null. The id returns unchanged to pair the reply with
    // its request.
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("dazad_eval_ret_rpc_message");
    CefRefPtr<CefListValue> replyArgs = reply->GetArgumentList();
    replyArgs->SetString(0, requestId);
    if (result)
      replyArgs->SetValue(1, result);
    else
      replyArgs->SetNull(1);
    if (browser) browser->SendProcessMessage(PID_BROWSER, reply);
    return true;
  }

  // Router traffic for "cefQuery" arrives here; the first delegate to claim a message ends the
  // search.
  for (auto& d : delegates_)
    if (d->OnProcessMessageReceived(this, browser, sourceProcess, message)) return true;
  return false;
}

}  // namespace quorvel::renderer
