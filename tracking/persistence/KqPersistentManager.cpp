#include "KqPersistentManager.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "ErrorReport.h"
#include "KqDao.h"
#include "KqLog.h"
#include "KqSingleton.h"
#include "SdkSystem.h"
#include "SdkText.h"
#include "SelfMonitor.h"

using KqPC::Persistence::DaoOrCreate;
using KqPC::Persistence::KqDbAny;
using KqPC::Persistence::Parameters;
using KqPC::Persistence::QueryResult;

namespace KqPC {

void SendSdkErrorReport(const std::string& subtype, const std::string& code, const std::string& reason,
                        const std::string& body) {
  ErrorReport::Send(subtype, code, reason, {}, body);
}

std::string StoreFolderName(const std::string& appKey) {
  std::string name = Util::Base64EncodeFlat(reinterpret_cast<const unsigned char*>(appKey.data()), appKey.size());
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace KqPC

namespace {

using Util::Log::DebugLog;

const char kSource[] = "persistence\\KqPersistentManager";

std::mutex pathLock;
// The application key the store names its data folder after.
std::string AppKeyText;
std::string currentPath;

const char kCreateKqLog[] =
    "create table if not exists kq_log (eventid text, priority text, content blob, arg1 text, time sqlite3_int64)";
const char kCreateKqSample[] =
    "create table if not exists kq_sample (eventid text,arg1 text,cp integer,CONSTRAINT tableID PRIMARY KEY "
    "(eventid,arg1))";
const char kCreateKqapSystem[] =
    "create table if not exists kqap_system (sys_key text,sys_value text,CONSTRAINT tableID PRIMARY KEY (sys_key))";
const char kCreateTimestampConf[] =
    "create table if not exists timestamp_conf(sys_key text, sys_value text, CONSTRAINT tableID PRIMARY "
    "KEY(sys_key))";
const char kCreateUserDefaults[] = "create table if not exists w_user_defaults (key text,value text)";

const char kSelectColumns[] = "select rowid, eventid, content, priority, time from kq_log";

std::string Text(const KqPC::Persistence::Row& row, const char* column) {
  auto found = row.find(column);
  return found == row.end() ? std::string() : found->second.text();
}

LogItem ItemFrom(const KqPC::Persistence::Row& row) {
  LogItem item;
  item.rowId = int32_t(std::strtol(Text(row, "rowid").c_str(), nullptr, 10));
  item.eventId = Text(row, "eventid");
  item.content = Text(row, "content");
  item.priority = Text(row, "priority");
  item.time = Text(row, "time");
  return item;
}

// The primary path, or empty when its folder cannot be had.
std::string PrimaryPath(std::string* folderName) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(pathLock);
    name = AppKeyText;
  }
  *folderName = name;
  const std::string base64 = KqPC::StoreFolderName(name);
  if (base64.empty()) return {};
  const std::string folder = Util::SdkDataSubfolder(base64);
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return {};
  return Util::JoinPath(folder, "KqForPC.db");
}

}  // namespace

KqPersistentManager* KqPersistentManager::Instance() { return Kq::Base::Singleton<KqPersistentManager>::Instance(); }

void KqPersistentManager::SetDirName(const std::string& name) {
  std::lock_guard<std::mutex> guard(pathLock);
  AppKeyText = name;
}

std::string KqPersistentManager::CurrentPath() {
  std::lock_guard<std::mutex> guard(pathLock);
  return currentPath;
}

void KqPersistentManager::InitStore(const std::string& appKey) {
  if (appKey.empty()) return;
  SetDirName(appKey);
  Instance()->appKey = appKey;
  if (!(openDB() && initTable())) {
    KqPC::SendSdkErrorReport("initDao", "-1", appKey, "");
    recreate(appKey);
  }
  UserDefaults::Instance()->EnsureTable();
}

bool KqPersistentManager::OpenAt(bool reopen) {
  auto dao = DaoOrCreate();
  std::string name;
  std::string path = PrimaryPath(&name);
  if (reopen) {
    if (!path.empty() && !Util::RemovePath(path)) {
      const std::string aside =
          Util::JoinPath(Util::SdkTempSubfolder(KqPC::StoreFolderName(name)), "KqForPC_D.db");
      Util::MoveFileReplace(path, aside);
      DebugLog()->Log(1, "%s %d|删除文件失败：%s, 移动到: %s\n", kSource, __LINE__, path.c_str(), aside.c_str());
    }
    DebugLog()->Log(1, "%s %d|重新生成文件 DBDirName = [%s]|DBPath = [%s]\n", kSource, __LINE__, name.c_str(),
                    path.c_str());
  } else {
    DebugLog()->Log(1, "%s %d|DBDirName = [%s]|DBPath = [%s]\n", kSource, __LINE__, name.c_str(), path.c_str());
  }
  const bool fallback = path.empty();
  if (fallback) path = Util::JoinPath(Util::SdkDataFolder(), "KqForPC.db");
  KqPC::Persistence::DbOpenParameters parameters;
  parameters.path = path;
  const bool opened = dao->open(parameters);
  {
    std::lock_guard<std::mutex> guard(pathLock);
    currentPath = path;
  }
  // Told once the fallback connection is open: posted before it, the
  // record could reach the store loop while there is no connection and be
  // lost.
  if (fallback) SelfMonitor::Commit({}, "OpenDBFailed");
  if (!opened) KqPC::SendSdkErrorReport(reopen ? "reopenDB" : "openDB", "-1", path, "");
  return opened;
}

bool KqPersistentManager::openDB() { return OpenAt(false); }
bool KqPersistentManager::reopenDB() { return OpenAt(true); }

