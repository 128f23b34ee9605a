#include "MonitorJson.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void WriteString(const char* begin, const char* end, std::string& out) {
  out += '"';
  for (const char* at = begin; at != end;) {
    // Runs of plain bytes go in at once.
    const char* plain = at;
    while (plain != end && !NeedsEscape(static_cast<unsigned char>(*plain))) ++plain;
    out.append(at, plain);
    if (plain == end) break;
    const unsigned char c = static_cast<unsigned char>(*plain);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      }
    }
    at = plain + 1;
  }
  out += '"';
}

void WriteReal(double number, std::string& out) {
  if (std::isnan(number)) {
    out += "null";
    return;
  }
  if (std::isinf(number)) {
    out += number < 0 ? "-1e+9999" : "1e+9999";
    return;
  }
  // As "%.16g" writes it in the C locale, whatever locale the host set.
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::general, 16);
  out.append(text, written.ptr);
}

// Byte order of two names (a proper prefix first).
bool NameBefore(const char* a, size_t aLength, const char* b, size_t bLength) {
  const int order = std::memcmp(a, b, std::min(aLength, bLength));
  return order < 0 || (order == 0 && aLength < bLength);
}

void Write(const Json::Value& value, std::string& out) {
  switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: WriteReal(value.asDouble(), out); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) WriteString(begin, end, out);
      else out += "\"\"";
      break;
    }
    case Json::arrayValue: {
      // Walked in index order: a look-up by index searches the library's
      // map of elements. An index the array never set reads as null.
      out += '[';
      Json::ArrayIndex next = 0;
      for (auto element = value.begin(), last = value.end(); element != last; ++element, ++next) {
        for (const Json::ArrayIndex index = element.index(); next < index; ++next) out += next ? ",null" : "null";
        if (next) out += ',';
        Write(*element, out);
      }
      out += ']';
      break;
    }
    case Json::objectValue: {
      // The library keeps an object's members in byte order of their names;
      // they are written in its order when that holds, else sorted here.
      bool inOrder = true;
      const char* previous = nullptr;
      size_t previousLength = 0;
      const auto last = value.end();
      for (auto member = value.begin(); member != last && inOrder; ++member) {
        const char* end = nullptr;
        const char* name = member.memberName(&end);
        if (!name) {
          inOrder = false;
          break;
        }
        const size_t length = static_cast<size_t>(end - name);
        if (previous && !NameBefore(previous, previousLength, name, length)) inOrder = false;
        previous = name;
        previousLength = length;
      }
      if (inOrder) {
        out += '{';
        bool first = true;
        for (auto member = value.begin(); member != last; ++member) {
          if (!first) out += ',';
          first = false;
          const char* end = nullptr;
          const char* name = member.memberName(&end);
          WriteString(name, end, out);
          out += ':';
          Write(*member, out);
        }
        out += '}';
        break;
      }
      // std::string orders as unsigned bytes, whatever order the members
      // were added in.
      std::vector<std::string> names = value.getMemberNames();
      std::sort(names.begin(), names.end());
      out += '{';
      bool first = true;
      for (const std::string& name : names) {
        if (!first) out += ',';
        first = false;
        WriteString(name.data(), name.data() + name.size(), out);
        out += ':';
        Write(*value.find(name.data(), name.data() + name.size()), out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string WriteCompactJson(const Json::Value& value) {
  std::string out;
  Write(value, out);
  out += '\n';
  return out;
}

std::string StringMapToJsonText(const KqPC::PropertyMap& map) {
  if (map.empty()) return {};
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : map) object[key] = Json::Value(value.data(), value.data() + value.size());
  return WriteCompactJson(object);
}
