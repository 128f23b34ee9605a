/*
 * Lets page script send string queries to the browser process and get answers through callbacks.
 * Each new context receives two window functions; a query call is checked, stored in a table under
 * a fresh request id and sent as a process message carrying context and request ids. The answer
 * comes back with the same two ids, which pick the stored callbacks to run. Entries leave the
 * table when answered, cancelled by script or when their context is released, and the last two
 * also tell the browser process.
 */
#include "cef/MessageRouter.h"

#include <map>

#include "Script.h"

namespace {

class RouterRendererSide;

// The window functions; one handler per router, telling query from cancel by name.
class RouterFunctionHandler : public CefV8Handler {
 public:
  // The back pointer is deliberately uncounted: the router already holds a counted reference to
  // this handler, and a second one in return would keep both alive forever.
  explicit RouterFunctionHandler(RouterRendererSide* router) : router_(router) {}
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;
  // Page script can still hold the functions after the router is destroyed. The router's
  // destructor calls this so that such a late call is reported as unhandled instead of reaching a
  // dead object.
  void Detach() { router_ = nullptr; }

 private:
  RouterRendererSide* router_;
  IMPLEMENT_REFCOUNTING(RouterFunctionHandler);
};

class RouterRendererSide : public CefMessageRouterRendererSide {
 public:
  explicit RouterRendererSide(const CefMessageRouterConfig& config)
      : config_(config), handler_(new RouterFunctionHandler(this)) {}
  ~RouterRendererSide() override { handler_->Detach(); }

  // A null argument means no filter on that side: with both null all pending queries are counted,
  // with only a browser given those of all its contexts.
  int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
    int n = 0;
    for (const auto& [id, q] : pending_) {
      if (browser && q.browserId != browser->GetIdentifier()) continue;
      if (context && q.contextId != ContextId(context)) continue;
      ++n;
    }
    return n;
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    // Creating functions and setting them on the global object needs an entered context; each
    // successful Enter must be paired with the Exit at the end.
    if (!context || !context->Enter()) return;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    // The attributes keep page script from replacing or deleting the function and hide it from
    // enumeration.
    global->SetValue(config_.js_query_function,
                     CefV8Value::CreateFunction(config_.js_query_function, handler_.get()),
                     static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                                 V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                                 V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    global->SetValue(config_.js_cancel_function,
                     CefV8Value::CreateFunction(config_.js_cancel_function, handler_.get()),
                     static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                                 V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                                 V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    context->Exit();
  }

  // Forgets the context's queries without running their callbacks, since the page they belong to
  // is going away. Erasing also drops the references each entry holds on the context and its
  // functions.
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    int contextId = ContextId(context);
    bool any = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.contextId == contextId) {
        it = pending_.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    // One message covers them all, with -1 in place of a request id: if requests 3 and 5 of
    // context 2 were pending, both are erased and a single (2, -1) is sent. With nothing pending
    // no message goes out.
    if (any && frame) {
      CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(CancelMessageName());
      m->GetArgumentList()->SetInt(0, contextId);
      m->GetArgumentList()->SetInt(1, -1);
      frame->SendProcessMessage(PID_BROWSER, m);
    }
    (void)browser;
  }

