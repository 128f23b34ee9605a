#include "ReportDetail.h"

namespace {

std::u16string LowerAscii(const char16_t* text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return out;
}

std::u16string JoinList(const std::set<std::u16string>& list) {
  std::u16string out = u"\"";
  bool first = true;
  for (const std::u16string& item : list) {
    if (!first) out += u';';
    out += item;
    first = false;
  }
  return out + u"\"";
}

}  // namespace

CReportDetail& CReportDetail::Instance() {
  static CReportDetail* instance = new CReportDetail();
  return *instance;
}

void CReportDetail::SetDetail(const char16_t* key, const char16_t* value) {
  if (!key) return;
  if (!value) {
    RemoveDetail(key);
    return;
  }
  details_[LowerAscii(key)] = value;
}

void CReportDetail::SetDetailNumber(const char16_t* key, uint32_t number) {
  if (number == 0) {
    RemoveDetail(key);
    return;
  }
  std::u16string text = u"0x";
  char16_t digits[8];
  int n = 0;
  while (number) {
    digits[n++] = u"0123456789abcdef"[number & 0xF];
    number >>= 4;
  }
  while (n) text.push_back(digits[--n]);
  SetDetail(key, text.c_str());
}

void CReportDetail::RemoveDetail(const char16_t* key) {
  if (!key) return;
  details_.erase(LowerAscii(key));
}

void CReportDetail::AddFile(const char16_t* path) {
  if (path) files_.insert(path);
}

void CReportDetail::AddCreateFile(const char16_t* path) {
  if (path) createfiles_.insert(path);
}

std::vector<std::u16string> CReportDetail::BuildFaultScribeArguments() const {
  std::vector<std::u16string> args;
  for (const auto& [key, value] : details_) {
    if (IsListKey(key)) continue;
    args.push_back(u"/" + key + u":\"" + value + u"\"");
  }
  if (!createfiles_.empty()) args.push_back(u"/Createfiles:" + JoinList(createfiles_));
  if (!files_.empty()) args.push_back(u"/files:" + JoinList(files_));
  return args;
}

std::u16string CReportDetail::BuildFaultScribeCommandLine() const {
  std::u16string line;
  for (const std::u16string& arg : BuildFaultScribeArguments()) line += u" " + arg;
  return line;
}
