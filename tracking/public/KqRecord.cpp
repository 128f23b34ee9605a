#include "KqRecord.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "KqLog.h"
#include "KqLogItem.h"
#include "KqSingleton.h"
#include "SdkContext.h"
#include "SdkFlags.h"
#include "SdkSettings.h"
#include "SdkText.h"

namespace KqPC {

const char* const EVENTID = "EVENTID";
const char* const PAGE = "PAGE";
const char* const ARG1 = "ARG1";
const char* const ARG2 = "ARG2";
const char* const ARG3 = "ARG3";
const char* const ARGS = "ARGS";

const char* const kRecordKeys[kRecordFieldCount] = {
    "IMEI",     "IMSI",       "BRAND",     "DEVICE_MODEL",     "RESOLUTION", "CARRIER",
    "ACCESS",   "ACCESS_SUBTYPE", "CHANNEL", "APPKEY",         "APPVERSION", "LL_USERNICK",
    "USERNICK", "LL_USERID",  "USERID",    "LANGUAGE",         "OS",         "OSVERSION",
    "SDKVERSION", "START_SESSION_TIMESTAMP", "KqDID", "RESERVE1", "RESERVE2", "RESERVE3",
    "RESERVE4", "RESERVE5",   "RESERVES",  "RECORD_TIMESTAMP", "PAGE",       "EVENTID",
    "ARG1",     "ARG2",       "ARG3",      "ARGS"};

const std::string& BuiltInContentKey() {
  static const std::string key =
    "WpQCaWWzxiRDKoMFEyA1VR1OaMUAXwMYXic5UlWnrH2AACML8lYB0Pu09J21ImPj"
    "GSECE4S0m1sq8KVD8M4uRagqdjifAbceI84NHLrnfXScOQ9C228du5fUaryAodzx"
    "6rx8GVn4YTGzFtL6Fdpbr4gq5S8T8pB2sh5hZayJE2JxR4PkNpVHfd4aBbiDMqne"
    "FTxCNgsqRzKVXOwFR4ZzPA68Ou0LiecgxFlHxBuC2oPfdm5zbo7eprToYAcQpBFR";
  return key;
}

const std::string& ContentKey() {
  const std::string& configured = SdkSettings::Get().contentKey;
  return configured.empty() ? BuiltInContentKey() : configured;
}

}  // namespace KqPC

