/*
 * Runs the renderer runtime inside the calling process, with an in-memory sink where the
 * sub-process runner has a socket. Calls on the harness create browsers and frames, load page
 * scripts and deliver messages straight to the runtime, and whatever the pages send or log piles
 * up in the sink until a Take call moves it out. Public browser and frame handles are cast back to
 * the runtime's own types on the way in, with null for foreign ones. The scheme registrar's
 * duplicate check is defined here as well.
 */
#include "cef/Harness.h"

#include "Runtime.h"
#include "Script.h"

namespace cefstandin {

namespace {
// Keeps entries in the order they arrive. A sent message is held by reference, not cloned, so a
// later change to the same message object shows in the record.
class RecordingSink : public RuntimeSink {
 public:
  void OnSend(int browserId, int64_t frameId, CefRefPtr<CefProcessMessage> message) override {
    sent.push_back(SentMessage{browserId, frameId, message});
  }
  void OnConsole(int browserId, int64_t frameId, const std::string& level, const std::u16string& text) override {
    console.push_back(ConsoleLine{browserId, frameId, level, CefString(text).ToString()});
  }
  std::vector<SentMessage> sent;
  std::vector<ConsoleLine> console;
};

// The runtime of a harness owns its sink.
class HarnessRuntime : public Runtime {
 public:
  // The base class is built before sink_, so it receives the raw pointer first and ownership is
  // taken afterwards. The sink must therefore be complete before this constructor runs and cannot
  // be created by the member itself.
  HarnessRuntime(CefRefPtr<CefApp> app, RecordingSink* sink) : Runtime(app, "renderer", true, sink), sink_(sink) {}
  // Closing has to happen in this destructor: sink_ is destroyed before the base class, so
  // browsers closed from the base destructor would report to a sink that is already gone.
  ~HarnessRuntime() override { CloseAll(); }
  std::unique_ptr<RecordingSink> sink_;
};

// The unchecked cast relies on the RendererHarness constructor having put a HarnessRuntime into
// runtime_.
HarnessRuntime* H(const std::unique_ptr<Runtime>& r) { return static_cast<HarnessRuntime*>(r.get()); }

// A null handle, or one of another implementation, comes out as null, so callers need a single
// test for both.
CefRefPtr<FrameImpl> AsFrame(CefRefPtr<CefFrame> f) { return dynamic_cast<FrameImpl*>(f.get()); }
CefRefPtr<BrowserImpl> AsBrowser(CefRefPtr<CefBrowser> b) { return dynamic_cast<BrowserImpl*>(b.get()); }
}  // namespace

RendererHarness::RendererHarness(CefRefPtr<CefApp> app) {
  auto* sink = new RecordingSink();
  runtime_.reset(new HarnessRuntime(app, sink));
}

RendererHarness::~RendererHarness() { runtime_.reset(); }

CefRefPtr<CefBrowser> RendererHarness::CreateBrowser(const std::string& url, int browserId, int64_t mainFrameId) {
  // Zero or a negative number asks for a generated id, separately for each argument: browserId 0
  // with mainFrameId 7 takes the next browser id and keeps frame 7.
  if (browserId <= 0) browserId = runtime_->NextBrowserId();
  if (mainFrameId <= 0) mainFrameId = runtime_->NextFrameId();
  CefRefPtr<BrowserImpl> b = runtime_->CreateBrowser(browserId, mainFrameId, url);
  // An empty page still goes through LoadPage, so the browser passes through the same load step as
  // one with a script.
  if (b) runtime_->LoadPage(b->mainFrame(), std::string());
  return b.get();
}

CefRefPtr<CefBrowser> RendererHarness::CreateBrowserWithPage(const std::string& url, const std::string& pageScript) {
  int browserId = runtime_->NextBrowserId();
  CefRefPtr<BrowserImpl> b = runtime_->CreateBrowser(browserId, runtime_->NextFrameId(), url);
  if (b) runtime_->LoadPage(b->mainFrame(), pageScript);
  return b.get();
}

CefRefPtr<CefFrame> RendererHarness::CreateSubframe(CefRefPtr<CefBrowser> browser, const std::string& url,
                                                    const std::string& pageScript, const std::string& name) {
  CefRefPtr<FrameImpl> f = runtime_->CreateFrame(AsBrowser(browser), runtime_->NextFrameId(), url, name);
  if (f) runtime_->LoadPage(f, pageScript);
  return f.get();
}

void RendererHarness::LoadPage(CefRefPtr<CefFrame> frame, const std::string& pageScript) {
  if (auto f = AsFrame(frame)) runtime_->LoadPage(f, pageScript);
}

void RendererHarness::Reload(CefRefPtr<CefFrame> frame, const std::string& pageScript) {
  CefRefPtr<FrameImpl> f = AsFrame(frame);
  // A closed frame is left alone, as it must not be given a new context. For a live one the
  // context comes first and the script second, the same order the kReload command uses.
  if (!f || !f->IsValid()) return;
  runtime_->CreateContext(f);
  runtime_->LoadPage(f, pageScript);
}

void RendererHarness::CloseBrowser(CefRefPtr<CefBrowser> browser) { runtime_->CloseBrowser(AsBrowser(browser)); }

// An empty return with the text "no script context" means nothing was evaluated. The exception
// pointer may be null when the caller does not want the text.
std::string RendererHarness::EvalJson(CefRefPtr<CefFrame> frame, const std::string& code, std::string* exception) {
  CefRefPtr<FrameImpl> f = AsFrame(frame);
  CefRefPtr<ScriptContext> ctx = f ? f->context() : nullptr;
  if (!ctx || !ctx->IsValid()) {
    if (exception) *exception = "no script context";
    return std::string();
  }
  return ctx->EvalJson(code, exception);
}

bool RendererHarness::SendToRenderer(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message) {
  return runtime_->DeliverMessage(AsBrowser(browser), message);
}

std::vector<SentMessage> RendererHarness::TakeSentMessages() {
  std::vector<SentMessage> out;
  // Swapping with an empty vector hands each message out once: after two sends the first call
  // returns both and a second call returns none. The console lines below work the same way.
  out.swap(H(runtime_)->sink_->sent);
  return out;
}

std::vector<ConsoleLine> RendererHarness::TakeConsoleLines() {
  std::vector<ConsoleLine> out;
  out.swap(H(runtime_)->sink_->console);
  return out;
}

void RendererHarness::RunUntilIdle() { runtime_->RunUntilIdle(); }
void RendererHarness::AdvanceTime(int64_t ms) { runtime_->AdvanceTime(ms); }
int64_t RendererHarness::NowMs() const { return runtime_->NowMs(); }

std::vector<CefSchemeRegistrar::Scheme> RendererHarness::RegisteredSchemes() const { return runtime_->schemes(); }

CefRefPtr<CefRenderProcessHandler> RendererHarness::handler() const { return runtime_->handler(); }

}  // namespace cefstandin

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                                         bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                                         bool is_csp_bypassing) {
  // Returning false leaves the list untouched. If a name is added as secure and then again as
  // local, the second call fails and the scheme remains secure and not local.
  if (scheme_name.empty()) return false;
  for (const auto& s : schemes_)
    if (s.name == scheme_name) return false;
  schemes_.push_back(Scheme{scheme_name, is_standard, is_local, is_display_isolated, is_secure, is_cors_enabled,
                            is_csp_bypassing});
  return true;
}
