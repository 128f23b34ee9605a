// The page cipher: file format against OpenSSL's command line and Debian's
// sqlite3, keying through every entry point, and re-keying.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include "TestSupport.h"

using qvtest::Db;
using qvtest::TempDir;

namespace {

void Fill(Db& db, int rows) {
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE IF NOT EXISTS t(a INTEGER PRIMARY KEY, b TEXT)"));
  ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN"));
  for (int i = 0; i < rows; ++i) {
    ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t(b) VALUES(printf('row %d %s', " + std::to_string(i) +
                                 ", hex(randomblob(40))))"));
  }
  ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT"));
}

std::string Decrypt(const TempDir& dir, const std::string& file, const std::string& key) {
  std::string plain = dir.File("plain.db");
  int status = 0;
  std::string out = qvtest::Run("openssl enc -d -aes-128-ecb -nopad -K " + qvtest::PaddedKeyHex(key) + " -in " +
                                    qvtest::ShellQuote(file) + " -out " + qvtest::ShellQuote(plain),
                                &status);
  EXPECT_EQ(0, status) << out;
  return plain;
}

}  // namespace

TEST(PageCipher, Fips197VectorAndKeyFilling) {
  // FIPS-197 appendix C.1.
  unsigned char key[16], block[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    block[i] = static_cast<unsigned char>(i * 0x11);
  }
  ASSERT_EQ(SQLITE_OK, sqlite3_qv_cipher_blocks(key, 16, 1, block, 16));
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", qvtest::Hex(block, 16));
  ASSERT_EQ(SQLITE_OK, sqlite3_qv_cipher_blocks(key, 16, 0, block, 16));
  EXPECT_EQ("00112233445566778899aabbccddeeff", qvtest::Hex(block, 16));

  // A short key is the key followed by filler; only 16 bytes count.
  unsigned char a[32] = {0}, b[32] = {0}, c[32] = {0};
  std::string shortKey = "abc";
  std::string filled = shortKey + std::string(13, static_cast<char>(SQLITE_QV_KEY_FILLER));
  std::string longKey = filled + "ignored tail";
  sqlite3_qv_cipher_blocks(shortKey.data(), 3, 1, a, 32);
  sqlite3_qv_cipher_blocks(filled.data(), 16, 1, b, 32);
  sqlite3_qv_cipher_blocks(longKey.data(), static_cast<int>(longKey.size()), 1, c, 32);
  EXPECT_EQ(0, std::memcmp(a, b, 32));
  EXPECT_EQ(0, std::memcmp(a, c, 32));
  // Electronic code book: equal plaintext blocks, equal ciphertext blocks.
  EXPECT_EQ(0, std::memcmp(a, a + 16, 16));
  EXPECT_EQ(SQLITE_MISUSE, sqlite3_qv_cipher_blocks(key, 16, 1, block, 15));
}

// The processor's AES instructions and OpenSSL give the same bytes, both
// ways, for every length up to a few pages' worth of blocks and for keys of
// every kind. Random inputs; the seed is printed so a failure can be replayed.
TEST(PageCipher, InstructionPathMatchesOpenSsl) {
  unsigned seed = 20260611u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // FIPS-197 C.1 on the OpenSSL path too (the test above takes the default).
  int old = sqlite3_qv_cipher_set_mask(0);
  unsigned char key[16], block[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    block[i] = static_cast<unsigned char>(i * 0x11);
  }
  ASSERT_EQ(SQLITE_OK, sqlite3_qv_cipher_blocks(key, 16, 1, block, 16));
  EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", qvtest::Hex(block, 16));
  sqlite3_qv_cipher_set_mask(old);

  for (int round = 0; round < 40; ++round) {
    std::string keyText(1 + random() % 40, '\0');
    for (char& c : keyText) c = static_cast<char>(random());
    int n = 16 * static_cast<int>(random() % 300);
    std::vector<unsigned char> plain(n), viaDefault, viaOpenSsl;
    for (unsigned char& b : plain) b = static_cast<unsigned char>(random());
    for (int encrypt : {1, 0}) {
      viaOpenSsl = plain;
      old = sqlite3_qv_cipher_set_mask(0);
      ASSERT_EQ(SQLITE_OK, sqlite3_qv_cipher_blocks(keyText.data(), static_cast<int>(keyText.size()), encrypt,
                                                    viaOpenSsl.data(), n));
      for (int mask : {1, 3}) {  // 128-bit instructions only; all forms
        viaDefault = plain;
        sqlite3_qv_cipher_set_mask(mask);
        ASSERT_EQ(SQLITE_OK, sqlite3_qv_cipher_blocks(keyText.data(), static_cast<int>(keyText.size()), encrypt,
                                                      viaDefault.data(), n));
        ASSERT_EQ(viaOpenSsl, viaDefault) << "round " << round << " encrypt " << encrypt << " bytes " << n
                                          << " mask " << mask;
      }
      sqlite3_qv_cipher_set_mask(old);
      if (n > 0) {
        EXPECT_NE(plain, viaDefault);
      }
    }
  }
}

