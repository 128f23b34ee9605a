// The string table of one Corvex session, in the manner of HTTP/2 header
// compression (RFC 7541): a string the session has sent once travels as its
// index afterwards, and the receiver builds the same table from what it reads.
// A session owns one coder for its whole life; the table is never cleared.
// Only the upload thread codes with it; the lock makes a lookup and its
// insertion one step all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What a lookup found, and so how the string is coded.
enum class CrvexLookupKind : int {
  kIndexed = 0,        // in the table: its index
  kInserted = 1,       // new, appended now: literal with indexing
  kHeaderTooLong = 3,  // header query over 1024 bytes: literal without indexing
  kFieldTooLong = 4,   // record field over 256 bytes: literal without indexing
  kTableFull = 5,      // would push the table past 32768 bytes: literal without indexing
};

struct CrvexLookup {
  int64_t index;  // -1 unless indexed or inserted
  CrvexLookupKind kind;
};

class CrvexHeaderCoder {
 public:
  static constexpr size_t kHeaderLimit = 1024;
  static constexpr size_t kFieldLimit = 256;
  static constexpr uint32_t kTableLimit = 32768;

  // The header query: kHeaderTooLong over 1024 bytes, else Lookup.
  CrvexLookup LookupHeader(std::string_view text);
  // One record field: kFieldTooLong over 256 bytes, else Lookup.
  CrvexLookup LookupField(std::string_view text);
  // The index of a known string; otherwise inserts it while the table stays
  // within its limit. A known string is an index even once the table is full.
  CrvexLookup Lookup(std::string_view text);

  size_t Count() const;
  uint32_t Total() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
  std::unordered_map<std::string, int64_t> index_;
  uint32_t total_ = 0;
};

// Texts count up to their first zero byte.
std::string_view CrvexText(std::string_view text);

// RFC 7541 section 5.1: the value in the low prefixBits (1..8) of out[0],
// the bits above kept, continuation bytes after it. out has room for 6 bytes
// (enough for any 32-bit value). Returns the bytes written.
size_t EncodePrefixInt(uint8_t* out, uint32_t value, int prefixBits);
// The same, appended, with pattern as the first byte's high bits.
void AppendPrefixInt(std::vector<uint8_t>& out, uint8_t pattern, uint32_t value, int prefixBits);

// The representation of a looked-up string appended to out: indexed (1, 7-bit
// prefix), literal with indexing (01, 6-bit length prefix, bytes) or without
// (001, 5-bit length prefix, bytes). False, nothing appended, for an index
// or length a coder cannot produce.
bool EncodeHeaderField(std::vector<uint8_t>& out, std::string_view text, CrvexLookup lookup);

// The header query coded as one string against the coder.
std::vector<uint8_t> EncodeHeaderQuery(std::string_view text, CrvexHeaderCoder& coder);
