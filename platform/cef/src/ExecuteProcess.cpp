// The sub-process runner: connects to cef-host and runs the renderer loop.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Runtime.h"
#include "Script.h"
#include "Utf.h"
#include "Wire.h"
#include "cef/App.h"

namespace cefstandin {
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> commandLine);

// The switch by which cef-host passes its socket path.
const char kIpcSwitch[] = "cef-standin-ipc";

namespace {

// Returns a connected descriptor that the caller must close, or -1 on any failure; the socket is
// closed here when connect() fails, so nothing leaks on that path.
int Connect(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for its terminating zero, which the copy below includes. With the
  // 108-byte sun_path of Linux, 107 characters still fit and 108 are refused rather than cut short
  // to name a different socket.
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Turns what the runtime reports into wire frames on the socket. It borrows the descriptor:
// CefExecuteProcess opens and closes it, so a link must not be used after that close.
class HostLink : public RuntimeSink {
 public:
  explicit HostLink(int fd) : fd_(fd) {}

  void Write(const wire::Writer& w) {
    // A failed write may have left part of a frame on the stream, after which the reader could no
    // longer find frame borders. The flag therefore stays set and later frames are dropped
    // silently; the read side of the loop is what ends the process.
    if (!broken_ && !wire::WriteAll(fd_, w.Frame())) broken_ = true;
  }

  // The order of the writes is the layout of the frame, here browser, frame, name, arguments. The
  // wire carries no field names, so a change of order must be made on the host side too.
  void OnSend(int browserId, int64_t frameId, CefRefPtr<CefProcessMessage> message) override {
    wire::Writer w(wire::kSent);
    w.I32(browserId);
    w.I64(frameId);
    w.Str(message->GetName());
    w.List(message->GetArgumentList());
    Write(w);
  }
  void OnConsole(int browserId, int64_t frameId, const std::string& level, const std::u16string& text) override {
    wire::Writer w(wire::kConsole);
    w.I32(browserId);
    w.I64(frameId);
    w.Str(CefString(level));
    w.Str(CefString(text));
    Write(w);
  }
  void OnLoaded(int browserId, int64_t frameId) override {
    wire::Writer w(wire::kLoaded);
    w.I32(browserId);
    w.I64(frameId);
    Write(w);
  }

  // RunRenderer sends this before it enters its loop, so the host learns the schemes and whether a
  // render handler exists before it sees any other frame from this process.
  void Hello(const std::string& type, bool hasHandler, const std::vector<CefSchemeRegistrar::Scheme>& schemes) {
    wire::Writer w(wire::kHello);
    w.Str(CefString(type));
    w.U8(hasHandler ? 1 : 0);
    // The count goes ahead of the entries because the reader has no other way to tell where the
    // list ends.
    w.U32(static_cast<uint32_t>(schemes.size()));
    for (const auto& s : schemes) {
      w.Str(s.name);
      // Six booleans are packed into one byte: a scheme that is standard and secure only is sent
      // as kStandard | kSecure. A further flag has to fit in the same eight bits or the cast drops
      // it.
      w.U8(static_cast<uint8_t>((s.is_standard ? wire::kStandard : 0) | (s.is_local ? wire::kLocal : 0) |
                                (s.is_display_isolated ? wire::kDisplayIsolated : 0) |
                                (s.is_secure ? wire::kSecure : 0) | (s.is_cors_enabled ? wire::kCorsEnabled : 0) |
                                (s.is_csp_bypassing ? wire::kCspBypassing : 0)));
    }
    Write(w);
  }

  bool broken() const { return broken_; }

 private:
  int fd_;
  bool broken_ = false;
};

// Frame id 0 stands for the main frame, so the host can address it without knowing its id. An
// unknown browser gives null, which callers treat as "nothing to do" and not as a malformed
// command.
CefRefPtr<FrameImpl> FrameOf(Runtime& rt, int browserId, int64_t frameId) {
  CefRefPtr<BrowserImpl> b = rt.FindBrowser(browserId);
  if (!b) return nullptr;
  return frameId == 0 ? b->mainFrame() : b->FindFrame(frameId);
}

// Applies one command from the host; false on a malformed payload.
bool Apply(Runtime& rt, HostLink& link, const std::string& payload) {
  wire::Reader r(payload);
  uint8_t cmd;
  if (!r.U8(cmd)) return false;
  switch (cmd) {
    case wire::kCreateBrowser: {
      int32_t id;
      int64_t frameId;
      CefString url, script;
      if (!r.I32(id) || !r.I64(frameId) || !r.Str(url) || !r.Str(script) || !r.AtEnd()) return false;
      CefRefPtr<BrowserImpl> b = rt.CreateBrowser(id, frameId, url.ToString());
      if (b) rt.LoadPage(b->mainFrame(), script.ToString());
      return true;
    }
    case wire::kCreateFrame: {
      int32_t id;
      int64_t frameId;
      CefString url, name, script;
      if (!r.I32(id) || !r.I64(frameId) || !r.Str(url) || !r.Str(name) || !r.Str(script) || !r.AtEnd()) return false;
      CefRefPtr<FrameImpl> f = rt.CreateFrame(rt.FindBrowser(id), frameId, url.ToString(), name.ToString());
      if (f) rt.LoadPage(f, script.ToString());
      return true;
    }
    case wire::kMessage: {
      int32_t id;
      CefString name;
      CefRefPtr<CefListValue> args;
      // The id and name are read apart from the arguments because the kDelivered reply below needs
      // both even when the arguments cannot be read.
      if (!r.I32(id) || !r.Str(name)) return false;
      bool handled = false;
      if (!r.List(args) || !r.AtEnd()) {
        // The frame around the arguments was whole, so the link is still in
        // step: this one message is dropped (answered as not handled) and
        // the commands after it go on.
        std::fprintf(stderr, "cef-standin: dropped an unreadable message from the browser process\n");
      } else {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
        for (size_t i = 0; i < args->GetSize(); ++i) m->GetArgumentList()->SetValue(i, args->GetValue(i));
        handled = rt.DeliverMessage(rt.FindBrowser(id), m);
      }
      wire::Writer w(wire::kDelivered);
      w.I32(id);
      w.Str(name);
      w.U8(handled ? 1 : 0);
      link.Write(w);
      return true;
    }
    case wire::kEval: {
      int32_t id, request;
      int64_t frameId;
      CefString code;
      if (!r.I32(id) || !r.I64(frameId) || !r.I32(request) || !r.Str(code) || !r.AtEnd()) return false;
      CefRefPtr<FrameImpl> f = FrameOf(rt, id, frameId);
      CefRefPtr<CefV8Context> ctx = f ? f->GetV8Context() : nullptr;
      CefRefPtr<CefV8Value> result;
      CefRefPtr<CefV8Exception> exception;
      // A missing frame or context leaves ok false with no exception object, which is how the
      // reply comes to carry the "no script context" text.
      bool ok = ctx && ctx->Eval(code, "eval", 1, result, exception);
      // Build the result value by the script-to-message rule.
      wire::Writer out(wire::kEvalResult);
      out.I32(request);
      if (ok) {
        std::function<CefRefPtr<CefValue>(CefRefPtr<CefV8Value>, int)> conv;
        conv = [&](CefRefPtr<CefV8Value> v, int depth) -> CefRefPtr<CefValue> {
          CefRefPtr<CefValue> o = CefValue::Create();
          // Besides null and undefined, anything nested too deep ends as an unset value. The
          // result itself is depth 0, so depths 0 to 32 are converted and depth 33 is cut; for an
          // object that refers to itself this is what stops the recursion.
          if (!v || !v->IsValid() || depth > 32 || v->IsNull() || v->IsUndefined()) return o;
          if (v->IsBool()) o->SetBool(v->GetBoolValue());
          else if (v->IsInt()) o->SetInt(v->GetIntValue());
          else if (v->IsDouble()) o->SetDouble(v->GetDoubleValue());
          else if (v->IsString()) o->SetString(v->GetStringValue());
          else if (v->IsArray()) {
            CefRefPtr<CefListValue> l = CefListValue::Create();
            int n = v->GetArrayLength();
            for (int i = 0; i < n; ++i) l->SetValue(static_cast<size_t>(i), conv(v->GetValue(i), depth + 1));
            o->SetList(l);
          } else if (v->IsObject()) {
            CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
            std::vector<CefString> keys;
            v->GetKeys(keys);
            for (const auto& k : keys) d->SetValue(k, conv(v->GetValue(k), depth + 1));
            o->SetDictionary(d);
          }
          return o;
        };
        // Reading elements and keys goes back into the script engine, so the context is entered
        // for the whole conversion and left again before the reply is written.
        ctx->Enter();
        CefRefPtr<CefValue> value = conv(result, 0);
        ctx->Exit();
        out.U8(1);
        out.Value(value);
        out.Str(CefString());
      } else {
        // Both branches write flag, value and text in the same order, so the reader can parse the
        // reply without branching on the flag.
        out.U8(0);
        out.Value(nullptr);
        out.Str(exception ? exception->GetMessage() : CefString("no script context"));
      }
      link.Write(out);
      return true;
    }
    case wire::kReload: {
      int32_t id;
      int64_t frameId;
      CefString script;
      if (!r.I32(id) || !r.I64(frameId) || !r.Str(script) || !r.AtEnd()) return false;
      CefRefPtr<FrameImpl> f = FrameOf(rt, id, frameId);
      if (f) {
        // The new context has to exist before the page is loaded, since the script is meant to run
        // in it and not in the globals of the previous page.
        rt.CreateContext(f);
        rt.LoadPage(f, script.ToString());
      }
      return true;
    }
    case wire::kCloseBrowser: {
      int32_t id;
      if (!r.I32(id) || !r.AtEnd()) return false;
      rt.CloseBrowser(rt.FindBrowser(id));
      return true;
    }
    case wire::kQuit:
      rt.Quit();
      return true;
    default:
      return false;
  }
}

// Serves one host connection until the runtime is told to quit. The link is declared before the
// runtime, so it is destroyed after it and the sink pointer stays valid for the runtime's whole
// life.
int RunRenderer(CefRefPtr<CefApp> app, int fd) {
  HostLink link(fd);
  Runtime rt(app, "renderer", false, &link);
  link.Hello("renderer", rt.handler() != nullptr, rt.schemes());
  wire::FrameBuffer buffer;
  rt.Run(fd, [&] {
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    // An interrupted or empty read is not the end of the stream; the callback just waits for the
    // next wake-up.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      // The browser process went away: end as the renderer would.
      rt.Quit();
      return;
    }
    // Reads do not line up with frames: a frame of 70000 bytes needs at least two reads of up to
    // 65536, while one read may bring several small frames. Bytes are collected first and then
    // each complete frame is applied, with the remainder kept for the next call.
    buffer.Append(chunk, static_cast<size_t>(n));
    std::string payload;
    bool bad = false;
    while (buffer.Next(payload, bad)) {
      if (!Apply(rt, link, payload)) {
        std::fprintf(stderr, "cef-standin: malformed command from the browser process\n");
        rt.Quit();
        return;
      }
    }
    // Checked after the loop, so complete frames that came ahead of the oversized one have already
    // been applied.
    if (bad) {
      std::fprintf(stderr, "cef-standin: oversized frame from the browser process\n");
      rt.Quit();
    }
  });
  rt.CloseAll();
  return 0;
}

}  // namespace
}  // namespace cefstandin

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(args.argc, args.argv);
  cefstandin::SetGlobalCommandLine(cl);
  // Without a type switch this is the browser process, and -1 tells the caller to carry on with
  // its own start-up; the values 0 and 1 below are exit codes for a finished sub-process.
  if (!cl->HasSwitch("type")) return -1;
  std::string type = cl->GetSwitchValue("type").ToString();
  std::string ipc = cl->GetSwitchValue(cefstandin::kIpcSwitch).ToString();
  // A missing switch and a failed connection both give -1. That is fatal for a renderer, while the
  // other kinds merely skip their report.
  int fd = ipc.empty() ? -1 : cefstandin::Connect(ipc);
  if (type == "renderer") {
    if (fd < 0) {
      std::fprintf(stderr, "cef-standin: renderer needs --%s=SOCKET from the browser process\n",
                   cefstandin::kIpcSwitch);
      return 1;
    }
    int rc = cefstandin::RunRenderer(application, fd);
    close(fd);
    return rc;
  }
  // Other sub-process kinds have no work in this layer: register the
  // schemes as every process does, report, and end.
  {
    // No sink is passed because this runtime loads no page; it exists to collect the registered
    // schemes for the greeting.
    cefstandin::Runtime rt(application, type, false, nullptr);
    if (fd >= 0) {
      cefstandin::HostLink link(fd);
      link.Hello(type, application && application->GetRenderProcessHandler() != nullptr, rt.schemes());
    }
  }
  if (fd >= 0) close(fd);
  return 0;
}