TEST(PageCipher, KeyedFileIsAesEcbOfAPlainDatabase) {
  TempDir dir;
  std::string file = dir.File("k.db");
  const std::string key = "secret-key";
  {
    Db db(file);
    ASSERT_EQ(SQLITE_OK, sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size())));
    db.Exec("PRAGMA journal_mode=WAL");
    Fill(db, 300);
  }
  std::string raw = qvtest::ReadFile(file);
  ASSERT_GT(raw.size(), 4096u);
  EXPECT_EQ(std::string::npos, raw.find("SQLite format 3"));
  EXPECT_EQ(std::string::npos, raw.find("row 1"));
  EXPECT_EQ(0u, raw.size() % 16);

  std::string plain = Decrypt(dir, file, key);
  EXPECT_EQ(0, qvtest::ReadFile(plain).compare(0, 16, std::string("SQLite format 3\0", 16)));
  int status = 0;
  std::string out = qvtest::SqliteCli(plain, "PRAGMA integrity_check; SELECT count(*) FROM t;", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ("ok\n300\n", out);

  // The private build reads it back only under the key.
  {
    Db db(file);
    int rc = 0;
    db.Query("SELECT count(*) FROM t", &rc);
    EXPECT_EQ(SQLITE_NOTADB, rc);
  }
  {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    EXPECT_EQ("300", db.Query("SELECT count(*) FROM t"));
  }
}

TEST(PageCipher, EqualPlainBlocksGiveEqualCipherBlocks) {
  TempDir dir;
  std::string file = dir.File("z.db");
  const std::string key = "k";
  {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), 1);
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE t(x)"));
  }
  unsigned char zero[16] = {0};
  sqlite3_qv_cipher_blocks(key.data(), 1, 1, zero, 16);
  std::string raw = qvtest::ReadFile(file);
  std::string needle(reinterpret_cast<char*>(zero), 16);
  size_t count = 0;
  for (size_t at = 0; at + 16 <= raw.size(); at += 16) count += raw.compare(at, 16, needle) == 0;
  EXPECT_GT(count, 2u);
}

TEST(PageCipher, EmptyKeyLeavesAnOrdinaryFile) {
  TempDir dir;
  std::string file = dir.File("p.db");
  {
    Db db(file);
    EXPECT_EQ(SQLITE_OK, sqlite3CodecAttach(db, 0, "", 0));
    EXPECT_EQ(SQLITE_OK, sqlite3CodecAttach(db, 0, nullptr, 5));
    Fill(db, 10);
    EXPECT_EQ(SQLITE_OK, sqlite3_rekey(db, nullptr, 0));
  }
  EXPECT_EQ("10\n", qvtest::SqliteCli(file, "SELECT count(*) FROM t;"));
}

