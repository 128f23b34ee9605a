#include "ServerConfig.h"

#include <boost/property_tree/json_parser.hpp>
#include <cstdint>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "KqLog.h"
#include "KqPersistentManager.h"
#include "KqSingleton.h"

const char* const ConfigTableNames[5] = {"kqap_system", "kq_sample", "ap_stat", "ap_alarm", "ap_counter"};

namespace {

using Util::Log::DebugLog;

// The whole text a signed 64-bit number, blanks around it allowed.
int64_t ReadStamp(const std::string& text) {
  std::istringstream in(text);
  long long value = 0;
  if (!(in >> value)) throw std::invalid_argument("timestamp");
  in >> std::ws;
  if (!in.eof()) throw std::invalid_argument("timestamp");
  return value;
}

// The JSON reader descends once per nested array or object, on the stack:
// an answer nested deeper than any configuration is refused before it.
constexpr int kMaxNesting = 256;

bool NestedTooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

void StoreConfigVersion(int64_t stamp, const std::string& table) {
  if (table.empty() || stamp <= 0) return;
  KqPersistentManager::setUserDefault(table, std::to_string(stamp));
}

void ApplyConfigTables(boost::property_tree::ptree config) {
  for (const char* name : ConfigTableNames) {
    auto table = config.get_child_optional(name);
    if (!table) continue;
    auto stamp = table->get_child_optional("timestamp");
    if (!stamp) continue;
    const int64_t value = ReadStamp(stamp->data());
    StoreConfigVersion(value, name);
    DebugLog()->Log(1, "%s : %lld\n", name, static_cast<long long>(value));
  }
}

void ParseServerConfig(std::string text) {
  if (text.empty()) return;
  const size_t last = text.rfind('}');
  if (last == std::string::npos) {
    DebugLog()->Log(1, "error configs\n");
    return;
  }
  text.erase(last + 1);
  try {
    if (NestedTooDeep(text)) throw std::invalid_argument("nesting");
    std::istringstream in(text);
    boost::property_tree::ptree root;
    boost::property_tree::read_json(in, root);
    boost::property_tree::ptree config = root.get_child("config");
    if (!config.empty()) ApplyConfigTables(config);
  } catch (const std::exception&) {
    DebugLog()->Log(1, "json read error\n");
  }
}