namespace {

using Util::Log::DebugLog;

std::string Value(const KqPC::PropertyMap& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

void EraseAll(std::string* text, const std::string& what) {
  std::string out;
  out.reserve(text->size());
  size_t at = 0;
  for (size_t next; (next = text->find(what, at)) != std::string::npos; at = next + what.size())
    out.append(*text, at, next - at);
  out.append(*text, at, std::string::npos);
  text->swap(out);
}

// Fields that name the user or the machine (the IMEI and IMSI fields carry
// the MAC address), and the account events' arguments (the user's account
// and id). The record's debug dump shows them masked.
bool Identifying(const std::string& key, bool accountEvent) {
  static const char* const kKeys[] = {"IMEI", "IMSI", "LL_USERNICK", "USERNICK", "LL_USERID", "USERID", "KqDID"};
  for (const char* k : kKeys)
    if (key == k) return true;
  return accountEvent && (key == "ARG1" || key == "ARG2");
}

std::string Shown(const std::string& key, const std::string& value, bool accountEvent) {
  return Identifying(key, accountEvent) && !value.empty() ? std::string("***") : value;
}

}  // namespace

bool ContentCipher(unsigned char* buffer, size_t length, const unsigned char* key, size_t keyLength) {
  if (!buffer || length == 0 || !key || keyLength == 0) return false;
  // The key's schedule is the same for every record under one key: the
  // last one made on this thread is kept and copied.
  thread_local std::string scheduledKey;
  thread_local unsigned char scheduled[256];
  if (scheduledKey.size() != keyLength || std::memcmp(scheduledKey.data(), key, keyLength) != 0) {
    for (int i = 0; i < 256; ++i) scheduled[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
      j = (j + scheduled[i] + key[i % keyLength]) & 0xFF;
      std::swap(scheduled[i], scheduled[j]);
    }
    scheduledKey.assign(reinterpret_cast<const char*>(key), keyLength);
  }
  unsigned char s[256];
  std::memcpy(s, scheduled, sizeof s);
  unsigned i = 0;
  unsigned j = 0;
  for (size_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    buffer[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
  return true;
}

bool ContentCipher(unsigned char* buffer, size_t length) {
  const std::string& key = KqPC::ContentKey();
  return ContentCipher(buffer, length, reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

std::string Md5Hex(const void* bytes, size_t length) {
  if (!bytes) return {};
  // Fetched once: the digest named by EVP_md5 is looked up again at every
  // use, a good part of the digest of a short text.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes, length, digest, &size, md5 ? md5 : EVP_md5(), nullptr) != 1 || size != 16) return {};
  return Util::Md5DigestToHex(digest);
}

std::string Md5Hex(const std::string& text) { return Md5Hex(text.data(), text.size()); }

std::string HmacSha1Hex(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), digest, &size))
    return {};
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    out += hex;
  }
  return out;
}

std::string EscapeLogValue(const std::string& value) {
  if (value.empty()) return "-";
  // Most values hold none of what is taken out, and come back as they are:
  // one pass over the bytes tells.
  bool plain = true;
  for (size_t i = 0; i < value.size() && plain; ++i) {
    const char c = value[i];
    plain = c != '\t' && c != '\n' && c != '\x01' && !(c == '|' && i + 1 < value.size() && value[i + 1] == '|');
  }
  if (plain) return value;
  std::string out = value;
  EraseAll(&out, "\t");
  EraseAll(&out, "\n");
  EraseAll(&out, "||");
  EraseAll(&out, "\x01");
  return out;
}

KqPC::PropertyMap AddDeviceFields(KqPC::PropertyMap properties) {
  if (properties.empty()) return properties;
  // Filled in place: every own value is read before its key is set, and no
  // key set earlier is read, so the map serves as both.
  const KqPC::PropertyMap& in = properties;
  KqPC::PropertyMap& out = properties;
  SdkContext* context = SdkContext::Instance();
  const std::string eventId = Value(in, "EVENTID");
  const std::string sequence = context->NextSequence(eventId);
  auto guard = context->Lock();
  auto setIf = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  setIf("USERNICK", context->userNick);
  const std::string ownNick = Value(in, "LL_USERNICK");
  setIf("LL_USERNICK", ownNick.empty() ? context->longNick : ownNick);
  setIf("USERID", context->userId);
  setIf("LL_USERID", context->longUserID);
  const std::string ownKey = Value(in, "APPKEY");
  setIf("APPKEY", ownKey.empty() ? context->appKey : ownKey);
  setIf("CHANNEL", context->channel);
  char number[32];
  if (Value(in, "RECORD_TIMESTAMP").empty()) {
    std::snprintf(number, sizeof(number), "%" PRId64, KqPC::LocalTimeMs());
    out["RECORD_TIMESTAMP"] = number;
  }
  out["RESERVE1"] = "windows";
  out["RESERVE3"] = sequence;
  std::snprintf(number, sizeof(number), "%" PRId64, context->startSessionTimestamp);
  out["START_SESSION_TIMESTAMP"] = number;
  if (!context->appVersion.empty()) out["SDKVERSION"] = context->sdkVersion;
  // The device's values, read in place under the lock, fill what is
  // missing or empty.
  context->VisitDeviceProperties([&out](const char* key, const std::string& value) {
    if (value.empty()) return;
    auto found = out.find(key);
    if (found == out.end()) out.emplace(key, value);
    else if (found->second.empty()) found->second = value;
  });
  return out;
}

namespace {

using Fields = const std::string* [KqPC::kRecordFieldCount - 1];
using Rest = std::vector<const KqPC::PropertyMap::value_type*>;

// The record fields' places (every key of the list but the last, whose
// place the other pairs take).
const std::map<std::string, int, std::less<>>& FieldIndex() {
  static const std::map<std::string, int, std::less<>> index = [] {
    std::map<std::string, int, std::less<>> made;
    for (int i = 0; i < KqPC::kRecordFieldCount - 1; ++i) made.emplace(KqPC::kRecordKeys[i], i);
    return made;
  }();
  return index;
}

int FieldOf(std::string_view key) {
  const auto found = FieldIndex().find(key);
  return found == FieldIndex().end() ? -1 : found->second;
}

// One pass over the map sorts its entries into the fields and the rest (in
// the map's order, as the list wants them).
void SortEntries(const KqPC::PropertyMap& properties, Fields& fields, Rest& rest) {
  const auto& index = FieldIndex();
  for (const auto& entry : properties) {
    const auto field = index.find(entry.first);
    if (field != index.end()) fields[field->second] = &entry.second;
    else rest.push_back(&entry);
  }
}

// The fields in their order, an empty or missing one as "-", each followed
// by "||"; then the rest as "key=value" pairs joined by ",", or "-".
std::string WriteRecordText(const Fields& fields, const Rest& rest) {
  std::string text;
  for (const std::string* value : fields) {
    if (!value || value->empty()) text += '-';
    else text += EscapeLogValue(*value);
    text += "||";
  }
  if (rest.empty()) return text += '-';
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i) text += ',';
    text.append(rest[i]->first).append(1, '=').append(rest[i]->second);
  }
  return text;
}

}  // namespace

