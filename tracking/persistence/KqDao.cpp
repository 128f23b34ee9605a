#include "KqDao.h"

#include <mutex>

namespace KqPC::Persistence {

namespace {
// How long a statement waits for a lock another connection holds.
constexpr int kBusyTimeoutMs = 10000;

std::mutex daoLock;
std::shared_ptr<KqDaoManager> dao;
}  // namespace

std::shared_ptr<KqDaoManager> Dao() {
  std::lock_guard<std::mutex> guard(daoLock);
  return dao;
}

std::shared_ptr<KqDaoManager> DaoOrCreate() {
  std::lock_guard<std::mutex> guard(daoLock);
  if (!dao) dao = std::make_shared<KqDaoManager>();
  return dao;
}

int KqDaoManager::connect(const std::string& path) {
  const std::string& use = path.empty() ? path_ : path;
  if (use.empty()) return -1;
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(use.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
  if (code != SQLITE_OK) {
    // A failed open still hands back a handle that holds memory.
    sqlite3_close(db);
    return code;
  }
  // Another connection may hold the file (a second process with the same
  // key, a reader such as the sqlite3 tool): a statement that finds it
  // locked waits for it rather than fail and lose its record.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  db_ = db;
  return code;
}

bool KqDaoManager::EnsureOpen(Shared* lock) {
  *lock = Shared(mutex_);
  if (db_) return true;
  lock->unlock();
  {
    std::unique_lock<std::shared_mutex> alone(mutex_);
    if (!db_ && connect(std::string()) != SQLITE_OK) return false;
  }
  *lock = Shared(mutex_);
  return db_ != nullptr;
}

bool KqDaoManager::open(DbOpenParameters parameters) {
  // Opening over an open connection would lose its handle for good.
  close();
  std::unique_lock<std::shared_mutex> alone(mutex_);
  path_ = parameters.path;
  name_ = parameters.name;
  other_ = parameters.other;
  return connect(std::string()) == SQLITE_OK;
}

bool KqDaoManager::close() {
  std::unique_lock<std::shared_mutex> alone(mutex_);
  if (!db_) return true;
  const int code = sqlite3_close(db_);
  db_ = nullptr;
  return code == SQLITE_OK;
}

bool KqDaoManager::Begin() { return sqlite3_exec(db_, "begin;", nullptr, nullptr, nullptr) == SQLITE_OK; }
void KqDaoManager::Commit() { sqlite3_exec(db_, "commit;", nullptr, nullptr, nullptr); }
void KqDaoManager::Rollback() { sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr); }

void KqDaoManager::readRow(sqlite3_stmt* statement, Row* row) {
  const int columns = sqlite3_column_count(statement);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    const unsigned char* text = sqlite3_column_text(statement, i);
    const int bytes = sqlite3_column_bytes(statement, i);
    (*row)[name ? name : ""] =
        KqDbAny(text ? std::string(reinterpret_cast<const char*>(text), size_t(bytes)) : std::string());
  }
}

bool KqDaoManager::Bind(sqlite3_stmt* statement, const Parameters& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int index = int(i) + 1;
    int code = SQLITE_OK;
    if (values[i].type() == typeid(int32_t)) {
      code = sqlite3_bind_int64(statement, index, values[i].as<int32_t>());
    } else if (values[i].type() == typeid(std::string)) {
      const std::string& text = values[i].text();
      code = sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    if (code != SQLITE_OK) return false;
  }
  return true;
}

std::string KqDaoManager::Expanded(sqlite3_stmt* statement, const std::string& fallback) {
  char* text = statement ? sqlite3_expanded_sql(statement) : nullptr;
  if (!text) return fallback;
  std::string out = text;
  sqlite3_free(text);
  return out;
}

bool KqDaoManager::query(const std::string& statement, QueryResult* result) {
  return query(statement, Parameters(), result);
}

bool KqDaoManager::query(const std::string& text, const Parameters& values, QueryResult* result,
                         std::string* reason) {
  if (reason) *reason = text;
  Shared lock;
  if (!EnsureOpen(&lock)) return false;
  const bool owned = Begin();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &statement, nullptr) != SQLITE_OK || !statement) {
    sqlite3_finalize(statement);
    // The connection is shared: a transaction left open here would swallow
    // every other thread's writes until some later read commits.
    if (owned) Rollback();
    return false;
  }
  if (!Bind(statement, values)) {
    if (reason) *reason = Expanded(statement, text);
    sqlite3_finalize(statement);
    if (owned) Rollback();
    return false;
  }
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    Row row;
    readRow(statement, &row);
    if (!row.empty() && result) result->rows.push_back(std::move(row));
  }
  if (reason) *reason = Expanded(statement, text);
  sqlite3_finalize(statement);
  Commit();
  if (result) result->status = 0;
  return code == SQLITE_DONE;
}

bool KqDaoManager::execute(const std::string& statement, int* code) {
  Shared lock;
  if (!EnsureOpen(&lock)) {
    if (code) *code = SQLITE_CANTOPEN;
    return false;
  }
  const int result = sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr);
  if (code) *code = result;
  return result == SQLITE_OK;
}

bool KqDaoManager::execute(const std::string& text, const Parameters& values, int* code, std::string* reason) {
  if (reason) *reason = text;
  Shared lock;
  if (!EnsureOpen(&lock)) {
    if (code) *code = SQLITE_CANTOPEN;
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &statement, nullptr);
  if (result == SQLITE_OK && statement) {
    result = Bind(statement, values) ? sqlite3_step(statement) : SQLITE_RANGE;
    if (result == SQLITE_DONE || result == SQLITE_ROW) result = SQLITE_OK;
    if (reason) *reason = Expanded(statement, text);
  }
  sqlite3_finalize(statement);
  if (code) *code = result;
  return result == SQLITE_OK;
}

// One statement run once per parameter set inside one transaction: a query
// keeps every row each run gives; an execution steps once and keeps what the
// finished statement still reads.
bool KqDaoManager::runBatch(const BatchRequest& request, QueryResult* result, bool query) {
  if (request.statement.empty() || !result) return true;
  Shared lock;
  if (!EnsureOpen(&lock)) return false;
  const bool owned = Begin();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, request.statement.c_str(), -1, &statement, nullptr) != SQLITE_OK || !statement) {
    sqlite3_finalize(statement);
    if (owned) Rollback();
    return false;
  }
  for (const Parameters& values : request.parameters) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    Bind(statement, values);
    for (int step = sqlite3_step(statement); query ? step == SQLITE_ROW : step == SQLITE_DONE;
         step = query ? sqlite3_step(statement) : SQLITE_OK) {
      Row row;
      readRow(statement, &row);
      if (!row.empty()) result->rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  Commit();
  result->status = 0;
  return true;
}

bool KqDaoManager::queryBatch(const BatchRequest& request, QueryResult* result) {
  return runBatch(request, result, true);
}

bool KqDaoManager::executeBatch(const BatchRequest& request, QueryResult* result) {
  return runBatch(request, result, false);
}

}  // namespace KqPC::Persistence
