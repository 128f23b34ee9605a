// Mappings between script values and the typed values of process messages.
//
// Incoming (message to script): used for every value that a browser-process
// message hands to a page function. Outgoing for the eval reply: the script
// value's own type tests decide. The outgoing mapping of relayed calls, which
// differs, is ConvertV8ToValue (CallbackRegistry.h).
// Renderer thread only; script values need an entered context.
#pragma once

#include <optional>
#include <vector>

#include "cef/ProcessMessage.h"
#include "cef/V8.h"
#include "cef/Values.h"

namespace quorvel::renderer {

// The arrays and objects being converted, outermost first. A value that is
// already among them (a cycle), or one nested deeper than kMaxDepth, converts
// as null: message values are trees, and a page's object graph may not be.
//
// Arrays longer than kMaxArrayLength (or whose length does not fit an int)
// are refused: the path remembers it, and the array converts as null.
class ScriptValuePath {
 public:
  static constexpr size_t kMaxDepth = 64;
  static constexpr int kMaxArrayLength = 1000000;
  // False when the value may not be entered; then Leave must not be called.
  bool Enter(CefRefPtr<CefV8Value> value);
  void Leave();
  // The array's length, or nullopt (recorded as a refusal) when too long.
  std::optional<size_t> ArrayLength(CefRefPtr<CefV8Value> array);
  bool refusedArray() const { return refusedArray_; }

 private:
  std::vector<CefRefPtr<CefV8Value>> ancestors_;
  bool refusedArray_ = false;
};

// One value of a list as a script value: invalid, null and binary give null;
// dictionaries and lists are mapped member by member.
CefRefPtr<CefV8Value> ListEntryToV8(CefRefPtr<CefListValue> list, size_t index);

// The list's values from position `first` on, mapped one by one.
CefV8ValueList ListTailToV8(CefRefPtr<CefListValue> list, size_t first);

// A script value as a message value, for the eval reply: null, bool, int,
// double, string, list (arrays), dictionary (other objects); null otherwise
// (an array too long to relay included).
CefRefPtr<CefValue> V8ToMessageValue(CefRefPtr<CefV8Value> value);

}  // namespace quorvel::renderer
