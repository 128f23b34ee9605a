// A small renderer built on the stand-in alone, to drive cef-host in tests:
// pages get send(name, ...args) which sends a process message, and the
// browser process may send "call" (0 function name, then arguments) to call
// a page function with those arguments.
#include <cstdio>

#include "cef/Cef.h"

namespace {

CefRefPtr<CefValue> ToValue(CefRefPtr<CefV8Value> v) {
  CefRefPtr<CefValue> out = CefValue::Create();
  if (v->IsBool()) out->SetBool(v->GetBoolValue());
  else if (v->IsInt()) out->SetInt(v->GetIntValue());
  else if (v->IsDouble()) out->SetDouble(v->GetDoubleValue());
  else if (v->IsString()) out->SetString(v->GetStringValue());
  return out;
}

CefRefPtr<CefV8Value> ToScript(CefRefPtr<CefValue> v) {
  switch (v->GetType()) {
    case VTYPE_BOOL: return CefV8Value::CreateBool(v->GetBool());
    case VTYPE_INT: return CefV8Value::CreateInt(v->GetInt());
    case VTYPE_DOUBLE: return CefV8Value::CreateDouble(v->GetDouble());
    case VTYPE_STRING: return CefV8Value::CreateString(v->GetString());
    default: return CefV8Value::CreateNull();
  }
}

class TestHandler : public CefRenderProcessHandler, public CefV8Handler {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override {
    context->GetGlobal()->SetValue("send", CefV8Value::CreateFunction("send", this), V8_PROPERTY_ATTRIBUTE_NONE);
    if (frame->IsMain()) context->GetGlobal()->SetValue("isMainFrame", CefV8Value::CreateBool(true),
                                                        V8_PROPERTY_ATTRIBUTE_NONE);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName() != "call") return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
    if (!context || !context->Enter()) return true;
    CefRefPtr<CefV8Value> fn = context->GetGlobal()->GetValue(args->GetString(0));
    CefV8ValueList callArgs;
    for (size_t i = 1; i < args->GetSize(); ++i) callArgs.push_back(ToScript(args->GetValue(i)));
    if (fn && fn->IsFunction()) fn->ExecuteFunction(nullptr, callArgs);
    context->Exit();
    return true;
  }
  bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>&, CefString& exception) override {
    if (arguments.empty() || !arguments[0]->IsString()) {
      exception = "send needs a message name";
      return true;
    }
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(arguments[0]->GetStringValue());
    for (size_t i = 1; i < arguments.size(); ++i) m->GetArgumentList()->SetValue(i - 1, ToValue(arguments[i]));
    CefV8Context::GetCurrentContext()->GetFrame()->SendProcessMessage(PID_BROWSER, m);
    return true;
  }
  IMPLEMENT_REFCOUNTING(TestHandler);
};

class TestApp : public CefApp {
 public:
  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override {
    registrar->AddCustomScheme("app", true, false, false);
  }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return handler_; }

 private:
  CefRefPtr<TestHandler> handler_ = new TestHandler();
  IMPLEMENT_REFCOUNTING(TestApp);
};

}  // namespace

int main(int argc, char** argv) {
  CefMainArgs args(argc, argv);
  int rc = CefExecuteProcess(args, new TestApp(), nullptr);
  return rc < 0 ? 3 : rc;
}
