#include "CrvexHeaderCoder.h"

std::string_view CrvexText(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

CrvexLookup CrvexHeaderCoder::LookupHeader(std::string_view text) {
  if (CrvexText(text).size() > kHeaderLimit) return {-1, CrvexLookupKind::kHeaderTooLong};
  return Lookup(text);
}

CrvexLookup CrvexHeaderCoder::LookupField(std::string_view text) {
  if (CrvexText(text).size() > kFieldLimit) return {-1, CrvexLookupKind::kFieldTooLong};
  return Lookup(text);
}

CrvexLookup CrvexHeaderCoder::Lookup(std::string_view text) {
  text = CrvexText(text);
  std::lock_guard<std::mutex> guard(lock_);
  // The lookup comes before the limit: a full table still serves what it
  // holds, so repeated strings keep travelling as indexes.
  if (auto found = index_.find(std::string(text)); found != index_.end())
    return {found->second, CrvexLookupKind::kIndexed};
  if (uint64_t(total_) + text.size() > kTableLimit) return {-1, CrvexLookupKind::kTableFull};
  const int64_t index = int64_t(entries_.size());
  entries_.emplace_back(text);
  index_.emplace(entries_.back(), index);
  total_ += uint32_t(text.size());
  return {index, CrvexLookupKind::kInserted};
}

size_t CrvexHeaderCoder::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

uint32_t CrvexHeaderCoder::Total() const {
  std::lock_guard<std::mutex> guard(lock_);
  return total_;
}

size_t EncodePrefixInt(uint8_t* out, uint32_t value, int prefixBits) {
  const uint32_t full = (1u << prefixBits) - 1;
  out[0] = uint8_t(out[0] & ~full);
  if (value < full) {
    out[0] = uint8_t(out[0] | value);
    return 1;
  }
  out[0] = uint8_t(out[0] | full);
  value -= full;
  size_t written = 1;
  while (value >= 0x80) {
    out[written++] = uint8_t(0x80 | (value & 0x7F));
    value >>= 7;
  }
  out[written++] = uint8_t(value);
  return written;
}

void AppendPrefixInt(std::vector<uint8_t>& out, uint8_t pattern, uint32_t value, int prefixBits) {
  uint8_t bytes[6] = {pattern};
  out.insert(out.end(), bytes, bytes + EncodePrefixInt(bytes, value, prefixBits));
}

bool EncodeHeaderField(std::vector<uint8_t>& out, std::string_view text, CrvexLookup lookup) {
  text = CrvexText(text);
  switch (lookup.kind) {
    case CrvexLookupKind::kIndexed:
      if (lookup.index < 0 || lookup.index > int64_t(UINT32_MAX)) return false;
      AppendPrefixInt(out, 0x80, uint32_t(lookup.index), 7);
      return true;
    case CrvexLookupKind::kInserted:
    case CrvexLookupKind::kHeaderTooLong:
    case CrvexLookupKind::kFieldTooLong:
    case CrvexLookupKind::kTableFull: {
      if (text.size() > UINT32_MAX) return false;
      const bool indexing = lookup.kind == CrvexLookupKind::kInserted;
      AppendPrefixInt(out, indexing ? 0x40 : 0x20, uint32_t(text.size()), indexing ? 6 : 5);
      out.insert(out.end(), text.begin(), text.end());
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> EncodeHeaderQuery(std::string_view text, CrvexHeaderCoder& coder) {
  std::vector<uint8_t> out;
  EncodeHeaderField(out, text, coder.LookupHeader(text));
  return out;
}
