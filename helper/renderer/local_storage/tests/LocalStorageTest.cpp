// The local store: first and later starts, checked with Debian's sqlite3, and
// the recovery of a file that is not a database.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalStorage.h"
#include "SQLiteDatabase.h"
#include "TestFiles.h"
#include "quorvel_sqlite.h"

namespace {

// Gives a test its own folder, removed with its contents at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvstore.XXXXXX").string();
    // mkdtemp writes the final name into its argument, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Widens byte by byte, which is right only for ASCII paths.
  std::u16string Folder() const { return std::u16string(path_.begin(), path_.end()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the sqlite3 command as a separate process and returns its output with stderr mixed in. Both
// arguments sit inside single quotes in the shell line, so neither may contain one.
std::string Cli(const std::string& db, const std::string& sql, int* status = nullptr) {
  std::string cmd = "sqlite3 -batch '" + db + "' '" + sql + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status, not the bare exit code; callers can rely only on zero against
  // non-zero.
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

std::string Read(const std::string& path) {
  return quorveltest::ReadFileText(path);
}

// Replaces any existing content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next step reads it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// LocalStorage is a process-wide singleton; every test closes it again.
struct StoreGuard {
  // Declare it after the TempDir: destructors run in reverse, so the store closes before its
  // folder is removed, even when an ASSERT leaves the test early.
  ~StoreGuard() { LocalStorage::GetInstance()->Close(); }
};

// SQLite keeps the statement's text from the table name on, so the double space after TEXT must
// match the one in LocalStorage::Init, while IF NOT EXISTS is gone.
const char* kSchema = "CREATE TABLE LocalStorage ( key TEXT  PRIMARY KEY NOT NULL , value TEXT );\n";

}  // namespace

TEST(LocalStorage, FirstStartCreatesAWalStoreTheSystemSqliteReads) {
  TempDir dir;
  StoreGuard guard;
  LocalStorage* store = LocalStorage::GetInstance();
  ASSERT_TRUE(store->Init(dir.Folder()));
  EXPECT_TRUE(store->IsInitialized());
  std::string db = dir.File("localstorage.db3");
  ASSERT_TRUE(std::filesystem::exists(db));
  EXPECT_TRUE(std::filesystem::exists(db + "-wal"));  // companions while open
  store->Close();
  EXPECT_FALSE(store->IsInitialized());
  // WAL mode is recorded in the file itself, so another process sees it after the store has
  // closed.
  EXPECT_EQ("wal\n", Cli(db, "PRAGMA journal_mode;"));
  EXPECT_EQ(kSchema, Cli(db, ".schema"));
  // A second start finds the table and changes nothing.
  std::string before = Read(db);
  ASSERT_TRUE(store->Init(dir.Folder()));
  store->Close();
  // Byte equality shows that the start-up statements write nothing when the table and WAL mode are
  // already there.
  EXPECT_EQ(before, Read(db));
  EXPECT_EQ(kSchema, Cli(db, ".schema"));
}

TEST(LocalStorage, EmptyFolderIsRefused) {
  TempDir dir;
  StoreGuard guard;
  std::string log = dir.File("helper.log");
  setenv("FENLOG_FILE", log.c_str(), 1);
  EXPECT_FALSE(LocalStorage::GetInstance()->Init(std::u16string()));
  unsetenv("FENLOG_FILE");
  std::string line = Read(log);
  EXPECT_NE(std::string::npos, line.find(":ERROR ")) << line;
  EXPECT_NE(std::string::npos, line.find("] LocalStorage.cpp(")) << line;
  EXPECT_NE(std::string::npos, line.find(") error code=1, reason=storage file path is empty!\n")) << line;
  // The logging macro passes this function name along, but the written line must not show it.
  EXPECT_EQ(std::string::npos, line.find("LocalStorage::Init")) << line;
  EXPECT_FALSE(LocalStorage::GetInstance()->IsInitialized());
  // The empty folder is refused before a database is opened, so the pointer stays null.
  EXPECT_EQ(nullptr, LocalStorage::GetInstance()->GetDatabase());
}

TEST(LocalStorage, FolderWithoutTrailingSeparator) {
  TempDir dir;
  StoreGuard guard;
  // The path ends in a slash here; the database must still land directly in the folder.
  std::u16string folder = dir.Folder() + u"/";
  ASSERT_TRUE(LocalStorage::GetInstance()->Init(folder));
  EXPECT_TRUE(std::filesystem::exists(dir.File("localstorage.db3")));
}

TEST(LocalStorage, TextFileIsSetAsideWithItsCompanions) {
  TempDir dir;
  StoreGuard guard;
  std::string db = dir.File("localstorage.db3");
  const std::string text = "this is not a database, just some text that happens to be here\n";
  Write(db, text);
  Write(db + "-wal", "stale log");
  Write(db + "-shm", "stale index");
  // A backup left by an earlier recovery does not stop this one.
  Write(db + "_back", "earlier");
  ASSERT_TRUE(LocalStorage::GetInstance()->Init(dir.Folder()));
  // Read before Close, which drops the Database and the name with it. As _back is taken,
  // FreeBackupName moves on to _back1.
  EXPECT_EQ("localstorage.db3_back1",
            std::filesystem::path(LocalStorage::GetInstance()->GetDatabase()->GetBackupFileName()).filename());
  LocalStorage::GetInstance()->Close();
  EXPECT_EQ(text, Read(db + "_back1"));
  // SQLite may already have dropped the companions while it probed the file;
  // whatever is left moves with it, and none stays beside the fresh store.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string left = Read(db + suffix);
    EXPECT_TRUE(left != "stale log" && left != "stale index") << suffix;
  }
  EXPECT_EQ("earlier", Read(db + "_back"));
  EXPECT_EQ(kSchema, Cli(db, ".schema"));
  EXPECT_EQ("wal\n", Cli(db, "PRAGMA journal_mode;"));
  EXPECT_EQ("ok\n", Cli(db, "PRAGMA integrity_check;"));
}

TEST(SQLiteDatabase, ErrorsCarryBothCodesAndTheMessage) {
  TempDir dir;
  // Open failure: a folder that does not exist, without create.
  try {
    SQLite::Database db(dir.File("missing/x.db"), SQLITE_OPEN_READWRITE, 100, "");
    FAIL() << "opened";
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(SQLITE_CANTOPEN, e.code);
    // The low byte of an extended code is the primary code: 526, which is 14 + 2 * 256, would
    // reduce to 14.
    EXPECT_EQ(SQLITE_CANTOPEN, e.GetExtendedCode() & 0xff);
    EXPECT_STRNE("", e.what());
  }
  auto db = SQLite::OpenLocalDatabase(dir.File("e.db"), 6, 100);
  // Execute reports changed rows, so creating a table gives 0 and the insert below gives 1.
  EXPECT_EQ(0, db->Execute("CREATE TABLE t(a UNIQUE)"));
  EXPECT_EQ(1, db->Execute("INSERT INTO t VALUES(1)"));
  try {
    db->Execute("INSERT INTO t VALUES(1)");
    FAIL() << "no constraint error";
  } catch (const SQLite::Exception& e) {
    // The two codes differ here: the call returns the primary code 19, while the connection holds
    // 2067, which is 19 + 8 * 256.
    EXPECT_EQ(SQLITE_CONSTRAINT, e.code);
    EXPECT_EQ(SQLITE_CONSTRAINT_UNIQUE, e.GetExtendedCode());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("UNIQUE"));
  }
  EXPECT_NO_THROW(db->CheckResult(0));
  // CheckResult goes by its argument alone; no call on this connection has to have been busy.
  EXPECT_THROW(db->CheckResult(SQLITE_BUSY), SQLite::Exception);
}

// Each block closes its connection before the next one opens the same file under a key of its own.
TEST(SQLiteDatabase, KeyedDatabaseRecoversUnderItsKey) {
  TempDir dir;
  std::string path = dir.File("k.db");
  {
    SQLite::Database db(path, 6, 100, "store key");
    db.Execute("CREATE TABLE t(a); INSERT INTO t VALUES(42);");
  }
  {
    // Under its key the file opens as it is.
    SQLite::Database db(path, 6, 100, "store key");
    EXPECT_EQ("", db.GetBackupFileName());
    // The count is 0 because a SELECT changes no rows; what matters is that reading the table does
    // not throw.
    EXPECT_EQ(0, db.Execute("SELECT * FROM t"));
  }
  {
    // Under another key it is not a database: set aside, a fresh keyed file
    // takes its place.
    SQLite::Database db(path, 6, 100, "wrong key");
    EXPECT_EQ(path + "_back", db.GetBackupFileName());
    db.Execute("CREATE TABLE fresh(x)");
  }
  EXPECT_TRUE(std::filesystem::exists(path + "_back"));
  int status = 0;
  Cli(path, "SELECT * FROM fresh;", &status);
  EXPECT_NE(0, status);  // enciphered
}

namespace {

// A store with `rows` rows. With `onlyInLog`, the table is checkpointed
// empty and the rows are small: they touch only the table's pages, never
// page 1, and the connection closes without a checkpoint, so every committed
// row sits in the -wal alone.
void MakeStore(const std::string& db, int rows, bool onlyInLog) {
  SQLite::Database store(db, 6, 100, "");
  store.Execute("CREATE TABLE IF NOT EXISTS LocalStorage ( key TEXT  PRIMARY KEY NOT NULL , value TEXT );");
  // Moves the empty table into the main file and empties the log, so that the rows inserted next
  // exist only in the log.
  if (onlyInLog) store.Execute("PRAGMA wal_checkpoint(TRUNCATE);");
  // Counts from 1 to rows and inserts key1, key2 and so on. The long form stores 200 characters
  // per value, so 200 rows take about 40000 bytes and span many pages.
  store.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                ") INSERT INTO LocalStorage SELECT 'key' || i, " + (onlyInLog ? "'v'" : "printf('%.200c', 'v')") +
                " FROM n;");
  // Must be set before the destructor closes the connection at the end of this function; that
  // close would otherwise copy the log into the main file and delete it.
  if (onlyInLog) sqlite3_db_config(store.GetHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace

TEST(LocalStorage, FreshProfileGetsItsPrivateFolder) {
  TempDir dir;
  StoreGuard guard;
  // Neither level exists yet, so both have to be created on the way.
  const std::string folder = dir.File("config/Quorvel");
  ASSERT_TRUE(LocalStorage::GetInstance()->Init(std::u16string(folder.begin(), folder.end())));
  EXPECT_TRUE(std::filesystem::exists(folder + "/localstorage.db3"));
  for (const std::string& made : {dir.File("config"), folder}) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(made.c_str(), &st)) << made;
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(0700u, st.st_mode & 07777) << made;
    EXPECT_EQ(::geteuid(), st.st_uid) << made;
  }
}

TEST(LocalStorage, SetAsideFileKeepsItsLogAndGivesEveryRowBack) {
  TempDir dir;
  StoreGuard guard;
  const std::string db = dir.File("localstorage.db3");
  MakeStore(db, 40, true);
  ASSERT_TRUE(std::filesystem::exists(db + "-wal"));
  std::string damaged = Read(db);
  // The first 16 bytes identify a SQLite file. They are kept so that the backup can be made
  // readable again below.
  const std::string header = damaged.substr(0, 16);
  damaged.replace(0, 16, std::string(16, '\x5a'));
  Write(db, damaged);
  const std::string log = Read(db + "-wal");

  ASSERT_TRUE(LocalStorage::GetInstance()->Init(dir.Folder()));
  LocalStorage::GetInstance()->Close();
  const std::string backup = db + "_back";
  // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
  EXPECT_TRUE(damaged == Read(backup)) << "the set-aside file changed";
  EXPECT_TRUE(log == Read(backup + "-wal")) << "its log changed";
  std::string restored = Read(backup);
  // With its header back, the backup opens together with the log renamed beside it, and the 40
  // rows come out of that log.
  restored.replace(0, 16, header);
  Write(backup, restored);
  EXPECT_EQ("40\n", Cli(backup, "SELECT count(*) FROM LocalStorage;"));
  EXPECT_EQ("0\n", Cli(db, "SELECT count(*) FROM LocalStorage;"));
}

TEST(LocalStorage, MalformedFilesAreSetAsideUnchanged) {
  // All three kinds of damage leave the first 100 bytes intact, so the file still looks like a
  // database. The flipped range, 3900 to 4095, is the end of the first 4096-byte page, where
  // SQLite places the schema entries.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"schema area flipped", [](std::string& f) { for (size_t i = 3900; i < 4096; ++i) f[i] ^= 0x55; }},
      {"cut to 100 bytes", [](std::string& f) { f.resize(100); }},
      {"cut to 3 pages", [](std::string& f) { f.resize(3 * 4096); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StoreGuard guard;
    const std::string db = dir.File("localstorage.db3");
    MakeStore(db, 200, false);
    std::string damaged = Read(db);
    // More than four pages are needed so that the cut to three really loses some.
    ASSERT_GT(damaged.size(), 4u * 4096);
    c.damage(damaged);
    Write(db, damaged);
    ASSERT_TRUE(LocalStorage::GetInstance()->Init(dir.Folder()));
    // The name is set only when the Database constructor itself recovers. Had Init set the file
    // aside after its CREATE TABLE failed, the new Database it opens would report an empty name.
    EXPECT_EQ(db + "_back", LocalStorage::GetInstance()->GetDatabase()->GetBackupFileName());
    LocalStorage::GetInstance()->Close();
    EXPECT_TRUE(damaged == Read(db + "_back")) << "the set-aside file changed";
    EXPECT_EQ(kSchema, Cli(db, ".schema"));
    EXPECT_EQ("ok\n", Cli(db, "PRAGMA integrity_check;"));
  }
}

TEST(LocalStorage, AFailedStartLeavesNoConnectionBehind) {
  TempDir dir;
  StoreGuard guard;
  const std::string db = dir.File("localstorage.db3");
  // Its name is taken by an index: the table cannot be made.
  Cli(db, "CREATE TABLE t(a); CREATE INDEX LocalStorage ON t(a);");
  // The name clash is an ordinary SQL error, not an unreadable file, so Init rethrows it
  // internally, drops the connection and sets nothing aside.
  EXPECT_FALSE(LocalStorage::GetInstance()->Init(dir.Folder()));
  EXPECT_EQ(nullptr, LocalStorage::GetInstance()->GetDatabase());
  // Closing the last connection removes the companions, so their absence shows that Init released
  // it. The guard would not: Close does nothing while the store is uninitialised.
  EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
}
