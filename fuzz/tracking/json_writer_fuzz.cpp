// The app monitor's compact JSON writer over arbitrary strings and reals:
// the text must be valid JSON (checked by the small strict reader below),
// end with exactly one line feed, and read back to the same values.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <string>

#include <json/value.h>

#include "MonitorJson.h"

namespace {

// A strict reader of the writer's output: the JSON grammar of RFC 8259
// with bytes from 0x80 up taken as they are inside strings.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Value(Json::Value& out) {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      std::string s;
      if (!String(s)) return false;
      out = Json::Value(s.data(), s.data() + s.size());
      return true;
    }
    if (c == '{') return Object(out);
    if (c == '[') return Array(out);
    if (Literal("true")) return out = true, true;
    if (Literal("false")) return out = false, true;
    if (Literal("null")) return out = Json::Value(), true;
    return Number(out);
  }

  bool AtEnd() const { return at_ == text_.size(); }

 private:
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (text_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }

  bool Number(Json::Value& out) {
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) return false;
    if (text_[at_] == '0') ++at_;
    else while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!Digits()) return false;
    }
    out = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }

  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ > start;
  }

  bool String(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          // The writer escapes only bytes below 0x20.
          if (code >= 0x20) return false;
          out += static_cast<char>(code);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool Object(Json::Value& out) {
    ++at_;
    out = Json::Value(Json::objectValue);
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      std::string name;
      if (at_ >= text_.size() || text_[at_] != '"' || !String(name)) return false;
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      Json::Value member;
      if (!Value(member)) return false;
      out[name] = member;
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool Array(Json::Value& out) {
    ++at_;
    out = Json::Value(Json::arrayValue);
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      Json::Value element;
      if (!Value(element)) return false;
      out.append(element);
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  const std::string& text_;
  size_t at_ = 0;
};

Json::Value ReadBack(const std::string& written) {
  if (written.empty() || written.back() != '\n') abort();
  const std::string body = written.substr(0, written.size() - 1);
  if (body.find('\n') != std::string::npos) abort();
  Reader reader(body);
  Json::Value value;
  if (!reader.Value(value) || !reader.AtEnd()) abort();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json::Value string(text.data(), text.data() + text.size());

  // The text as a string, as a member name beside other names, and in an
  // array beside a real made of its first eight bytes.
  if (ReadBack(WriteCompactJson(string)) != string) abort();

  Json::Value object(Json::objectValue);
  object["a"] = "1";
  object["\xff"] = "x";
  object[text] = string;
  if (ReadBack(WriteCompactJson(object)) != object) abort();

  double real = 0;
  std::memcpy(&real, text.data(), std::min(size, sizeof real));
  Json::Value array(Json::arrayValue);
  array.append(string);
  array.append(real);
  const Json::Value arrayBack = ReadBack(WriteCompactJson(array));
  if (arrayBack.size() != 2 || arrayBack[0] != string) abort();
  if (std::isnan(real)) {
    if (!arrayBack[1].isNull()) abort();
  } else {
    // Reals are written with sixteen significant digits, so they read back
    // as that rounding, not always as the same double.
    char rounded[40];
    std::snprintf(rounded, sizeof rounded, "%.16g", real);
    if (arrayBack[1].asDouble() != std::strtod(rounded, nullptr)) abort();
  }
  return 0;
}
