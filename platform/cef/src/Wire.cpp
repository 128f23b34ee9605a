#include "Wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace cefstandin::wire {

void Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Writer::I64(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) buf_ += static_cast<char>((u >> (8 * i)) & 0xFF);
}

void Writer::F64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  I64(static_cast<int64_t>(u));
}

void Writer::Str(const CefString& s) {
  U32(static_cast<uint32_t>(s.length()));
  for (char16_t c : s.str()) {
    buf_ += static_cast<char>(c & 0xFF);
    buf_ += static_cast<char>(c >> 8);
  }
}

void Writer::Value(CefRefPtr<CefValue> v, int depth) {
  CefValueType t = v ? v->GetType() : VTYPE_NULL;
  if (depth >= kMaxDepth) t = VTYPE_NULL;
  U8(static_cast<uint8_t>(t));
  switch (t) {
    case VTYPE_BOOL: U8(v->GetBool() ? 1 : 0); break;
    case VTYPE_INT: I32(v->GetInt()); break;
    case VTYPE_DOUBLE: F64(v->GetDouble()); break;
    case VTYPE_STRING: Str(v->GetString()); break;
    case VTYPE_BINARY: {
      auto b = v->GetBinary();
      U32(static_cast<uint32_t>(b->GetSize()));
      buf_.append(static_cast<const char*>(b->GetRawData()), b->GetSize());
      break;
    }
    case VTYPE_DICTIONARY: Dict(v->GetDictionary(), depth + 1); break;
    case VTYPE_LIST: List(v->GetList(), depth + 1); break;
    default: break;
  }
}

void Writer::List(CefRefPtr<CefListValue> l, int depth) {
  size_t n = l ? l->GetSize() : 0;
  U32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) Value(l->GetValue(i), depth);
}

void Writer::Dict(CefRefPtr<CefDictionaryValue> d, int depth) {
  CefDictionaryValue::KeyList keys;
  if (d) d->GetKeys(keys);
  U32(static_cast<uint32_t>(keys.size()));
  for (const auto& k : keys) {
    Str(k);
    Value(d->GetValue(k), depth);
  }
}

std::string Writer::Frame() const {
  std::string out;
  uint32_t n = static_cast<uint32_t>(buf_.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += buf_;
  return out;
}

bool Reader::Take(size_t n, const char*& p) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  p = data_.data() + pos_;
  pos_ += n;
  return true;
}

bool Reader::U8(uint8_t& v) {
  const char* p;
  if (!Take(1, p)) return false;
  v = static_cast<uint8_t>(p[0]);
  return true;
}

bool Reader::U32(uint32_t& v) {
  const char* p;
  if (!Take(4, p)) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return true;
}

bool Reader::I32(int32_t& v) {
  uint32_t u;
  if (!U32(u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

bool Reader::I64(int64_t& v) {
  const char* p;
  if (!Take(8, p)) return false;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  v = static_cast<int64_t>(u);
  return true;
}

bool Reader::F64(double& v) {
  int64_t i;
  if (!I64(i)) return false;
  std::memcpy(&v, &i, sizeof v);
  return true;
}

bool Reader::Str(CefString& s) {
  uint32_t n;
  if (!U32(n)) return false;
  const char* p;
  if (n > (data_.size() - pos_) / 2 || !Take(size_t(n) * 2, p)) {
    ok_ = false;
    return false;
  }
  std::u16string out(n, u'\0');
  for (uint32_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(p[2 * i]) | (static_cast<uint8_t>(p[2 * i + 1]) << 8));
  s = CefString(std::move(out));
  return true;
}

bool Reader::Value(CefRefPtr<CefValue>& v, int depth) {
  uint8_t t;
  if (!U8(t)) return false;
  // The writer's cut: at the depth limit only null is written, and read.
  if (depth >= kMaxDepth && t != VTYPE_NULL) return ok_ = false;
  v = CefValue::Create();
  switch (t) {
    case VTYPE_NULL: return true;
    case VTYPE_BOOL: {
      uint8_t b;
      if (!U8(b)) return false;
      v->SetBool(b != 0);
      return true;
    }
    case VTYPE_INT: {
      int32_t i;
      if (!I32(i)) return false;
      v->SetInt(i);
      return true;
    }
    case VTYPE_DOUBLE: {
      double d;
      if (!F64(d)) return false;
      v->SetDouble(d);
      return true;
    }
    case VTYPE_STRING: {
      CefString s;
      if (!Str(s)) return false;
      v->SetString(s);
      return true;
    }
    case VTYPE_BINARY: {
      uint32_t n;
      const char* p;
      if (!U32(n) || !Take(n, p)) return false;
      v->SetBinary(CefBinaryValue::Create(p, n));
      return true;
    }
    case VTYPE_DICTIONARY: {
      CefRefPtr<CefDictionaryValue> d;
      if (!Dict(d, depth + 1)) return false;
      v->SetDictionary(d);
      return true;
    }
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> l;
      if (!List(l, depth + 1)) return false;
      v->SetList(l);
      return true;
    }
    default:
      return ok_ = false;
  }
}

bool Reader::List(CefRefPtr<CefListValue>& l, int depth) {
  uint32_t n;
  if (!U32(n)) return false;
  // Every element takes at least one byte: refuse counts the payload cannot hold.
  if (n > data_.size() - pos_) return ok_ = false;
  l = CefListValue::Create();
  for (uint32_t i = 0; i < n; ++i) {
    CefRefPtr<CefValue> v;
    if (!Value(v, depth)) return false;
    l->SetValue(i, v);
  }
  return true;
}

bool Reader::Dict(CefRefPtr<CefDictionaryValue>& d, int depth) {
  uint32_t n;
  if (!U32(n)) return false;
  if (n > data_.size() - pos_) return ok_ = false;
  d = CefDictionaryValue::Create();
  for (uint32_t i = 0; i < n; ++i) {
    CefString k;
    CefRefPtr<CefValue> v;
    if (!Str(k) || !Value(v, depth)) return false;
    d->SetValue(k, v);
  }
  return true;
}

bool FrameBuffer::Next(std::string& payload, bool& bad) {
  bad = false;
  if (buf_.size() < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(buf_[i])) << (8 * i);
  if (n > kMaxFrame) {
    bad = true;
    return false;
  }
  if (buf_.size() - 4 < n) return false;
  payload.assign(buf_, 4, n);
  buf_.erase(0, 4 + size_t(n));
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace cefstandin::wire
