// CReportDetail: the process-wide table of crash-report details and file
// lists that the crash guard hands to the dump program FaultScribe.
//
// One instance per process (Instance()), created at first use and never
// destroyed, so the fault handler can read it at any time, exit included.
// Not locked: set details from the main thread; the fault handler reads the
// table without allocating or locking.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CReportDetail {
 public:
  static CReportDetail& Instance();
  CReportDetail() = default;
  virtual ~CReportDetail() = default;
  CReportDetail(const CReportDetail&) = delete;
  CReportDetail& operator=(const CReportDetail&) = delete;

  // No key: nothing happens. No value (as opposed to an empty one): the key
  // is removed. Otherwise the value is stored under the lower-cased key.
  void SetDetail(const char16_t* key, const char16_t* value);
  // Zero removes the key; any other number is stored as "0x" and its
  // lower-case hexadecimal digits without leading zeros.
  void SetDetailNumber(const char16_t* key, uint32_t number);
  void RemoveDetail(const char16_t* key);
  // Files the dump program is to collect (duplicates collapse).
  void AddFile(const char16_t* path);
  // Files the dump program is to create.
  void AddCreateFile(const char16_t* path);

  // The command line as one text: for each detail in key order (except
  // "files" and "registries") ' /key:"value"', then ' /Createfiles:"a;b"'
  // and ' /files:"..."' when those lists are not empty.
  std::u16string BuildFaultScribeCommandLine() const;
  // The same switches, one argument each, without the leading blanks: the
  // dump program gets them as an argument vector, so a value holding a
  // quotation mark cannot open another switch.
  std::vector<std::u16string> BuildFaultScribeArguments() const;

  const std::map<std::u16string, std::u16string>& details() const { return details_; }
  const std::set<std::u16string>& files() const { return files_; }
  const std::set<std::u16string>& createfiles() const { return createfiles_; }

  // Keys never written as pairs on the command line.
  static bool IsListKey(const std::u16string& key) { return key == u"files" || key == u"registries"; }

 private:
  std::map<std::u16string, std::u16string> details_;
  std::set<std::u16string> files_;
  std::set<std::u16string> createfiles_;
};
