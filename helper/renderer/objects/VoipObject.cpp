#include "VoipObject.h"

#include <string>
#include <string_view>

#include "NativeHandlers.h"
#include "win/Module.h"

namespace quorvel::renderer {
namespace {

win::ModuleHandle VoipLibrary() {
  static bool attempted = false;
  static win::ModuleHandle library = nullptr;
  if (!attempted) {
    attempted = true;  // a failed load is not retried
    library = win::LoadLibraryBesideExecutable(win::SharedLibraryFileName("voip"));
  }
  return library;
}

std::string TextArg(const CefV8ValueList& arguments, size_t index) {
  const CefRefPtr<CefV8Value>& value = arguments[index];
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}
int32_t IntArg(const CefV8ValueList& arguments, size_t index) {
  const CefRefPtr<CefV8Value>& value = arguments[index];
  return value && value->IsInt() ? value->GetIntValue() : 0;
}
bool BoolArg(const CefV8ValueList& arguments, size_t index) {
  const CefRefPtr<CefV8Value>& value = arguments[index];
  return value && value->IsBool() && value->GetBoolValue();
}

// The method table: function name, property name, required argument count
// (kAny: not checked) and whether the count is a minimum.
constexpr int kAny = -1;
struct VoipMethod {
  const char* functionName;
  const char* property;
  int count;
  bool atLeast;
};
constexpr VoipMethod kMethods[] = {
    {"Release", "release", kAny, false},
    {"MessageLoop", "messageLoop", 1, false},
    {"RegisterCallback", "registerCallbackObj", kAny, false},
    {"RegisterUser", "registerUser", 4, false},
    {"MakeCall", "makeCall", 2, true},
    {"RejectCall", "rejectCall", 2, false},
    {"AcceptCall", "acceptCall", 3, false},
    {"Hangup", "hangup", 2, false},
    {"EnableVideo", "enableVideo", 1, false},
    {"DisableVideo", "disableVideo", 1, false},
    {"SetSpeakerVolume", "setSpeakerVolume", 1, false},
    {"SetMicVolume", "setMicVolume", 1, false},
    {"MuteSpeaker", "muteSpeaker", 1, false},
    {"MuteMic", "muteMic", 1, false},
    {"RefreshDevice", "refreshDevice", kAny, false},
    {"GetVideoInfo", "getVideoInfo", kAny, false},
    {"GetAudioInfo", "getAudioInfo", kAny, false},
    {"GetMicInfo", "getMicInfo", kAny, false},
    {"SetDefaultVideo", "setDefaultVideo", 1, false},
    {"SetDefaultAudio", "setDefaultAudio", 1, false},
    {"SetDefaultMic", "setDefaultMic", 1, false},
    {"AddRender", "addRender", 2, true},
    {"OnNRPResponse", "onNRPResponse", 2, true},
    {"OnReceiveSignalMsg", "onReceiveSignalMsg", 1, false},
    {"ObserveRemote", "observeRemote", kAny, false},
    {"CreateConfLeg", "createConfLeg", kAny, false},
    {"GetShareWndList", "getShareWndList", kAny, false},
    {"EnableShare", "enableShare", kAny, false},
    {"Base64", "base64", kAny, false},
    {"Unbase64", "unbase64", kAny, false},
};

bool IsInert(std::string_view name) {
  return name == "ObserveRemote" || name == "CreateConfLeg" || name == "GetShareWndList" || name == "EnableShare" ||
         name == "Base64" || name == "Unbase64";
}

CefRefPtr<CefV8Value> InfoText(const char* text) { return CefV8Value::CreateString(text ? text : ""); }

}  // namespace

VoipEngine::VoipEngine() {
  win::ModuleHandle library = VoipLibrary();
  if (!library) return;
  create_ = reinterpret_cast<CreateGxConferenceFn>(win::GetProcAddress(library, "CreateGxConference"));
  destroy_ = reinterpret_cast<DestroyGxConferenceFn>(win::GetProcAddress(library, "DestroyGxConference"));
  if (create_) engine_ = create_();
  if (engine_) {
    sink_ = new VoipEventSink();
    engine_->RegisterEventSink(sink_);
  }
}

VoipEngine::~VoipEngine() { ReleaseEngine(); }

void VoipEngine::ReleaseEngine() {
  if (!engine_ || !destroy_) return;
  destroy_(engine_);
  engine_ = nullptr;
  delete sink_;
  sink_ = nullptr;
}

CefRefPtr<VoipHandler> VoipHandler::GetInstance() { return GetHandlerInstance<VoipHandler>(); }

bool VoipHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                          CefRefPtr<CefV8Value>& retval, CefString& exception) {
  const std::string method = name.ToString();
  const VoipMethod* row = nullptr;
  for (const VoipMethod& candidate : kMethods) {
    if (method == candidate.functionName) row = &candidate;
  }
  if (!row || method == "RegisterCallback") return false;
  if (IsInert(method)) return true;

  CefRefPtr<CefBaseRefCounted> data = object ? object->GetUserData() : nullptr;
  CefRefPtr<VoipEngine> holder = dynamic_cast<VoipEngine*>(data.get());
  voip::IVoipEngine* engine = holder ? holder->engine() : nullptr;
  if (!engine) {
    exception = "Invalid Voip instance";
    return true;
  }
  const size_t count = arguments.size();
  if (row->count != kAny && (row->atLeast ? count < static_cast<size_t>(row->count)
                                          : count != static_cast<size_t>(row->count))) {
    exception = "Invalid args";
    return true;
  }
  const CefV8ValueList& a = arguments;
  if (method == "Release") {
    holder->ReleaseEngine();
  } else if (method == "MessageLoop") {
    if (!a[0] || !a[0]->IsObject()) {
      exception = "Invalid args";
      return true;
    }
    holder->sink()->DeliverEvents(CefV8Context::GetCurrentContext(), a[0]);
  } else if (method == "RegisterUser") {
    engine->RegisterUser(TextArg(a, 0).c_str(), TextArg(a, 1).c_str(), TextArg(a, 2).c_str(), TextArg(a, 3).c_str(),
                         nullptr);
  } else if (method == "MakeCall") {
    const std::string third = count == 3 ? TextArg(a, 2) : std::string();
    engine->MakeCall(TextArg(a, 0).c_str(), IntArg(a, 1), third.c_str(), "", "", "");
  } else if (method == "RejectCall") {
    engine->RejectCall(TextArg(a, 0).c_str(), IntArg(a, 1));
  } else if (method == "AcceptCall") {
    engine->AcceptCall(TextArg(a, 0).c_str(), BoolArg(a, 1), BoolArg(a, 2));
  } else if (method == "Hangup") {
    engine->Hangup(TextArg(a, 0).c_str(), IntArg(a, 1));
  } else if (method == "EnableVideo") {
    engine->EnableVideo(TextArg(a, 0).c_str());
  } else if (method == "DisableVideo") {
    engine->DisableVideo(TextArg(a, 0).c_str());
  } else if (method == "SetSpeakerVolume") {
    engine->SetSpeakerVolume(IntArg(a, 0));
  } else if (method == "SetMicVolume") {
    engine->SetMicVolume(IntArg(a, 0));
  } else if (method == "MuteSpeaker") {
    engine->MuteSpeaker(IntArg(a, 0) != 0);
  } else if (method == "MuteMic") {
    engine->MuteMic(IntArg(a, 0) != 0);
  } else if (method == "RefreshDevice") {
    engine->RefreshDevice();
  } else if (method == "GetVideoInfo") {
    retval = InfoText(engine->GetVideoInfo());
  } else if (method == "GetAudioInfo") {
    retval = InfoText(engine->GetAudioInfo());
  } else if (method == "GetMicInfo") {
    retval = InfoText(engine->GetMicInfo());
  } else if (method == "SetDefaultVideo") {
    engine->SetDefaultVideo(TextArg(a, 0).c_str());
  } else if (method == "SetDefaultAudio") {
    engine->SetDefaultAudio(TextArg(a, 0).c_str());
  } else if (method == "SetDefaultMic") {
    engine->SetDefaultMic(TextArg(a, 0).c_str());
  } else if (method == "AddRender") {
    if (BoolArg(a, 1)) {
      engine->AddLocalRender(0, 1, 1, 0);
    } else {
      engine->AddRemoteRender(TextArg(a, 0).c_str(), 0, 1, 1, 0);
    }
  } else if (method == "OnNRPResponse") {
    engine->OnNRPResponse(TextArg(a, 0).c_str(), IntArg(a, 1));
  } else if (method == "OnReceiveSignalMsg") {
    engine->OnReceiveSignalMsg(TextArg(a, 0).c_str(), 0);
  }
  return true;
}

CefRefPtr<CefV8Value> CreateVoipObject() {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  CefRefPtr<VoipHandler> handler = VoipHandler::GetInstance();
  for (const VoipMethod& method : kMethods) AddHandlerMethod(object, method.property, method.functionName, handler);
  object->SetUserData(new VoipEngine());
  return object;
}

}  // namespace quorvel::renderer
