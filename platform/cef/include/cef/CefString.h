// CefString: the framework's text type, UTF-16 (char16_t) code units.
//
// Converts from and to UTF-8 (std::string, const char*) and to UTF-32
// (std::wstring on Linux). Ill-formed input (bad UTF-8 bytes, lone surrogates)
// becomes U+FFFD on conversion; the UTF-16 content itself is kept as given, so
// a lone surrogate survives a round trip through script values. A value type:
// copy it freely, use it on one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 conversion used throughout the layer.
std::u16string CefUtf8ToUtf16(std::string_view utf8);
std::string CefUtf16ToUtf8(std::u16string_view utf16);

class CefString {
 public:
  using char_type = char16_t;

  CefString() = default;
  CefString(const CefString&) = default;
  CefString(CefString&&) noexcept = default;
  CefString& operator=(const CefString&) = default;
  CefString& operator=(CefString&&) noexcept = default;

  CefString(const std::u16string& s) : str_(s) {}
  CefString(std::u16string&& s) noexcept : str_(std::move(s)) {}
  CefString(const char16_t* s) : str_(s ? s : u"") {}
  CefString(const char16_t* s, size_t length) : str_(s ? std::u16string(s, length) : std::u16string()) {}
  CefString(const std::string& utf8) : str_(CefUtf8ToUtf16(utf8)) {}
  CefString(const char* utf8) : str_(utf8 ? CefUtf8ToUtf16(utf8) : std::u16string()) {}
  CefString(const std::wstring& utf32);
  CefString(const wchar_t* utf32);

  const char16_t* c_str() const { return str_.c_str(); }
  const std::u16string& str() const { return str_; }
  size_t length() const { return str_.length(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }

  std::string ToString() const { return CefUtf16ToUtf8(str_); }
  std::u16string ToString16() const { return str_; }
  std::wstring ToWString() const;

  bool FromString(const std::string& utf8) {
    str_ = CefUtf8ToUtf16(utf8);
    return true;
  }
  bool FromString16(const std::u16string& s) {
    str_ = s;
    return true;
  }
  bool FromWString(const std::wstring& utf32);
  bool FromASCII(const char* ascii) {
    str_ = CefUtf8ToUtf16(ascii ? ascii : "");
    return true;
  }

  operator std::string() const { return ToString(); }
  operator std::u16string() const { return str_; }
  operator std::wstring() const { return ToWString(); }

  int compare(const CefString& o) const { return str_.compare(o.str_); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
  friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }
  friend bool operator<=(const CefString& a, const CefString& b) { return a.str_ <= b.str_; }
  friend bool operator>(const CefString& a, const CefString& b) { return a.str_ > b.str_; }
  friend bool operator>=(const CefString& a, const CefString& b) { return a.str_ >= b.str_; }

 private:
  std::u16string str_;
};

template <>
struct std::hash<CefString> {
  size_t operator()(const CefString& s) const noexcept { return std::hash<std::u16string>()(s.str()); }
};