std::string kq_log_assemble(KqPC::PropertyMap properties) {
  if (properties.empty()) return {};
  // Records are encoded before they are stored or sent; their plain text is
  // shown only while the host has switched real-time debugging on, and then
  // without the user's and the machine's identifiers.
  const bool dump = SdkFlags::realTimeDebug.load();
  Fields fields = {};
  Rest rest;
  SortEntries(properties, fields, rest);
  std::string text = WriteRecordText(fields, rest);
  if (!dump) return text;
  const std::string eventId = Value(properties, "EVENTID");
  const bool account = eventId == "1006" || eventId == "1007";
  std::string shown;
  for (int i = 0; i < KqPC::kRecordFieldCount - 1; ++i) {
    const std::string value = fields[i] ? *fields[i] : std::string();
    shown += (value.empty() ? std::string("-") : EscapeLogValue(Shown(KqPC::kRecordKeys[i], value, account))) + "||";
  }
  if (!rest.empty()) {
    std::string shownList;
    for (const auto* entry : rest) {
      const auto& [key, value] = *entry;
      shownList += key + "=" + Shown(key, value, account) + ",";
    }
    std::fwrite(shownList.data(), 1, shownList.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    shownList.pop_back();
    shown += shownList;
  } else {
    shown += "-";
  }
  DebugLog()->Log(1, "%s|%d|The original log format:\n%s\n", "cache\\kq_log_assemble", 195, shown.c_str());
  return text;
}

// AddDeviceFields and kq_log_assemble in one: the context's and the
// device's values take their fields' places in the text straight from the
// context, under its lock, without going into the map first. With real-time
// debugging on, the two steps as they are (the debug dump is theirs).
std::string AssembleRecordText(KqPC::PropertyMap properties) {
  if (properties.empty()) return {};
  if (SdkFlags::realTimeDebug.load()) return kq_log_assemble(AddDeviceFields(std::move(properties)));
  static const int kUserNick = FieldOf("USERNICK"), kOwnNick = FieldOf("LL_USERNICK"), kUserId = FieldOf("USERID"),
                   kOwnUserId = FieldOf("LL_USERID"), kAppKey = FieldOf("APPKEY"), kChannel = FieldOf("CHANNEL"),
                   kStamp = FieldOf("RECORD_TIMESTAMP"), kReserve1 = FieldOf("RESERVE1"),
                   kReserve3 = FieldOf("RESERVE3"), kSessionStart = FieldOf("START_SESSION_TIMESTAMP"),
                   kSdkVersion = FieldOf("SDKVERSION"), kEventId = FieldOf("EVENTID");
  static const std::string kWindows = "windows";
  Fields fields = {};
  Rest rest;
  SortEntries(properties, fields, rest);
  auto own = [&fields](int field) -> const std::string& {
    static const std::string kNone;
    return fields[field] ? *fields[field] : kNone;
  };
  SdkContext* context = SdkContext::Instance();
  const std::string sequence = context->NextSequence(own(kEventId));
  char stamp[32];
  char sessionStart[32];
  std::string stampText, sessionStartText;
  auto guard = context->Lock();
  auto setIf = [&fields](int field, const std::string& value) {
    if (!value.empty()) fields[field] = &value;
  };
  setIf(kUserNick, context->userNick);
  setIf(kOwnNick, own(kOwnNick).empty() ? context->longNick : own(kOwnNick));
  setIf(kUserId, context->userId);
  setIf(kOwnUserId, context->longUserID);
  setIf(kAppKey, own(kAppKey).empty() ? context->appKey : own(kAppKey));
  setIf(kChannel, context->channel);
  if (own(kStamp).empty()) {
    std::snprintf(stamp, sizeof(stamp), "%" PRId64, KqPC::LocalTimeMs());
    stampText = stamp;
    fields[kStamp] = &stampText;
  }
  fields[kReserve1] = &kWindows;
  fields[kReserve3] = &sequence;
  std::snprintf(sessionStart, sizeof(sessionStart), "%" PRId64, context->startSessionTimestamp);
  sessionStartText = sessionStart;
  fields[kSessionStart] = &sessionStartText;
  if (!context->appVersion.empty()) fields[kSdkVersion] = &context->sdkVersion;
  context->VisitDeviceProperties([&](const char* key, const std::string& value) {
    const int field = FieldOf(key);
    if (!value.empty() && field >= 0 && own(field).empty()) fields[field] = &value;
  });
  return WriteRecordText(fields, rest);
}

void EncodeLogContent(LogItem& item) {
  if (item.content.empty()) return;
  ContentCipher(reinterpret_cast<unsigned char*>(item.content.data()), item.content.size());
  item.content = Util::Base64Encode(item.content);
}

void DecodeLogContent(LogItem& item) {
  if (item.content.empty()) return;
  std::string bytes = Util::Base64Decode(item.content);
  ContentCipher(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  item.content = bytes;
}