bool KqPersistentManager::initTable() {
  auto dao = DaoOrCreate();
  for (const char* statement : {kCreateKqapSystem, kCreateTimestampConf, kCreateKqLog, kCreateKqSample}) {
    int code = 0;
    if (!dao->execute(statement, &code)) {
      KqPC::SendSdkErrorReport("initTable", "-1", "", "");
      return false;
    }
  }
  return true;
}

bool KqPersistentManager::recreate(const std::string& appKey) {
  Instance()->appKey = appKey;
  return DaoOrCreate()->close() && reopenDB() && initTable();
}

bool KqPersistentManager::insertLogs(std::vector<LogItem> items) {
  auto dao = DaoOrCreate();
  static const std::string statement = "insert into kq_log(eventid,priority,content,time,arg1) values (?, ?, ?, ?, ?)";
  for (const LogItem& item : items) {
    int code = 0;
    std::string reason;
    if (dao->execute(statement, {item.eventId, item.priority, item.content, item.time, item.arg1}, &code, &reason)) {
      DebugLog()->Log(1, "%s %d| KQ_TEST 成功入库[1]条 \n", kSource, __LINE__);
    } else {
      DebugLog()->Log(1, "%s %d| KQ_TEST 插入数据失败:sql[%s] \n", kSource, __LINE__, reason.c_str());
      KqPC::SendSdkErrorReport("insertLogs", "-1", reason, "");
    }
  }
  return true;
}

std::vector<LogItem> KqPersistentManager::queryLogsByLimits() {
  static const std::string statement = std::string(kSelectColumns) + " order by priority desc limit 350";
  QueryResult result;
  std::string reason;
  std::vector<LogItem> items;
  if (!DaoOrCreate()->query(statement, {}, &result, &reason)) {
    DebugLog()->Log(1, "%s %d| KQ_TEST 查询数据失败:sql[%s] \n", kSource, __LINE__, reason.c_str());
    SelfMonitor::Commit({}, "ReadDBFailed");
    KqPC::SendSdkErrorReport("queryLogsByLimits", "-1", reason, "");
    DebugLog()->Log(1, "queryLogsByLimits Failed\n");
    return items;
  }
  for (const auto& row : result.rows) items.push_back(ItemFrom(row));
  return items;
}

namespace {
// Row ids are the store's own decimal numbers; bound as integers so that the
// comparison with rowid is numeric. Anything else stays text and matches
// no row.
Parameters RowIds(const std::vector<std::string>& ids) {
  Parameters values;
  for (const std::string& id : ids) {
    char* end = nullptr;
    const long long number = std::strtoll(id.c_str(), &end, 10);
    if (!id.empty() && end && *end == '\0' && number >= INT32_MIN && number <= INT32_MAX)
      values.emplace_back(int32_t(number));
    else
      values.emplace_back(id);
  }
  return values;
}

std::string InList(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += i ? ", ?" : "?";
  return "(" + list + ")";
}
}  // namespace

std::vector<LogItem> KqPersistentManager::queryLogsByIds(std::vector<std::string> ids) {
  std::vector<LogItem> items;
  if (ids.empty()) return items;  // "in ()" is not SQL; nothing can match
  const std::string statement = std::string(kSelectColumns) + " where rowid in " + InList(ids.size());
  const Parameters values = RowIds(ids);
  QueryResult result;
  std::string reason;
  if (!DaoOrCreate()->query(statement, values, &result, &reason)) {
    DebugLog()->Log(1, "%s %d| KQ_TEST 删除前查询数据失败:sql[%s] \n", kSource, __LINE__, reason.c_str());
    KqPC::SendSdkErrorReport("queryLogsByIds", "-1", reason, "");
    return items;
  }
  try {
    for (const auto& row : result.rows) items.push_back(ItemFrom(row));
  } catch (const std::exception&) {
  }
  return items;
}

bool KqPersistentManager::deleteLogsByIds(std::vector<std::string> ids) {
  if (ids.empty()) return true;
  const std::string statement = "delete from kq_log where rowid in " + InList(ids.size());
  int code = 0;
  return DaoOrCreate()->execute(statement, RowIds(ids), &code);
}

UserDefaults::UserDefaults() {
  int code = 0;
  DaoOrCreate()->execute(kCreateUserDefaults, &code);
  loadAll();
}

UserDefaults* UserDefaults::Instance() { return Kq::Base::Singleton<UserDefaults>::Instance(); }

void UserDefaults::EnsureTable() {
  int code = 0;
  DaoOrCreate()->execute(kCreateUserDefaults, &code);
}

void UserDefaults::loadAll() {
  QueryResult result;
  if (!DaoOrCreate()->query("select * from w_user_defaults", &result)) return;
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& row : result.rows) values[Text(row, "key")] = Text(row, "value");
}

void KqPersistentManager::setUserDefault(const std::string& key, const std::string& value) {
  UserDefaults* defaults = UserDefaults::Instance();
  auto dao = DaoOrCreate();
  QueryResult result;
  if (!dao->query("select * from w_user_defaults where key = ?", {key}, &result)) return;
  {
    std::lock_guard<std::mutex> guard(defaults->lock);
    defaults->values[key] = value;
  }
  int code = 0;
  if (!result.rows.empty())
    dao->execute("update w_user_defaults set value = ? where key = ?", {value, key}, &code);
  else
    dao->execute("insert into w_user_defaults (key, value) values (?, ?)", {key, value}, &code);
}

std::string KqPersistentManager::getUserDefault(const std::string& key) {
  QueryResult result;
  if (!DaoOrCreate()->query("select * from w_user_defaults where key = ?", {key}, &result) || result.rows.empty())
    return {};
  return Text(result.rows.front(), "value");
}
