#include "PageCodec.h"

#include <openssl/crypto.h>

#include <string>

#include "SdkSettings.h"

namespace {

void UseFixedKey(sqlite3* db) {
  const std::string& hex = KqPC::SdkSettings::Get().StoreCipherKey();
  unsigned char key[16];
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  sqlite3_qv_set_fixed_key(key);
  OPENSSL_cleanse(key, sizeof key);
  sqlite3_qv_set_fixed_key_scheme(db, 1);
}

}  // namespace

namespace PageCodec {

int SetKey(sqlite3* db, const void* key, int length) {
  UseFixedKey(db);
  return sqlite3CodecAttach(db, 0, key, length);
}

int Rekey(sqlite3* db, const void* key, int length) {
  UseFixedKey(db);
  return sqlite3_rekey(db, key, length);
}

int Attach(sqlite3* db, int index, const void* key, int length) {
  UseFixedKey(db);
  return sqlite3CodecAttach(db, index, key, length);
}

}  // namespace PageCodec
