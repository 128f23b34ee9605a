#include "cef/CommandLine.h"

#include <mutex>

#include "win/CommandLine.h"

namespace {

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

std::mutex gGlobalMutex;
CefRefPtr<CefCommandLine> gGlobal;

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(gGlobalMutex);
  if (!gGlobal) {
    gGlobal = CreateCommandLine();
    gGlobal->SetReadOnlyInternal();
  }
  return gGlobal;
}

namespace cefstandin {
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> commandLine) {
  std::lock_guard<std::mutex> lock(gGlobalMutex);
  gGlobal = commandLine->Copy();
  gGlobal->SetReadOnlyInternal();
}
}  // namespace cefstandin

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> c = CreateCommandLine();
  c->program_ = program_;
  c->switches_ = switches_;
  c->switchOrder_ = switchOrder_;
  c->arguments_ = arguments_;
  c->wrappers_ = wrappers_;
  return c;
}

void CefCommandLine::Reset() {
  if (readOnly_) return;
  program_.clear();
  switches_.clear();
  switchOrder_.clear();
  arguments_.clear();
  wrappers_.clear();
}

void CefCommandLine::InitFromItems(const std::vector<std::u16string>& items) {
  Reset();
  if (items.empty()) return;
  program_ = items[0];
  bool switchesDone = false;
  for (size_t i = 1; i < items.size(); ++i) {
    const std::u16string& item = items[i];
    if (!switchesDone && item == u"--") {
      switchesDone = true;
      continue;
    }
    size_t prefix = 0;
    if (!switchesDone && item.size() > 1 && item[0] == u'-') prefix = item[1] == u'-' ? 2 : 1;
    if (prefix && item.size() > prefix) {
      std::u16string body = item.substr(prefix);
      size_t eq = body.find(u'=');
      std::u16string name = Lower(body.substr(0, eq));
      std::u16string value = eq == std::u16string::npos ? std::u16string() : body.substr(eq + 1);
      AppendSwitchWithValue(name, value);
    } else {
      arguments_.push_back(item);
    }
  }
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  if (readOnly_) return;
  std::vector<std::u16string> items;
  for (int i = 0; i < argc && argv && argv[i]; ++i) items.push_back(CefUtf8ToUtf16(argv[i]));
  InitFromItems(items);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  if (readOnly_) return;
  InitFromItems(win::CommandLineToArgvW(command_line.str()));
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  for (const auto& w : wrappers_) argv.push_back(w);
  argv.push_back(program_);
  for (const auto& [name, value] : switchOrder_)
    argv.push_back(value.empty() ? CefString(u"--" + name.str()) : CefString(u"--" + name.str() + u"=" + value.str()));
  if (!arguments_.empty()) {
    argv.push_back(CefString(u"--"));
    for (const auto& a : arguments_) argv.push_back(a);
  }
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::u16string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += u' ';
    out += win::QuoteCommandLineArgument(argv[i].str());
  }
  return out;
}

void CefCommandLine::SetProgram(const CefString& program) {
  if (!readOnly_) program_ = program;
}

bool CefCommandLine::HasSwitch(const CefString& name) const { return switches_.count(Lower(name.str())) != 0; }

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = switches_.find(Lower(name.str()));
  return it == switches_.end() ? CefString() : it->second;
}

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (readOnly_ || name.empty()) return;
  CefString key = Lower(name.str());
  switches_[key] = value;
  for (auto& entry : switchOrder_) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  switchOrder_.emplace_back(key, value);
}

void CefCommandLine::AppendArgument(const CefString& argument) {
  if (!readOnly_) arguments_.push_back(argument);
}

void CefCommandLine::PrependWrapper(const CefString& wrapper) {
  if (readOnly_) return;
  std::vector<std::u16string> parts = win::CommandLineToArgvW(wrapper.str());
  wrappers_.insert(wrappers_.begin(), parts.begin(), parts.end());
}
