// The page cipher's fixed-key scheme, checked from outside: the file
// deciphers with the one key under the openssl and sqlite3 command-line
// tools, whatever the key text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport.h"

namespace {

const char kKeyHex[] = "3c8e1f6a92d04b7591e2a6c4f80d3b17";
const unsigned char kKey[16] = {0x3c, 0x8e, 0x1f, 0x6a, 0x92, 0xd0, 0x4b, 0x75,
                                0x91, 0xe2, 0xa6, 0xc4, 0xf8, 0x0d, 0x3b, 0x17};

// As the tracking store keys its connections: the fixed-key scheme first.
int SetKey(sqlite3* db, const void* key, int length) {
  sqlite3_qv_set_fixed_key(kKey);
  sqlite3_qv_set_fixed_key_scheme(db, 1);
  return sqlite3CodecAttach(db, 0, key, length);
}
int Rekey(sqlite3* db, const void* key, int length) {
  sqlite3_qv_set_fixed_key_scheme(db, 1);
  return sqlite3_rekey(db, key, length);
}

class FixedKeyCodecTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  static sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    return db;
  }
  static int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  static void Fill(sqlite3* db) {
    ASSERT_EQ(Exec(db,
                   "create table kq_log(id integer primary key, eventId text, content text);"
                   "with recursive n(i) as (select 1 union all select i+1 from n where i<300) "
                   "insert into kq_log(eventId, content) select '2101', printf('record %d ', i) || hex(zeroblob(40)) "
                   "from n;"),
              SQLITE_OK);
  }
  static std::string Dump(const std::string& path) {
    return qvtest::Run("sqlite3 " + qvtest::ShellQuote(path) + " .dump 2>&1");
  }
  static std::string Head(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    return head;
  }

  qvtest::TempDir dir_;
};

TEST_F(FixedKeyCodecTest, AnyKeyTextEnciphersWithTheOneKey) {
  sqlite3* plain = Open(Path("plain.db"));
  Fill(plain);
  sqlite3_close(plain);
  const std::string expected = Dump(Path("plain.db"));
  ASSERT_NE(expected.find("record 300"), std::string::npos);

  for (const std::string key : {"x", "another key text longer than sixteen bytes"}) {
    const std::string keyed = Path("keyed.db"), deciphered = Path("deciphered.db");
    std::filesystem::remove(keyed);
    sqlite3* db = Open(keyed);
    ASSERT_EQ(SetKey(db, key.data(), int(key.size())), SQLITE_OK);
    Fill(db);
    sqlite3_close(db);
    EXPECT_NE(Head(keyed), std::string("SQLite format 3\0", 16)) << key;
    qvtest::Run("openssl enc -d -aes-128-ecb -nopad -K " + std::string(kKeyHex) + " -in " + keyed +
                     " -out " + deciphered);
    EXPECT_EQ(Dump(deciphered), expected) << key;

    // Reopened with some other key text, the store reads back.
    db = Open(keyed);
    ASSERT_EQ(SetKey(db, "other", 5), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from kq_log", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 300);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
}

TEST_F(FixedKeyCodecTest, EmptyKeyAndRekeyToEmptyLeavePlainFiles) {
  sqlite3* db = Open(Path("empty.db"));
  EXPECT_EQ(SetKey(db, "", 0), SQLITE_OK);
  Fill(db);
  sqlite3_close(db);
  EXPECT_EQ(Head(Path("empty.db")), std::string("SQLite format 3\0", 16));
  const std::string expected = Dump(Path("empty.db"));

  db = Open(Path("rekeyed.db"));
  ASSERT_EQ(SetKey(db, "y", 1), SQLITE_OK);
  Fill(db);
  EXPECT_EQ(Rekey(db, "", 0), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Head(Path("rekeyed.db")), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(Dump(Path("rekeyed.db")), expected);

  // And back: a plain store keyed by rekey deciphers with the one key.
  db = Open(Path("rekeyed.db"));
  EXPECT_EQ(Rekey(db, "z", 1), SQLITE_OK);
  sqlite3_close(db);
  qvtest::Run("openssl enc -d -aes-128-ecb -nopad -K " + std::string(kKeyHex) + " -in " +
                   Path("rekeyed.db") + " -out " + Path("back.db"));
  EXPECT_EQ(Dump(Path("back.db")), expected);
}

TEST_F(FixedKeyCodecTest, PlainAttachBesideAKeyedMainFails) {
  sqlite3* db = Open(Path("main.db"));
  ASSERT_EQ(SetKey(db, "k", 1), SQLITE_OK);
  Fill(db);
  const std::string other = Path("other.db");
  struct Case {
    std::string sql;
    int expected;
  };
  const Case cases[] = {
      {"attach " + qvtest::ShellQuote(other) + " as a1", SQLITE_ERROR},
      {"attach " + qvtest::ShellQuote(other) + " as a2 key ''", SQLITE_ERROR},
      {"attach " + qvtest::ShellQuote(other) + " as a3 key 'q'", SQLITE_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(Exec(db, c.sql.c_str()), c.expected) << c.sql;
  EXPECT_EQ(Exec(db, "create table a3.t(x); insert into a3.t values('attached');"), SQLITE_OK);
  EXPECT_EQ(sqlite3CodecAttach(db, 1, "", 0), SQLITE_ERROR);
  sqlite3_close(db);
  EXPECT_NE(Head(other), std::string("SQLite format 3\0", 16));

  // The key-text scheme keeps the landed rule: a plain attachment is allowed.
  db = Open(Path("textkey.db"));
  sqlite3_qv_set_fixed_key_scheme(db, 0);
  ASSERT_EQ(sqlite3CodecAttach(db, 0, "k", 1), SQLITE_OK);
  Fill(db);
  EXPECT_EQ(Exec(db, ("attach " + qvtest::ShellQuote(Path("plain-other.db")) + " as p").c_str()), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace
