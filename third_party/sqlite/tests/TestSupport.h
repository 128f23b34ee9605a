// Shared helpers of the private SQLite build's tests: temporary folders, a
// connection wrapper, running Debian's sqlite3 and openssl programs, and
// Debian's libsqlite3 loaded beside the private build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "quorvel_sqlite.h"

namespace qvtest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvsqlite.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  return quorveltest::ReadFileText(path);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command; returns its standard output, status in *status.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Debian's sqlite3 program on a database file, SQL given on standard input.
inline std::string SqliteCli(const std::string& dbPath, const std::string& sql, int* status = nullptr) {
  return Run("printf '%s' " + ShellQuote(sql) + " | sqlite3 -batch " + ShellQuote(dbPath), status);
}

// A connection of the private build that closes itself.
class Db {
 public:
  explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  }
  ~Db() { Close(); }
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  int open_rc() const { return rc_; }
  sqlite3* get() const { return db_; }
  operator sqlite3*() const { return db_; }

  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string Error() const { return sqlite3_errmsg(db_); }

  // All rows of a query, columns joined by '|', rows by '\n'.
  std::string Query(const std::string& sql, int* rcOut = nullptr) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = sqlite3_step(st)) != SQLITE_ROW) break;
      if (!out.empty()) out += "\n";
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) out += "|";
        const unsigned char* t = sqlite3_column_text(st, i);
        out += t ? reinterpret_cast<const char*>(t) : "";
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    sqlite3_finalize(st);
    if (rcOut) *rcOut = rc;
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = 0;
};

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The AES key the cipher derives from a key: the first 16 bytes, filled up.
inline std::string PaddedKeyHex(const std::string& key) {
  unsigned char k[16];
  for (size_t i = 0; i < 16; ++i) k[i] = i < key.size() ? static_cast<unsigned char>(key[i]) : SQLITE_QV_KEY_FILLER;
  return Hex(k, 16);
}

}  // namespace qvtest