TEST(PageCipher, RekeyToEmptyAndBack) {
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::string file = dir.File("r.db");
    const std::string oldKey = "old key", newKey = "brand new key!";
    {
      Db db(file);
      sqlite3CodecAttach(db, 0, oldKey.data(), static_cast<int>(oldKey.size()));
      db.Exec(std::string("PRAGMA journal_mode=") + mode);
      db.Exec("PRAGMA synchronous=OFF");
      // A small cache makes the re-key spill pages before it commits.
      db.Exec("PRAGMA cache_size=5");
      Fill(db, 2000);
      ASSERT_EQ(SQLITE_OK, sqlite3_rekey(db, nullptr, 0));
      EXPECT_EQ("2000", db.Query("SELECT count(*) FROM t"));
    }
    EXPECT_EQ("ok\n2000\n", qvtest::SqliteCli(file, "PRAGMA integrity_check; SELECT count(*) FROM t;"));
    {
      Db db(file);
      db.Exec("PRAGMA cache_size=5");
      ASSERT_EQ(SQLITE_OK, sqlite3_rekey(db, newKey.data(), static_cast<int>(newKey.size())));
      EXPECT_EQ("ok", db.Query("PRAGMA integrity_check"));
    }
    int status = 0;
    qvtest::SqliteCli(file, "SELECT count(*) FROM t;", &status);
    EXPECT_NE(0, status);
    EXPECT_EQ("ok\n2000\n", qvtest::SqliteCli(Decrypt(dir, file, newKey), "PRAGMA integrity_check; SELECT count(*) FROM t;"));
    {
      Db db(file);
      sqlite3CodecAttach(db, 0, oldKey.data(), static_cast<int>(oldKey.size()));
      int rc = 0;
      db.Query("SELECT count(*) FROM t", &rc);
      EXPECT_EQ(SQLITE_NOTADB, rc);
    }
    {
      // Keyed to keyed.
      Db db(file);
      sqlite3CodecAttach(db, 0, newKey.data(), static_cast<int>(newKey.size()));
      db.Exec("PRAGMA cache_size=5");
      ASSERT_EQ(SQLITE_OK, sqlite3_rekey(db, oldKey.data(), static_cast<int>(oldKey.size())));
      EXPECT_EQ("2000", db.Query("SELECT count(*) FROM t"));
    }
    EXPECT_EQ("ok\n2000\n", qvtest::SqliteCli(Decrypt(dir, file, oldKey), "PRAGMA integrity_check; SELECT count(*) FROM t;"));
  }
}

TEST(PageCipher, FailedRekeyKeepsTheOldKey) {
  TempDir dir;
  std::string file = dir.File("f.db");
  const std::string key = "key one";
  Db db(file);
  sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
  db.Exec("PRAGMA journal_mode=WAL");
  Fill(db, 50);
  // A reader on another connection keeps the log from being emptied.
  Db reader(file);
  sqlite3CodecAttach(reader, 0, key.data(), static_cast<int>(key.size()));
  ASSERT_EQ(SQLITE_OK, reader.Exec("BEGIN"));
  EXPECT_EQ("50", reader.Query("SELECT count(*) FROM t"));
  db.Exec("INSERT INTO t(b) VALUES('after the reader')");
  EXPECT_EQ(SQLITE_BUSY, sqlite3_rekey(db, "other", 5));
  EXPECT_EQ("51", db.Query("SELECT count(*) FROM t"));
  reader.Exec("COMMIT");
  reader.Close();
  db.Close();
  Db again(file);
  sqlite3CodecAttach(again, 0, key.data(), static_cast<int>(key.size()));
  EXPECT_EQ("51", again.Query("SELECT count(*) FROM t"));
}

