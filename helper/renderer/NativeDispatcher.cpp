#include "NativeDispatcher.h"

#include <string_view>

#include "BridgeV8Handler.h"
#include "ClipboardObject.h"
#include "NativeObjects.h"
#include "NetRelay.h"
#include "CallbackRegistry.h"
#include "FrameKey.h"
#include "NativeFunctions.h"
#include "VideoHandler.h"

namespace quorvel::renderer {
namespace {

struct NativeCall {
  const std::string& frameKey;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> object;
  const CefV8ValueList& arguments;
  CefRefPtr<CefV8Value>& retval;
  CefString& exception;
};

bool OneFunctionArgument(const NativeCall& call) {
  return call.arguments.size() == 1 && call.arguments[0] && call.arguments[0]->IsFunction();
}

void RegisterEvent(NativeCall& call) {
  const bool ok = OneFunctionArgument(call);
  if (ok) RegisterFrameEventHandler(call.frameKey, new ScriptFunctionRef(call.arguments[0]));
  call.retval = CefV8Value::CreateBool(ok);
}

void RegisterChannelProc(NativeCall& call, const char* procName) {
  const bool ok = OneFunctionArgument(call);
  if (ok) RegisterFrameChannelProc(call.frameKey, procName, new ScriptFunctionRef(call.arguments[0]));
  call.retval = CefV8Value::CreateBool(ok);
}

void SetOptionalString(NativeCall& call, const std::optional<std::string>& text) {
  if (text) call.retval = CefV8Value::CreateString(*text);
}

using NativeHandler = void (*)(NativeCall&);

struct NativeRow {
  std::string_view fullName;
  NativeHandler handler;
};

// In the order of comparison. The native objects (clipboard, video, video
// log, MAC address, VoIP, event emitter) and the network relay add their rows
// here as they arrive; until then their names find no handler, which the
// page sees as undefined with nothing relayed.
const NativeRow kNativeRows[] = {
    {"quorvel.event.register", RegisterEvent},
    {"quorvel.channel.registerSendProc", [](NativeCall& c) { RegisterChannelProc(c, "send"); }},
    {"quorvel.channel.registerSubscribeProc", [](NativeCall& c) { RegisterChannelProc(c, "subscribe"); }},
    {"quorvel.util.crashRender", [](NativeCall&) { CrashRenderer(); }},
    {"quorvel.util.appDataDir", [](NativeCall& c) { c.retval = CefV8Value::CreateString(AppDataRootDir()); }},
    {"quorvel.util.tempDir", [](NativeCall& c) { c.retval = CefV8Value::CreateString(TempDir()); }},
    {"quorvel.util.homeDir", [](NativeCall& c) { SetOptionalString(c, HomeDir()); }},
    {"quorvel.util.downloadDir", [](NativeCall& c) { SetOptionalString(c, DownloadDir()); }},
    {"quorvel.fs.mkdirp",
     [](NativeCall& c) {
       const bool ok = c.arguments.size() == 1 && c.arguments[0] &&
                       MakeDirectoryChain(c.arguments[0]->GetStringValue().ToString());
       c.retval = CefV8Value::CreateBool(ok);
     }},
    {"quorvel.clip.create", [](NativeCall& c) { c.retval = CreateClipboardObject(); }},
    {"quorvel.video.getvideo", [](NativeCall& c) { c.retval = videoaddon::CreateVideoObject(); }},
    {"quorvel.video.getlog", [](NativeCall& c) { c.retval = CreateVideoLogObject(); }},
    {"quorvel.video.getmacaddr", [](NativeCall& c) { c.retval = CreateMacAddressObject(); }},
    {"quorvel.voip.getvoip", [](NativeCall& c) { c.retval = CreateVoipObject(); }},
    {"quorvel.video.buffertest",
     [](NativeCall& c) {
       static const char16_t kUnits[] = {0x0058, 0x8934, 0xA7E5, 0};
       c.retval = CefV8Value::CreateString(CefString(std::u16string(kUnits)));
     }},
    {"quorvel.event.eventemit", [](NativeCall& c) { c.retval = CreateEventEmitterObject(); }},
    {"quorvel.app.getenv", [](NativeCall& c) { c.retval = CefV8Value::CreateString(ChannelName()); }},
    {"quorvel.app.getVersion",
     [](NativeCall& c) { c.retval = CefV8Value::CreateString(InstalledVersion()); }},
    {"quorvel.app.getBrowserId",
     [](NativeCall& c) {
       CefRefPtr<CefBrowser> browser = c.context ? c.context->GetBrowser() : nullptr;
       c.retval = CefV8Value::CreateInt(browser ? browser->GetIdentifier() : 0);
     }},
    {"quorvel.net.setproxy", [](NativeCall& c) { NetApi::SetProxy(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.rpc", [](NativeCall& c) { NetApi::Rpc(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.downloadfile", [](NativeCall& c) { NetApi::DownloadFile(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.upload", [](NativeCall& c) { NetApi::Upload(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.uploadfile", [](NativeCall& c) { NetApi::UploadFile(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.onpush", [](NativeCall& c) { NetApi::OnPush(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.onstatus", [](NativeCall& c) { NetApi::OnStatus(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.reset", [](NativeCall& c) { NetApi::Reset(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.onsyncmsg", [](NativeCall& c) { NetApi::OnSyncMsg(c.object, c.arguments, c.retval, c.exception); }},
    {"quorvel.net.ontwolong2", [](NativeCall& c) { NetApi::OnTwoLong2(c.object, c.arguments, c.retval, c.exception); }},
};

}  // namespace

bool NativeDispatcher::DispatchNativeFunction(const std::string& identifier, const std::string& fullName,
                                              const std::string& /*name*/, CefRefPtr<CefV8Value> object,
                                              const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                              CefString& exception) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  const std::string frameKey = MakeFrameKey(context ? context->GetBrowser() : nullptr);
  bool handled = false;
  for (const NativeRow& row : kNativeRows) {
    if (row.fullName != fullName) continue;
    NativeCall call{frameKey, context, object, arguments, retval, exception};
    row.handler(call);
    handled = true;
    break;
  }
  // A native function never answers through the waiting callback.
  ForgetPendingCallback(identifier);
  return handled;
}

}  // namespace quorvel::renderer
