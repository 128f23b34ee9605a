// Process messages from the browser process, as the renderer receives them:
// the input picks a message name and encodes its typed argument list. Each
// run first makes the page place a relayed call with a callback, so the
// input can answer it (a string "$id" stands for that call's identifier);
// the run ends by answering it itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RendererApp.h"
#include "cef/Harness.h"

namespace {

using quorvel::renderer::RendererApp;

const char* const kNames[] = {
    "dazad_callback_rpc_message",
    "dazad_callback_rpc_message2",
    "dazad_event_rpc_message",
    "dazad_register_callback_rpc_message",
    "reduce_windowset_rpc_message",
    "set_dump_prefix_rpc_message",
    "ClientRenderer.NetAction",
    "dazad_eval_rpc_message",
    "cefQueryMsg",
    "unknown_message",
};

// Scripts the eval message may carry: results that stress the value mapping.
const char* const kScripts[] = {
    "1+1",
    "undefined",
    "null",
    "({a: [1, 'x', null, 2.5]})",
    "var o = {}; o.o = o; o",
    "[[[[[]]]]]",
    "throw new Error('x')",
    "new Date(0)",
    "(function () {})",
    "'\\ud800'",
};

struct Reader {
  const uint8_t* p;
  size_t n;
  bool Empty() const { return n == 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::string Text() {
    size_t len = Byte() % 24;
    std::string s;
    while (len-- && n) s += static_cast<char>(Byte());
    return s;
  }
};

CefRefPtr<CefValue> ReadValue(Reader& r, const std::string& callId, int depth) {
  CefRefPtr<CefValue> v = CefValue::Create();
  switch (r.Byte() % 9) {
    case 0:
      v->SetNull();
      break;
    case 1:
      v->SetBool(r.Byte() & 1);
      break;
    case 2:
      v->SetInt(static_cast<int8_t>(r.Byte()) * 1000003);
      break;
    case 3:
      v->SetDouble(static_cast<int8_t>(r.Byte()) / 3.0);
      break;
    case 4: {
      std::string s = r.Text();
      v->SetString(s == "$id" ? callId : s);
      break;
    }
    case 5:
      v->SetString(callId);
      break;
    case 6: {
      std::string s = r.Text();
      v->SetBinary(CefBinaryValue::Create(s.data(), s.size()));
      break;
    }
    case 7: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      size_t count = depth < 6 ? r.Byte() % 5 : 0;
      for (size_t i = 0; i < count; ++i) list->SetValue(i, ReadValue(r, callId, depth + 1));
      v->SetList(list);
      break;
    }
    default: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      size_t count = depth < 6 ? r.Byte() % 5 : 0;
      for (size_t i = 0; i < count; ++i) dict->SetValue(r.Text(), ReadValue(r, callId, depth + 1));
      v->SetDictionary(dict);
      break;
    }
  }
  return v;
}

const char kPage[] =
    "quorvel.event.register(function () { window.events = (window.events || 0) + 1; });"
    "quorvel.channel.registerSendProc(function (t) { window.sent = t; });";

struct Renderer {
  Renderer() {
    app = new RendererApp();
    harness = std::make_unique<cefstandin::RendererHarness>(app);
    browser = harness->CreateBrowserWithPage("app://main/", kPage);
    harness->RunUntilIdle();
    harness->TakeSentMessages();
  }
  // What an input leaves waiting must not pile up: the call it was given
  // is answered (a second answer is ignored), and every so many inputs the
  // page is loaded afresh, which drops whatever else the inputs registered
  // (a reload costs far more than an input).
  void ResetPage(const std::string& callId) {
    if (!callId.empty()) {
      CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("dazad_callback_rpc_message");
      answer->GetArgumentList()->SetString(0, callId);
      answer->GetArgumentList()->SetBool(1, true);
      harness->SendToRenderer(browser, answer);
    }
    if (++inputs % 256 == 0) harness->Reload(browser->GetMainFrame(), kPage);
    harness->RunUntilIdle();
    harness->TakeSentMessages();
    harness->TakeConsoleLines();
  }
  unsigned inputs = 0;
  CefRefPtr<RendererApp> app;
  std::unique_ptr<cefstandin::RendererHarness> harness;
  CefRefPtr<CefBrowser> browser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Renderer* renderer = new Renderer();
  auto& h = *renderer->harness;
  h.EvalJson(renderer->browser->GetMainFrame(),
             "quorvel.my.getLocale(function (e, r) { window.last = [e, r, arguments.length]; }); 0");
  std::string callId;
  for (auto& sent : h.TakeSentMessages())
    if (sent.message->GetName() == "dazad_rpc_message")
      callId = sent.message->GetArgumentList()->GetString(0).ToString();

  Reader r{data, size};
  const uint8_t which = r.Byte();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kNames[which % std::size(kNames)]);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (message->GetName() == "dazad_eval_rpc_message" && (which & 0x80)) {
    args->SetString(0, "eval");
    args->SetString(1, kScripts[r.Byte() % std::size(kScripts)]);
  } else {
    size_t count = r.Byte() % 7;
    for (size_t i = 0; i < count && !r.Empty(); ++i) args->SetValue(i, ReadValue(r, callId, 0));
  }
  h.SendToRenderer(renderer->browser, message);
  h.RunUntilIdle();
  h.TakeSentMessages();
  h.TakeConsoleLines();
  renderer->ResetPage(callId);
  return 0;
}
