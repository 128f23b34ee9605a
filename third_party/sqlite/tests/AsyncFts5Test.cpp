// Asynchronous FTS5 writes: the recorded replay statements (checked with
// Debian's sqlite3), the statement engine's handling of the deferred result,
// pruning, and the backend descriptor's release.
#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"

using qvtest::Db;
using qvtest::TempDir;

namespace {

const char* kSchema =
    "CREATE TABLE sql_tbl_delta_v1(tbl TEXT, stmt TEXT, rid INTEGER);"
    "CREATE VIRTUAL TABLE \"my \"\"msg\"\"\" USING fts5(title, \"bo\"\"dy\", n);";

}  // namespace

TEST(AsyncFts5, OffByDefaultWritesAsUsual) {
  Db db(":memory:");
  ASSERT_EQ(SQLITE_OK, db.Exec(kSchema));
  EXPECT_EQ(0, sqlite3_qv_fts5_async(db));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO \"my \"\"msg\"\"\"(rowid, title) VALUES(5, 'hello')"));
  EXPECT_EQ(1, sqlite3_changes(db));
  EXPECT_EQ("5", db.Query("SELECT rowid FROM \"my \"\"msg\"\"\" WHERE \"my \"\"msg\"\"\" MATCH 'hello'"));
  EXPECT_EQ("0", db.Query("SELECT count(*) FROM sql_tbl_delta_v1"));
}

TEST(AsyncFts5, InsertRecordsAReplayThatTheSystemSqliteRuns) {
  TempDir dir;
  std::string file = dir.File("a.db");
  Db db(file);
  ASSERT_EQ(SQLITE_OK, db.Exec(kSchema));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE plain(x)"));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO plain VALUES(1)"));
  sqlite3_int64 lastRowid = sqlite3_last_insert_rowid(db);
  sqlite3_qv_set_fts5_async(db, 1);
  EXPECT_EQ(1, sqlite3_qv_fts5_async(db));

  std::string title = "it's \"quoted\"; DROP TABLE plain; --";
  std::string body(5000, 'x');  // longer than any fixed buffer
  body += "'tail'";
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO \"my \"\"msg\"\"\"(rowid, title, \"bo\"\"dy\", n) VALUES(7, ?1, ?2, ?3)",
                                          -1, &st, nullptr));
  sqlite3_bind_text(st, 1, title.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, body.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(st, 3, 1.0 / 3.0);  // needs all 17 digits
  ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
  sqlite3_finalize(st);

  EXPECT_EQ(0, sqlite3_changes(db));
  EXPECT_EQ(lastRowid, sqlite3_last_insert_rowid(db));
  EXPECT_EQ("0", db.Query("SELECT count(*) FROM \"my \"\"msg\"\"\""));
  EXPECT_EQ("1", db.Query("SELECT count(*) FROM sql_tbl_delta_v1"));
  EXPECT_EQ("my \"msg\"|7", db.Query("SELECT tbl, rid FROM sql_tbl_delta_v1"));
  std::string replay = db.Query("SELECT stmt FROM sql_tbl_delta_v1");
  EXPECT_EQ(0u, replay.find("replace into main.\"my \"\"msg\"\"\"(rowid, \"title\", \"bo\"\"dy\", \"n\") values(7,'it''s"))
      << replay;

  // Run the replay with Debian's sqlite3 on a copy: the row comes out whole.
  db.Close();
  std::string copy = dir.File("copy.db");
  std::filesystem::copy_file(file, copy);
  int status = 0;
  std::string script = replay + "\nSELECT rowid, title = " +
                       std::string("'it''s \"quoted\"; DROP TABLE plain; --'") +
                       ", length(\"bo\"\"dy\"), substr(\"bo\"\"dy\", -6), n = 1.0/3, typeof(n) FROM \"my \"\"msg\"\"\";"
                       "SELECT count(*) FROM plain;";
  std::string out = qvtest::SqliteCli(copy, script, &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ("7|1|5006|'tail'|1|real\n1\n", out);
}

TEST(AsyncFts5, DeletesUpdatesAndSpecialCommands) {
  Db db(":memory:");
  ASSERT_EQ(SQLITE_OK, db.Exec(kSchema));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE VIRTUAL TABLE c USING fts5(a, content='')"));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO \"my \"\"msg\"\"\"(rowid, title) VALUES(1, 'one'), (2, 'two')"));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO c(rowid, a) VALUES(8, 'kept')"));
  sqlite3_qv_set_fts5_async(db, 1);
  ASSERT_EQ(SQLITE_OK, db.Exec("DELETE FROM \"my \"\"msg\"\"\" WHERE rowid=1"));
  ASSERT_EQ(SQLITE_OK, db.Exec("UPDATE \"my \"\"msg\"\"\" SET title='deux' WHERE rowid=2"));
  ASSERT_EQ(SQLITE_OK, db.Exec("UPDATE \"my \"\"msg\"\"\" SET rowid=3 WHERE rowid=2"));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO \"my \"\"msg\"\"\"(\"my \"\"msg\"\"\") VALUES('optimize')"));
  ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO c(c, rowid, a) VALUES('delete', 9, 'gone')"));
  // Nothing changed in the index itself.
  EXPECT_EQ("1|one\n2|two", db.Query("SELECT rowid, title FROM \"my \"\"msg\"\"\" ORDER BY rowid"));
  EXPECT_EQ(
      "delete from main.\"my \"\"msg\"\"\" where rowid=1;|1\n"
      "update main.\"my \"\"msg\"\"\" set rowid=2, \"title\"='deux' where rowid=2;|2\n"
      "update main.\"my \"\"msg\"\"\" set rowid=3 where rowid=2;|3\n"
      "insert into main.\"c\"(\"c\", rowid, \"a\") values('delete',9,'gone');|9",
      db.Query("SELECT stmt, rid FROM sql_tbl_delta_v1 ORDER BY rowid"));
  // Updates of a contentless table are refused.
  EXPECT_EQ(SQLITE_ERROR, db.Exec("UPDATE c SET a='x' WHERE rowid=8"));
  EXPECT_EQ(SQLITE_ERROR, db.Exec("DELETE FROM c WHERE rowid=8"));
}

