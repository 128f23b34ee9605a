// The typed JSON of cef-host's inbound lines: whatever parses must convert
// to a value and print back as JSON that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HostJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  json_t* parsed = ParseJson(text, error);
  if (!parsed) return 0;
  CefRefPtr<CefValue> v = JsonToValue(parsed);
  json_decref(parsed);
  std::string printed = ValueToJson(v);
  json_t* again = ParseJson(printed, error);
  if (!again) __builtin_trap();
  // Printing is stable: a second round gives the same text.
  if (ValueToJson(JsonToValue(again)) != printed) __builtin_trap();
  json_decref(again);
  return 0;
}
