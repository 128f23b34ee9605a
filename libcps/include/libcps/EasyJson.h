// CpS::EasyJson: owns one reference to a Jansson value, or none (empty, or a
// text that did not parse). Setters return Jansson's result, 0 or -1; on an
// empty holder they fail with -1. One thread at a time.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <string>

namespace CpS {

class EasyJson {
 public:
  // A new empty JSON object.
  EasyJson();
  // Parses `text`; on failure holds nothing and logs the reason.
  explicit EasyJson(const std::string& text);
  ~EasyJson();

  // Appends `element` to the held array, keeping a reference of its own.
  // -1 when the element holds nothing or is not an object, or when this
  // value is not an array.
  int Append(const EasyJson& element);
  // -1 unless `array` holds a JSON array.
  int SetArray(const char* key, const EasyJson& array);
  int SetBool(const char* key, bool value);
  int SetInt(const char* key, int32_t value);
  // -1 (and nothing set) when the text is not valid UTF-8.
  int SetString(const char* key, const std::string& text);

  // Jansson's dump with no flags: one line, ", " between members and ": "
  // after keys. Empty when nothing is held or the dump fails.
  std::string ToString() const;

  json_t* value() const { return value_; }

  EasyJson(const EasyJson&) = delete;
  EasyJson& operator=(const EasyJson&) = delete;

 private:
  json_t* value_;
};

}  // namespace CpS