  // False means the message is not the router's and others may look at it. Once the name matches
  // the result is true, even when the answer is dropped.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (!message || message->GetName() != QueryMessageName()) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args->GetSize() < 4 || args->GetType(0) != VTYPE_INT || args->GetType(1) != VTYPE_INT ||
        args->GetType(2) != VTYPE_BOOL)
      return true;
    int requestId = args->GetInt(1);
    auto it = pending_.find(requestId);
    // An answer can arrive after its query was cancelled or its context released, so an unknown id
    // is normal and ignored. The context and browser must match too, not just the request id.
    if (it == pending_.end() || it->second.contextId != args->GetInt(0) ||
        (browser && it->second.browserId != browser->GetIdentifier()))
      return true;
    // Copied because the erase below invalidates the iterator, and because the callback can itself
    // start or cancel queries and so change the table while it runs.
    Query q = it->second;
    bool success = args->GetBool(2);
    // A persistent query stays open over any number of successes, but a failure ends it like any
    // other: two successes and a failure run onSuccess twice, onFailure once, and then the entry
    // is gone.
    if (!success || !q.persistent) pending_.erase(it);
    if (!q.context || !q.context->IsValid()) return true;
    CefV8ValueList callArgs;
    CefRefPtr<CefV8Value> fn;
    if (success) {
      fn = q.onSuccess;
      callArgs.push_back(CefV8Value::CreateString(args->GetString(3)));
    } else {
      fn = q.onFailure;
      callArgs.push_back(CefV8Value::CreateInt(args->GetInt(3)));
      callArgs.push_back(CefV8Value::CreateString(args->GetString(4)));
    }
    // Both callbacks are optional, so an answer without a matching function is simply consumed.
    if (fn && fn->IsFunction()) fn->ExecuteFunctionWithContext(q.context, nullptr, callArgs);
    return true;
  }

  // From the window functions.
  bool Call(const CefString& name, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
            CefString& exception) {
    // The calling context decides which frame and browser own the query. Below, false means not
    // handled, while true with the exception text set means the call was recognised but its
    // arguments were refused.
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context) return false;
    CefRefPtr<CefFrame> frame = context->GetFrame();
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    if (!frame || !browser) return false;
    if (name == config_.js_query_function) {
      if (arguments.size() != 1 || !arguments[0]->IsObject()) {
        exception = "Invalid arguments; expecting a single object";
        return true;
      }
      CefRefPtr<CefV8Value> arg = arguments[0];
      CefRefPtr<CefV8Value> request = arg->GetValue("request");
      if (!request || !request->IsString()) {
        exception = "Invalid arguments; object member 'request' is required and must have type string";
        return true;
      }
      CefRefPtr<CefV8Value> onSuccess = arg->GetValue("onSuccess");
      CefRefPtr<CefV8Value> onFailure = arg->GetValue("onFailure");
      CefRefPtr<CefV8Value> persistent = arg->GetValue("persistent");
      // An undefined member counts as absent, here and for the two members below. Null does not:
      // it is neither undefined nor a function, so it is refused.
      if (onSuccess && !onSuccess->IsUndefined() && !onSuccess->IsFunction()) {
        exception = "Invalid arguments; object member 'onSuccess' must have type function";
        return true;
      }
      if (onFailure && !onFailure->IsUndefined() && !onFailure->IsFunction()) {
        exception = "Invalid arguments; object member 'onFailure' must have type function";
        return true;
      }
      if (persistent && !persistent->IsUndefined() && !persistent->IsBool()) {
        exception = "Invalid arguments; object member 'persistent' must have type boolean";
        return true;
      }
      Query q;
      q.browserId = browser->GetIdentifier();
      q.contextId = ContextId(context);
      q.context = context;
      q.onSuccess = onSuccess && onSuccess->IsFunction() ? onSuccess : nullptr;
      q.onFailure = onFailure && onFailure->IsFunction() ? onFailure : nullptr;
      q.persistent = persistent && persistent->GetBoolValue();
      // Ids count up from 1, which keeps them apart from the -1 that stands for a whole context.
      int requestId = ++lastRequestId_;
      // Stored before the message is sent, so that an answer always finds its entry.
      pending_[requestId] = q;
      CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(QueryMessageName());
      CefRefPtr<CefListValue> a = m->GetArgumentList();
      a->SetInt(0, q.contextId);
      a->SetInt(1, requestId);
      a->SetString(2, request->GetStringValue());
      a->SetBool(3, q.persistent);
      frame->SendProcessMessage(PID_BROWSER, m);
      retval = CefV8Value::CreateInt(requestId);
      return true;
    }
    if (name == config_.js_cancel_function) {
      if (arguments.size() != 1 || !arguments[0]->IsInt()) {
        exception = "Invalid arguments; expecting a single integer";
        return true;
      }
      int requestId = arguments[0]->GetIntValue();
      auto it = pending_.find(requestId);
      // Script can cancel only queries of its own context. An id from another context is treated
      // like an unknown one: the call returns false and nothing is sent.
      bool found = it != pending_.end() && it->second.contextId == ContextId(context);
      if (found) {
        pending_.erase(it);
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(CancelMessageName());
        m->GetArgumentList()->SetInt(0, ContextId(context));
        m->GetArgumentList()->SetInt(1, requestId);
        frame->SendProcessMessage(PID_BROWSER, m);
      }
      retval = CefV8Value::CreateBool(found);
      return true;
    }
    return false;
  }

 private:
  // Holds counted references to the context and callbacks, so they stay alive until the entry is
  // erased, however long the answer takes.
  struct Query {
    int browserId = 0;
    int contextId = 0;
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> onSuccess, onFailure;
    bool persistent = false;
  };
  // Gives 0 for null or for a context of another implementation, so no type check is needed at the
  // call sites.
  static int ContextId(CefRefPtr<CefV8Context> context) {
    auto* sc = dynamic_cast<cefstandin::ScriptContext*>(context.get());
    return sc ? sc->id() : 0;
  }
  // Message names are derived from the function names: a function called cefQuery sends and
  // receives cefQueryMsg. The browser side has to be configured with the same names to be heard.
  CefString QueryMessageName() const { return config_.js_query_function.ToString() + "Msg"; }
  CefString CancelMessageName() const { return config_.js_cancel_function.ToString() + "Msg"; }

  CefMessageRouterConfig config_;
  CefRefPtr<RouterFunctionHandler> handler_;
  std::map<int, Query> pending_;
  int lastRequestId_ = 0;
  IMPLEMENT_REFCOUNTING(RouterRendererSide);
};

bool RouterFunctionHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                    CefRefPtr<CefV8Value>& retval, CefString& exception) {
  return router_ && router_->Call(name, arguments, retval, exception);
}

}  // namespace

// The two names must differ because Call picks the operation by name and tests for the query
// first; with equal names a cancel would be taken as a query, and both kinds of message would
// share one name. Callers must check for null.
CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
      config.js_query_function == config.js_cancel_function)
    return nullptr;
  return new RouterRendererSide(config);
}
