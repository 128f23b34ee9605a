// Message values as compact text for assertions: JSON, except that doubles
// are written "d:<value>" (so 7 and 7.0 differ), binaries "bin:<size>" and
// invalid values "invalid".
#pragma once

#include <cstdio>
#include <string>

#include "cef/Values.h"

namespace quorvel::renderer::testing {

std::string ValueText(CefRefPtr<CefValue> value);

inline std::string QuoteText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string ListText(CefRefPtr<CefListValue> list, size_t first = 0) {
  std::string out = "[";
  for (size_t i = first; list && i < list->GetSize(); ++i) {
    if (i > first) out += ",";
    out += ValueText(list->GetValue(i));
  }
  return out + "]";
}

inline std::string DictionaryText(CefRefPtr<CefDictionaryValue> dict) {
  std::string out = "{";
  CefDictionaryValue::KeyList keys;
  dict->GetKeys(keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ",";
    out += QuoteText(keys[i].ToString()) + ":" + ValueText(dict->GetValue(keys[i]));
  }
  return out + "}";
}

inline std::string ValueText(CefRefPtr<CefValue> value) {
  if (!value) return "invalid";
  switch (value->GetType()) {
    case VTYPE_NULL:
      return "null";
    case VTYPE_BOOL:
      return value->GetBool() ? "true" : "false";
    case VTYPE_INT:
      return std::to_string(value->GetInt());
    case VTYPE_DOUBLE: {
      char text[64];
      std::snprintf(text, sizeof text, "d:%g", value->GetDouble());
      return text;
    }
    case VTYPE_STRING:
      return QuoteText(value->GetString().ToString());
    case VTYPE_BINARY:
      return "bin:" + std::to_string(value->GetBinary()->GetSize());
    case VTYPE_DICTIONARY:
      return DictionaryText(value->GetDictionary());
    case VTYPE_LIST:
      return ListText(value->GetList());
    default:
      return "invalid";
  }
}

}  // namespace quorvel::renderer::testing
