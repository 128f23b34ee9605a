#include "HostJson.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "Utf.h"

std::string JsonString(const CefString& s) { return "\"" + cefstandin::JsonEscape(s.str()) + "\""; }

namespace {

std::string DoubleText(double d) {
  if (std::isnan(d)) return "{\"$double\":\"NaN\"}";
  if (std::isinf(d)) return d > 0 ? "{\"$double\":\"Infinity\"}" : "{\"$double\":\"-Infinity\"}";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string DictToJson(CefRefPtr<CefDictionaryValue> d, int depth);
std::string ValueToJsonAt(CefRefPtr<CefValue> v, int depth);

std::string ListToJsonAt(CefRefPtr<CefListValue> l, int depth) {
  std::string out = "[";
  for (size_t i = 0; l && i < l->GetSize(); ++i) {
    if (i) out += ",";
    out += ValueToJsonAt(l->GetValue(i), depth + 1);
  }
  return out + "]";
}

// A one-member object keyed "$binary", "$double" or "$dict" is how typed
// values are written, so a dictionary of that shape goes inside a "$dict"
// wrapper: otherwise it would read back as a binary or a double.
bool LooksTyped(const CefDictionaryValue::KeyList& keys) {
  if (keys.size() != 1) return false;
  const std::u16string k = keys[0].str();
  return k == u"$binary" || k == u"$double" || k == u"$dict";
}

std::string DictToJson(CefRefPtr<CefDictionaryValue> d, int depth) {
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  std::string out = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ",";
    out += JsonString(keys[i]) + ":" + ValueToJsonAt(d->GetValue(keys[i]), depth + 1);
  }
  out += "}";
  return LooksTyped(keys) ? "{\"$dict\":" + out + "}" : out;
}

std::string ValueToJsonAt(CefRefPtr<CefValue> v, int depth) {
  if (!v || depth > 200) return "null";
  switch (v->GetType()) {
    case VTYPE_BOOL: return v->GetBool() ? "true" : "false";
    case VTYPE_INT: return std::to_string(v->GetInt());
    case VTYPE_DOUBLE: return DoubleText(v->GetDouble());
    case VTYPE_STRING: return JsonString(v->GetString());
    case VTYPE_BINARY: {
      auto b = v->GetBinary();
      return "{\"$binary\":\"" +
             Base64Encode(static_cast<const unsigned char*>(b->GetRawData()), b->GetSize()) + "\"}";
    }
    case VTYPE_DICTIONARY: return DictToJson(v->GetDictionary(), depth);
    case VTYPE_LIST: return ListToJsonAt(v->GetList(), depth);
    default: return "null";
  }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string ValueToJson(CefRefPtr<CefValue> v) { return ValueToJsonAt(v, 0); }
std::string ListToJson(CefRefPtr<CefListValue> l) { return ListToJsonAt(l, 0); }

CefRefPtr<CefValue> JsonToValue(const json_t* v) {
  CefRefPtr<CefValue> out = CefValue::Create();
  if (json_is_boolean(v)) {
    out->SetBool(json_is_true(v));
  } else if (json_is_integer(v)) {
    json_int_t i = json_integer_value(v);
    if (i >= INT32_MIN && i <= INT32_MAX)
      out->SetInt(static_cast<int>(i));
    else
      out->SetDouble(static_cast<double>(i));
  } else if (json_is_real(v)) {
    out->SetDouble(json_real_value(v));
  } else if (json_is_string(v)) {
    out->SetString(CefString(std::string(json_string_value(v), json_string_length(v))));
  } else if (json_is_array(v)) {
    CefRefPtr<CefListValue> l = CefListValue::Create();
    for (size_t i = 0; i < json_array_size(v); ++i) l->SetValue(i, JsonToValue(json_array_get(v, i)));
    out->SetList(l);
  } else if (json_is_object(v)) {
    if (json_object_size(v) == 1) {
      const json_t* bin = json_object_get(v, "$binary");
      std::string bytes;
      if (json_is_string(bin) && Base64Decode(std::string(json_string_value(bin), json_string_length(bin)), bytes)) {
        out->SetBinary(CefBinaryValue::Create(bytes.data(), bytes.size()));
        return out;
      }
      const json_t* d = json_object_get(v, "$double");
      if (json_is_number(d)) {
        out->SetDouble(json_number_value(d));
        return out;
      }
      if (json_is_string(d)) {
        std::string s = json_string_value(d);
        if (s == "NaN") out->SetDouble(std::nan(""));
        else if (s == "Infinity") out->SetDouble(INFINITY);
        else if (s == "-Infinity") out->SetDouble(-INFINITY);
        if (out->GetType() == VTYPE_DOUBLE) return out;
      }
    }
    if (json_object_size(v) == 1) {
      const json_t* wrapped = json_object_get(v, "$dict");
      if (json_is_object(wrapped)) v = wrapped;
    }
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    const char* key;
    size_t keyLength;
    json_t* member;
    json_object_keylen_foreach(const_cast<json_t*>(v), key, keyLength, member) {
      dict->SetValue(CefString(std::string(key, keyLength)), JsonToValue(member));
    }
    out->SetDictionary(dict);
  }
  return out;
}

json_t* ParseJson(const std::string& text, std::string& error) {
  json_error_t e;
  json_t* v = json_loadb(text.data(), text.size(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &e);
  if (!v) error = std::string(e.text) + " at column " + std::to_string(e.column);
  return v;
}

std::string Base64Encode(const unsigned char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < n) v |= data[i + 1] << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string& out) {
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    if (!p) return false;
    acc = (acc << 6) | static_cast<unsigned>(p - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return pad <= 2 && (text.size() % 4 == 0);
}