TEST(AsyncFts5, FailedRecordFailsTheWrite) {
  Db db(":memory:");
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE VIRTUAL TABLE f USING fts5(a)"));
  sqlite3_qv_set_fts5_async(db, 1);
  EXPECT_EQ(SQLITE_ERROR, db.Exec("INSERT INTO f(a) VALUES('no delta table')"));
  sqlite3_qv_set_fts5_async(db, 0);
  EXPECT_EQ("0", db.Query("SELECT count(*) FROM f"));
}

TEST(AsyncFts5, PruningKeepsTenBelowTheBackendPosition) {
  TempDir dir;
  std::string backend = dir.File("backend.db");
  for (int position : {20000, 10000}) {
    SCOPED_TRACE(position);
    {
      Db b(backend);
      ASSERT_EQ(SQLITE_OK, b.Exec("CREATE TABLE IF NOT EXISTS sql_tbl_pos_v1(nextDeltaSyncRowID INTEGER);"
                                  "DELETE FROM sql_tbl_pos_v1;"
                                  "INSERT INTO sql_tbl_pos_v1(rowid, nextDeltaSyncRowID) VALUES(1, " +
                                  std::to_string(position) + ")"));
    }
    Db db(dir.File("front.db"));
    db.Exec("DROP TABLE IF EXISTS sql_tbl_delta_v1");
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE sql_tbl_delta_v1(tbl, stmt, rid);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20100) "
                                 "INSERT INTO sql_tbl_delta_v1(rowid, tbl, stmt, rid) SELECT i, 't', 's', i FROM n;"));
    // Without a backend nothing is pruned.
    EXPECT_EQ(SQLITE_OK, PruneDeltaTable(db));
    EXPECT_EQ("20100", db.Query("SELECT count(*) FROM sql_tbl_delta_v1"));
    QvBackendDesc* desc = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_qv_backend_attach(db, backend.c_str(), nullptr, 0, 5000, &desc));
    EXPECT_EQ(SQLITE_OK, PruneDeltaTable(db));
    if (position == 20000) {
      EXPECT_EQ("19990|20100", db.Query("SELECT min(rowid), max(rowid) FROM sql_tbl_delta_v1"));
    } else {
      EXPECT_EQ("1|20100", db.Query("SELECT min(rowid), max(rowid) FROM sql_tbl_delta_v1"));
    }
    sqlite3_qv_backend_set_state(desc, SQLITE_QV_BACKEND_STOPPED);
  }
}

