#include "cef/CommandLine.h"

#include <mutex>

namespace {

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Splits a Windows-style command line: blanks separate items, double quotes
// group, 2n backslashes before a quote give n backslashes and a quote
// toggle, 2n+1 give n backslashes and a literal quote.
std::vector<std::u16string> SplitWindowsCommandLine(const std::u16string& s) {
  std::vector<std::u16string> items;
  size_t i = 0, n = s.size();
  while (i < n) {
    while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
    if (i >= n) break;
    std::u16string item;
    bool quoted = false;
    while (i < n && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
      if (s[i] == u'\\') {
        size_t slashes = 0;
        while (i < n && s[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && s[i] == u'"') {
          item.append(slashes / 2, u'\\');
          if (slashes % 2) {
            item += u'"';
            ++i;
          }
        } else {
          item.append(slashes, u'\\');
        }
      } else if (s[i] == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
          item += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        item += s[i++];
      }
    }
    items.push_back(item);
  }
  return items;
}

std::u16string Quote(const std::u16string& s) {
  if (!s.empty() && s.find_first_of(u" \t\"") == std::u16string::npos) return s;
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : s) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
    } else {
      out.append(slashes, u'\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  out += u'"';
  return out;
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
  InitFromItems(SplitWindowsCommandLine(command_line.str()));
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
    out += Quote(argv[i].str());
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
  std::vector<std::u16string> parts = SplitWindowsCommandLine(wrapper.str());
  wrappers_.insert(wrappers_.begin(), parts.begin(), parts.end());
}
