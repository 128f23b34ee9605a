/*
 * Turns a script call of one of the video functions into a call of the driver. CreateVideoObject
 * puts one property per kMethods row on a fresh object and gives them all the same handler. When
 * the page calls one, Execute finds the row by function name, tests the row's argument rule and
 * only then runs the row's function, which converts the arguments and stores a result if it has
 * one. The code keeps no state between calls; what lasts lives in the ConfCallback and
 * SarvoSupportImpl singletons.
 */
#include "VideoHandler.h"

#include <sstream>
#include <string>

#include "ConfCallback.h"
#include "NativeHandlers.h"
#include "SarvoSupportImpl.h"

namespace quorvel::videoaddon {
namespace {

using Args = CefV8ValueList;

// Holds references only, so it is valid just while the Execute call that built it runs and must
// not be stored. A row that leaves retval alone makes the script see undefined.
struct Call {
  const Args& args;
  CefRefPtr<CefV8Value>& retval;
  SarvoSupport& driver;
};

// An empty reference reads as empty text, and as 0 or false in the two helpers below. The index
// itself is not checked, so a caller has to know the argument count first, from the row's rule or
// from size().
std::string Text(const Args& a, size_t i) { return a[i] ? a[i]->GetStringValue().ToString() : std::string(); }
int32_t Int(const Args& a, size_t i) { return a[i] ? a[i]->GetIntValue() : 0; }
bool Bool(const Args& a, size_t i) { return a[i] && a[i]->GetBoolValue(); }

// A source id as pages pass it: decimal text, leading white space skipped,
// read up to the first non-digit; anything unreadable is 0.
uint32_t SourceIdArg(const Args& a, size_t i) {
  std::istringstream in(Text(a, i));
  uint32_t id = 0;
  // A number above 4294967295 also fails the read. The stream then leaves the largest value in id,
  // which is why the failure returns a plain 0 and not id.
  if (!(in >> id)) return 0;
  return id;
}

void SetBool(Call& c, bool v) { c.retval = CefV8Value::CreateBool(v); }
void SetInt(Call& c, int32_t v) { c.retval = CefV8Value::CreateInt(v); }
void SetText(Call& c, const std::string& v) { c.retval = CefV8Value::CreateString(v); }

enum class Rule { None, Exactly, AtLeast, OneObject };

// One row per page function: the page sees key, while functionName is what comes back to Execute.
// count matters for Exactly and AtLeast only. run is a plain function pointer, so the row lambdas
// cannot capture anything and get all they need through Call.
struct Method {
  const char* key;
  const char* functionName;
  Rule rule;
  size_t count;
  void (*run)(Call&);
};

// In the object's key order; the handler compares in the order of
// kDispatchOrder below.
const Method kMethods[] = {
    {"sarvoLoop", "SarvoMessageLoop", Rule::OneObject, 1,
     [](Call& c) {
       // Relies on being inside a script call, as that is when there is a current context to hand
       // on. The rule has already proved that argument 0 is an object.
       ConfCallback::Instance().CallJSFunc(CefV8Context::GetCurrentContext(), c.args[0], true);
     }},
    {"sarvoInit", "SarvoInit", Rule::None, 0,
     [](Call& c) {
       // The callback status goes up before the driver starts; sarvoDestroy mirrors this by taking
       // it down before the driver stops.
       ConfCallback::Instance().resetStatus(true);
       SetBool(c, c.driver.Init(c.args.empty() ? std::string() : Text(c.args, 0)));
     }},
    {"sarvoGetConfig", "SarvoGetConfig", Rule::None, 0, [](Call& c) { SetText(c, c.driver.GetConfig()); }},
    {"sarvoGetInternalStatus", "SarvoGetInternalStatus", Rule::None, 0,
     [](Call& c) { SetInt(c, c.driver.GetInternalStatus()); }},
    {"sarvoSetDevice", "SarvoSetDevice", Rule::Exactly, 3,
     [](Call& c) { SetBool(c, c.driver.SetDevice(Int(c.args, 0), Int(c.args, 1), Int(c.args, 2))); }},
    {"sarvoSetSpeaker", "SarvoSetSpeaker", Rule::Exactly, 1,
     [](Call& c) { SetBool(c, c.driver.SetSpeaker(Int(c.args, 0))); }},
    {"sarvoSetMic", "SarvoSetMic", Rule::Exactly, 1, [](Call& c) { SetBool(c, c.driver.SetMic(Int(c.args, 0))); }},
    {"sarvoSetCamera", "SarvoSetCamera", Rule::Exactly, 1,
     [](Call& c) { SetBool(c, c.driver.SetCamera(Int(c.args, 0))); }},
    {"sarvoJoinConf", "SarvoJoinConf", Rule::AtLeast, 4,
     [](Call& c) {
       // The rule asks for four arguments, so the fifth and sixth need their own size tests: four
       // give flags 0 and an empty extra, five give the flags alone.
       const int32_t flags = c.args.size() > 4 ? Int(c.args, 4) : 0;
       const std::string extra = c.args.size() > 5 ? Text(c.args, 5) : std::string();
       SetBool(c, c.driver.Join(Text(c.args, 0), Text(c.args, 1), Text(c.args, 2), Text(c.args, 3), flags, extra));
     }},
    {"sarvoMuteMic", "SarvoMuteMic", Rule::Exactly, 1, [](Call& c) { c.driver.MuteMic(Bool(c.args, 0)); }},
    {"sarvoMuteSpeaker", "SarvoMuteSpeaker", Rule::Exactly, 1,
     [](Call& c) { c.driver.MuteSpeaker(Bool(c.args, 0)); }},
    {"sarvoMuteCamera", "SarvoMuteCamera", Rule::Exactly, 1,
     [](Call& c) {
       const bool mute = Bool(c.args, 0);
       // The preview is switched before the mute, with the opposite value: mute true gives
       // EnablePreview(false), then MuteCamera(true).
       c.driver.EnablePreview(!mute);
       c.driver.MuteCamera(mute);
     }},
    {"sarvoEnumWindows", "SarvoEnumWindows", Rule::None, 0, [](Call& c) { SetText(c, c.driver.EnumWindows()); }},
    {"sarvoEnableWindowShare", "SarvoEnableWindowShare", Rule::AtLeast, 1,
     [](Call& c) {
       c.driver.EnableWindowShare(Bool(c.args, 0), c.args.size() > 1 ? Text(c.args, 1) : std::string());
     }},
    {"sarvoEnablePreview", "SarvoEnablePreview", Rule::AtLeast, 1,
     [](Call& c) { c.driver.EnablePreview(Bool(c.args, 0)); }},
    {"sarvoGetInVolume", "SarvoGetInVolume", Rule::None, 0, [](Call& c) { SetInt(c, c.driver.GetVolume("in")); }},
    {"sarvoSetInVolume", "SarvoSetInVolume", Rule::AtLeast, 1,
     [](Call& c) { c.driver.SetVolume("in", Int(c.args, 0)); }},
    {"sarvoGetOutVolume", "SarvoGetOutVolume", Rule::None, 0,
     [](Call& c) { SetInt(c, c.driver.GetVolume("out")); }},
    {"sarvoSetOutVolume", "SarvoSetOutVolume", Rule::AtLeast, 1,
     [](Call& c) { c.driver.SetVolume("out", Int(c.args, 0)); }},
    {"sarvoGetCurrentUser", "SarvoGetCurrentUser", Rule::None, 0,
     [](Call& c) { SetText(c, c.driver.GetCurrentUser()); }},
    {"sarvoGetParticipants", "SarvoGetParticipants", Rule::None, 0,
     [](Call& c) { SetText(c, c.driver.GetParticipants()); }},
    {"sarvoRestartVideoFrame", "SarvoRestartVideoFrame", Rule::AtLeast, 3,
     [](Call& c) { c.driver.RestartVideoFrame(SourceIdArg(c.args, 0), Int(c.args, 1), Int(c.args, 2)); }},
    {"sarvoStartVideoFrame", "SarvoStartVideoFrame", Rule::AtLeast, 3,
     [](Call& c) { c.driver.ScaleVideoFrame(SourceIdArg(c.args, 0), Int(c.args, 1), Int(c.args, 2)); }},
    {"sarvoStopVideoFrame", "SarvoStopVideoFrame", Rule::AtLeast, 1,
     [](Call& c) { c.driver.StopVideoFrame(SourceIdArg(c.args, 0)); }},
    {"sarvoLeaveConf", "SarvoLeaveConf", Rule::None, 0, [](Call& c) { c.driver.LeaveConf(); }},
    {"sarvoDestroy", "SarvoDestroy", Rule::None, 0,
     [](Call& c) {
       int32_t timeout = 1000;
       // Only a positive integer replaces the default. 0, -5, 2.5, the text '500' and a missing
       // argument all leave 1000.
       if (!c.args.empty() && c.args[0] && c.args[0]->IsInt() && c.args[0]->GetIntValue() > 0) {
         timeout = c.args[0]->GetIntValue();
       }
       ConfCallback::Instance().resetStatus(false);
       c.driver.Destroy(timeout);
     }},
};

// The handler's order of comparison, as indexes into kMethods.
const int kDispatchOrder[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 3, 2, 4, 5, 6, 7, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// Must hold before run is called, since the row functions index their arguments without looking
// again. With sarvoSetDevice two or four arguments fail; with sarvoEnableWindowShare one, two or
// more pass.
bool RuleHolds(const Method& m, const Args& args) {
  switch (m.rule) {
    case Rule::None:
      return true;
    case Rule::Exactly:
      return args.size() == m.count;
    case Rule::AtLeast:
      return args.size() >= m.count;
    case Rule::OneObject:
      // The size test comes first so that args[0] exists when it is read.
      return args.size() == 1 && args[0] && args[0]->IsObject();
  }
  return false;
}

}  // namespace

bool VideoHandler::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                           CefRefPtr<CefV8Value>& retval, CefString& exception) {
  const std::u16string& wanted = name.str();
  // The numbers are positions in kMethods, so a row inserted in the middle shifts them. A row
  // whose index is not listed would still appear on the object, but its calls would fall through
  // to the false at the end.
  for (int index : kDispatchOrder) {
    const Method& method = kMethods[index];
    if (wanted != CefString(method.functionName).str()) continue;
    if (!RuleHolds(method, arguments)) {
      exception = "Invalid arguments";
      // True means the call was handled: CEF then throws the exception text in the script, and the
      // driver has not been touched.
      return true;
    }
    Call call{arguments, retval, SarvoSupportImpl::GetInstance()};
    method.run(call);
    return true;
  }
  return false;
}

CefRefPtr<CefV8Value> CreateVideoObject() {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  CefRefPtr<VideoHandler> handler = renderer::GetHandlerInstance<VideoHandler>();
  for (const Method& method : kMethods) {
    renderer::AddHandlerMethod(object, method.key, method.functionName, handler);
  }
  return object;
}

}  // namespace quorvel::videoaddon