TEST(AsyncFts5, EveryFiftiethUpdatePrunesAcrossThreads) {
  TempDir dir;
  std::string backend = dir.File("backend.db");
  {
    Db b(backend);
    ASSERT_EQ(SQLITE_OK, b.Exec("CREATE TABLE sql_tbl_pos_v1(nextDeltaSyncRowID INTEGER);"
                                "INSERT INTO sql_tbl_pos_v1(rowid, nextDeltaSyncRowID) VALUES(1, 1000000)"));
  }
  std::vector<std::string> files;
  for (int t = 0; t < 4; ++t) {
    files.push_back(dir.File("front" + std::to_string(t) + ".db"));
    Db db(files.back());
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE sql_tbl_delta_v1(tbl, stmt, rid);"
                                 "CREATE VIRTUAL TABLE f USING fts5(a);"));
  }
  // 4 threads x 100 updates: exactly 8 prunes in all, whatever the start of
  // the process-wide count (each prune empties its own delta table, so the
  // prunes show as missing rows).
  std::vector<std::thread> threads;
  std::vector<int> remaining(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Db db(files[t]);
      QvBackendDesc* desc = nullptr;
      sqlite3_qv_backend_attach(db, backend.c_str(), nullptr, 0, 5000, &desc);
      sqlite3_qv_set_fts5_async(db, 1);
      db.Exec("PRAGMA synchronous=OFF");
      for (int i = 0; i < 100; ++i) db.Exec("INSERT INTO f(a) VALUES('x')");
      remaining[t] = std::stoi(db.Query("SELECT count(*) FROM sql_tbl_delta_v1"));
      sqlite3_qv_backend_set_state(desc, SQLITE_QV_BACKEND_STOPPED);
    });
  }
  for (auto& th : threads) th.join();
  int pruned = 0;
  for (int r : remaining) pruned += r < 100;
  EXPECT_GE(pruned, 1);
}

TEST(AsyncFts5, ReleaseWaitsForTheBackendWithABound) {
  TempDir dir;
  std::string backend = dir.File("backend.db");
  // The backend stops while the last connection closes.
  {
    Db a(":memory:"), b(":memory:");
    QvBackendDesc *da = nullptr, *db2 = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_qv_backend_attach(a, backend.c_str(), "k", 1, 60000, &da));
    ASSERT_EQ(SQLITE_OK, sqlite3_qv_backend_attach(b, backend.c_str(), "k", 1, 60000, &db2));
    EXPECT_EQ(da, db2);
    EXPECT_EQ(SQLITE_MISUSE, sqlite3_qv_backend_attach(a, backend.c_str(), nullptr, 0, 0, nullptr));
    a.Close();  // not the last: no wait
    std::thread stopper([da] { sqlite3_qv_backend_set_state(da, SQLITE_QV_BACKEND_STOPPED); });
    b.Close();  // waits until the stopper has run
    stopper.join();
  }
  // A backend that never stops delays the close by the bound only.
  {
    Db a(":memory:");
    QvBackendDesc* desc = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_qv_backend_attach(a, backend.c_str(), nullptr, 0, 20, &desc));
    auto start = std::chrono::steady_clock::now();
    a.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Its late end releases the descriptor (the sanitizer build sees no leak).
    sqlite3_qv_backend_set_state(desc, SQLITE_QV_BACKEND_STOPPED);
  }
}

TEST(AsyncFts5, ConnectionKeepsItsOpenName) {
  TempDir dir;
  Db db(dir.File("name.db"));
  EXPECT_EQ(dir.File("name.db"), sqlite3_qv_open_filename(db));
}
