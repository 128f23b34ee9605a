#include "libcps/EasyJson.h"

#include <cstdlib>

#include "libcps/Log.h"

namespace CpS {

EasyJson::EasyJson() : value_(json_object()) {}

EasyJson::EasyJson(const std::string& text) {
  json_error_t error;
  value_ = json_loads(text.c_str(), 0, &error);
  if (!value_) {
    CPS_LOG_IN(3, "CpS::EasyJson::EasyJson", "json load error: " << text << " err:" << error.text);
  }
}

EasyJson::~EasyJson() {
  if (value_) json_decref(value_);
  value_ = nullptr;
}

int EasyJson::Append(const EasyJson& element) {
  if (!element.value_ || !json_is_object(element.value_)) return -1;
  return json_array_append(value_, element.value_);
}

int EasyJson::SetArray(const char* key, const EasyJson& array) {
  if (!array.value_ || !json_is_array(array.value_)) return -1;
  return json_object_set(value_, key, array.value_);
}

int EasyJson::SetBool(const char* key, bool value) { return json_object_set_new(value_, key, json_boolean(value)); }

int EasyJson::SetInt(const char* key, int32_t value) {
  return json_object_set_new(value_, key, json_integer(static_cast<json_int_t>(value)));
}

int EasyJson::SetString(const char* key, const std::string& text) {
  // json_stringn refuses ill-formed UTF-8 (null), which the setter then
  // reports as -1 without touching the object.
  return json_object_set_new(value_, key, json_stringn(text.data(), text.size()));
}

std::string EasyJson::ToString() const {
  if (!value_) return std::string();
  char* dumped = json_dumps(value_, 0);
  if (!dumped) return std::string();
  std::string text(dumped);
  free(dumped);
  return text;
}

}  // namespace CpS
