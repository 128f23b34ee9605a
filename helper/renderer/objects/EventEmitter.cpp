#include "EventEmitter.h"

#include <algorithm>

#include "NativeHandlers.h"

namespace quorvel::renderer {
namespace {

constexpr char kBadParameters[] = "Invalid function parameters";

bool IsString(const CefV8ValueList& arguments, size_t index) {
  return index < arguments.size() && arguments[index] && arguments[index]->IsString();
}
bool IsFunction(const CefV8ValueList& arguments, size_t index) {
  return index < arguments.size() && arguments[index] && arguments[index]->IsFunction();
}
bool NameAndFunction(const CefV8ValueList& arguments) {
  return arguments.size() == 2 && IsString(arguments, 0) && IsFunction(arguments, 1);
}

std::u16string EventName(const CefRefPtr<CefV8Value>& value) { return value->GetStringValue().ToString16(); }

auto SameFunction(const CefRefPtr<CefV8Value>& function) {
  return [function](const EmitterListener& listener) { return listener.function->IsSame(function); };
}

void AddListener(EventEmitState& state, const CefV8ValueList& arguments, bool once) {
  std::vector<EmitterListener>& list = state.listeners[EventName(arguments[0])];
  if (std::any_of(list.begin(), list.end(), SameFunction(arguments[1]))) return;
  list.push_back(EmitterListener{CefV8Context::GetCurrentContext(), arguments[1], once});
}

void RemoveListener(EventEmitState& state, const CefV8ValueList& arguments) {
  auto event = state.listeners.find(EventName(arguments[0]));
  if (event == state.listeners.end()) return;
  std::vector<EmitterListener>& list = event->second;
  auto found = std::find_if(list.begin(), list.end(), SameFunction(arguments[1]));
  if (found == list.end()) return;
  list.erase(found);
  if (list.empty()) state.listeners.erase(event);
}

void RemoveAllListeners(EventEmitState& state, const CefV8ValueList& arguments) {
  if (arguments.empty()) {
    state.listeners.clear();
    return;
  }
  for (const CefRefPtr<CefV8Value>& argument : arguments) {
    const std::u16string name =
        argument && argument->IsString() ? EventName(argument) : std::u16string();
    if (!name.empty()) state.listeners.erase(name);
  }
}

CefRefPtr<CefV8Value> Listeners(EventEmitState& state, const CefV8ValueList& arguments) {
  auto event = state.listeners.find(EventName(arguments[0]));
  const int count = event == state.listeners.end() ? 0 : static_cast<int>(event->second.size());
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(count);
  if (!array) return nullptr;
  for (int i = 0; i < count; ++i) array->SetValue(i, event->second[static_cast<size_t>(i)].function);
  return array;
}

void Emit(EventEmitState& state, const CefV8ValueList& arguments) {
  const std::u16string name = EventName(arguments[0]);
  auto event = state.listeners.find(name);
  if (event == state.listeners.end()) return;
  const CefV8ValueList values(arguments.begin() + 1, arguments.end());
  // Listeners may add or remove listeners while they run; this emit calls
  // exactly those registered when it began.
  const std::vector<EmitterListener> snapshot = event->second;
  for (const EmitterListener& listener : snapshot) {
    if (!listener.context || !listener.context->IsValid()) continue;
    listener.function->ExecuteFunctionWithContext(listener.context, nullptr, values);
  }
  event = state.listeners.find(name);
  if (event == state.listeners.end()) return;
  std::vector<EmitterListener>& list = event->second;
  for (const EmitterListener& listener : snapshot) {
    if (!listener.once) continue;
    auto found = std::find_if(list.begin(), list.end(), SameFunction(listener.function));
    if (found != list.end()) list.erase(found);
  }
  if (list.empty()) state.listeners.erase(event);
}

}  // namespace

CefRefPtr<EventEmitHandler> EventEmitHandler::GetInstance() { return GetHandlerInstance<EventEmitHandler>(); }

bool EventEmitHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval, CefString& exception) {
  enum Method { kOn, kOnce, kRemove, kRemoveAll, kListeners, kEmit };
  Method method;
  if (name == "AddListener" || name == "On") {
    method = kOn;
  } else if (name == "Once") {
    method = kOnce;
  } else if (name == "RemoveListener") {
    method = kRemove;
  } else if (name == "RemoveAllListeners") {
    method = kRemoveAll;
  } else if (name == "Listeners") {
    method = kListeners;
  } else if (name == "Emit") {
    method = kEmit;
  } else {
    return false;
  }

  bool argumentsOk = true;
  switch (method) {
    case kOn:
    case kOnce:
    case kRemove: argumentsOk = NameAndFunction(arguments); break;
    case kListeners: argumentsOk = arguments.size() == 1 && IsString(arguments, 0); break;
    case kEmit: argumentsOk = IsString(arguments, 0); break;
    case kRemoveAll: break;
  }
  if (!argumentsOk) {
    exception = kBadParameters;
    return true;
  }
  CefRefPtr<CefBaseRefCounted> data = object ? object->GetUserData() : nullptr;
  CefRefPtr<EventEmitState> state = dynamic_cast<EventEmitState*>(data.get());
  if (!state) {
    exception = "Invalid EventEmit instance";
    return true;
  }
  switch (method) {
    case kOn: AddListener(*state, arguments, false); break;
    case kOnce: AddListener(*state, arguments, true); break;
    case kRemove: RemoveListener(*state, arguments); break;
    case kRemoveAll: RemoveAllListeners(*state, arguments); break;
    case kListeners: retval = Listeners(*state, arguments); break;
    case kEmit: Emit(*state, arguments); break;
  }
  return true;
}

CefRefPtr<CefV8Value> CreateEventEmitterObject() {
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (!object) return nullptr;
  static const char* const kMethods[][2] = {
      {"AddListener", "addListener"}, {"On", "on"},         {"Once", "once"}, {"RemoveListener", "removeListener"},
      {"RemoveAllListeners", "removeAllListeners"}, {"Listeners", "listeners"}, {"Emit", "emit"}};
  CefRefPtr<EventEmitHandler> handler = EventEmitHandler::GetInstance();
  for (const auto& method : kMethods) AddHandlerMethod(object, method[1], method[0], handler);
  object->SetUserData(new EventEmitState());
  return object;
}

}  // namespace quorvel::renderer