TEST(PageCipher, KeyPragmasUriAndAttach) {
  TempDir dir;
  std::string a = dir.File("a.db"), b = dir.File("b.db");
  {
    Db db(a);
    EXPECT_EQ("ok", db.Query("PRAGMA key='alpha'"));
    Fill(db, 5);
  }
  {
    // hexkey of "alpha" through the URI.
    Db db("file:" + a + "?hexkey=616c706861", SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
    EXPECT_EQ("5", db.Query("SELECT count(*) FROM t"));
    EXPECT_EQ("ok", db.Query("PRAGMA hexrekey='6265746161'"));  // "betaa"
  }
  {
    Db db(a);
    EXPECT_EQ("ok", db.Query("PRAGMA hexkey='6265746161'"));
    EXPECT_EQ("5", db.Query("SELECT count(*) FROM t"));
    EXPECT_EQ("ok", db.Query("PRAGMA rekey='gamma'"));
  }
  {
    Db db(b);
    ASSERT_EQ(SQLITE_OK, db.Exec("ATTACH " + std::string("'") + a + "' AS x KEY 'gamma'"));
    EXPECT_EQ("5", db.Query("SELECT count(*) FROM x.t"));
    db.Exec("DETACH x");
    EXPECT_EQ(SQLITE_ERROR, db.Exec("ATTACH '" + a + "' AS y KEY 42"));
    EXPECT_EQ("Invalid key value", db.Error());
    EXPECT_EQ(SQLITE_ERROR, db.Exec("ATTACH '" + a + "' AS y KEY 4.2"));
    // No key: the file is read plain, and is not a database that way.
    EXPECT_EQ(SQLITE_NOTADB, db.Exec("ATTACH '" + a + "' AS z KEY NULL"));
  }
}

TEST(PageCipher, InMemoryDatabaseStaysPlain) {
  Db db(":memory:");
  EXPECT_EQ(SQLITE_OK, sqlite3CodecAttach(db, 0, "key", 3));
  Fill(db, 20);
  EXPECT_EQ("20", db.Query("SELECT count(*) FROM t"));
  EXPECT_EQ(SQLITE_OK, sqlite3_rekey(db, "other", 5));
  EXPECT_EQ("20", db.Query("SELECT count(*) FROM t"));
}

TEST(PageCipher, ConcurrentConnectionsShareAKeyedWalFile) {
  TempDir dir;
  std::string file = dir.File("c.db");
  const std::string key = "shared";
  {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  }
  auto writer = [&](int id) {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    sqlite3_busy_timeout(db, 10000);
    db.Exec("PRAGMA synchronous=NORMAL");
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(SQLITE_OK, db.Exec("INSERT INTO t(b) VALUES('w" + std::to_string(id) + " " + std::to_string(i) + "')"))
          << db.Error();
    }
  };
  std::thread t1(writer, 1), t2(writer, 2);
  t1.join();
  t2.join();
  Db db(file);
  sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
  EXPECT_EQ("ok", db.Query("PRAGMA integrity_check"));
  EXPECT_EQ("400", db.Query("SELECT count(*) FROM t"));
}

TEST(PageCipher, ProcessesShareAKeyedWalFile) {
  TempDir dir;
  std::string file = dir.File("p.db");
  const std::string key = "between processes";
  {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    db.Exec("PRAGMA journal_mode=WAL");
    db.Exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  }
  auto work = [&](const char* who) {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    sqlite3_busy_timeout(db, 20000);
    db.Exec("PRAGMA synchronous=NORMAL");
    db.Exec("PRAGMA wal_autocheckpoint=20");  // checkpoints while the other writes
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
      failures += db.Exec(std::string("INSERT INTO t(b) VALUES('") + who + " " + std::to_string(i) +
                          " ' || hex(randomblob(300)))") != SQLITE_OK;
      failures += db.Query("SELECT count(*) FROM t WHERE b LIKE 'x%'") != "0";
    }
    return failures;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(work("child") == 0 ? 0 : 1);
  EXPECT_EQ(0, work("parent"));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Db db(file);
  sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
  EXPECT_EQ("ok", db.Query("PRAGMA integrity_check"));
  EXPECT_EQ("600", db.Query("SELECT count(*) FROM t"));
}

TEST(PageCipher, HotJournalRollsBackUnderTheKey) {
  TempDir dir;
  std::string file = dir.File("j.db");
  const std::string key = "journal key";
  {
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    db.Exec("PRAGMA journal_mode=DELETE");
    db.Exec("PRAGMA synchronous=OFF");
    Fill(db, 500);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Change every page, spill them to the file, and die before committing.
    Db db(file);
    sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
    db.Exec("PRAGMA cache_size=5");
    db.Exec("BEGIN");
    db.Exec("UPDATE t SET b = 'changed ' || b");
    db.Exec("INSERT INTO t(b) SELECT b FROM t");
    _exit(std::filesystem::exists(file + "-journal") ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no hot journal left";
  std::string journal = qvtest::ReadFile(file + "-journal");
  EXPECT_EQ(std::string::npos, journal.find("row 1"));  // original pages, enciphered
  Db db(file);
  sqlite3CodecAttach(db, 0, key.data(), static_cast<int>(key.size()));
  EXPECT_EQ("ok", db.Query("PRAGMA integrity_check"));
  EXPECT_EQ("500|0", db.Query("SELECT count(*), sum(b LIKE 'changed%') FROM t"));
}
