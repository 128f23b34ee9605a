// cef-host: the browser-process stand-in. Starts a helper sub-process, links
// to it over a Unix socket, opens one browser with a page, relays process
// messages both ways and prints the traffic as JSON lines (see README.md).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostJson.h"
#include "Wire.h"
#include "cef/Values.h"

extern char** environ;

namespace {

using namespace cefstandin;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string helper;
  std::string type = "renderer";
  std::string url = "about:blank";
  std::string pageFile;
  std::vector<std::string> subframes;
  std::string inboundFile;
  std::vector<std::string> evals;
  std::vector<std::string> helperArgs;
  int64_t timeoutMs = 10000;
  int browserId = 1;
  std::optional<std::string> untilConsole;
  std::optional<std::string> untilMessage;
};

void Usage() {
  std::fprintf(stderr,
               "usage: cef-host --helper PATH [--type KIND] [--url URL] [--page FILE] [--subframe URL]...\n"
               "                [--inbound FILE] [--eval CODE]... [--timeout MS] [--browser-id N]\n"
               "                [--until-console TEXT] [--until-message NAME] [--helper-arg ARG]...\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string name = a, value;
    bool hasValue = false;
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    auto take = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (name == "--helper") {
      if (!take(o.helper)) return false;
    } else if (name == "--type") {
      if (!take(o.type)) return false;
    } else if (name == "--url") {
      if (!take(o.url)) return false;
    } else if (name == "--page") {
      if (!take(o.pageFile)) return false;
    } else if (name == "--subframe") {
      if (!take(v)) return false;
      o.subframes.push_back(v);
    } else if (name == "--inbound") {
      if (!take(o.inboundFile)) return false;
    } else if (name == "--eval") {
      if (!take(v)) return false;
      o.evals.push_back(v);
    } else if (name == "--helper-arg") {
      if (!take(v)) return false;
      o.helperArgs.push_back(v);
    } else if (name == "--timeout") {
      if (!take(v)) return false;
      o.timeoutMs = std::strtoll(v.c_str(), nullptr, 10);
    } else if (name == "--browser-id") {
      if (!take(v)) return false;
      o.browserId = std::atoi(v.c_str());
    } else if (name == "--until-console") {
      if (!take(v)) return false;
      o.untilConsole = v;
    } else if (name == "--until-message") {
      if (!take(v)) return false;
      o.untilMessage = v;
    } else {
      std::fprintf(stderr, "cef-host: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return !o.helper.empty() && o.timeoutMs > 0 && o.browserId > 0;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

void Emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void EmitError(const std::string& text) {
  Emit("{\"event\":\"error\",\"text\":" + JsonString(CefString(text)) + "}");
}

// One line of the inbound file.
struct Action {
  enum Kind { kMessage, kEval, kReload, kWait, kQuit } kind = kMessage;
  int line = 0;
  std::string name;
  std::shared_ptr<json_t> doc;  // keeps args alive
  json_t* args = nullptr;
  std::string after;
  std::map<int, CefRefPtr<CefValue>> where;
  int64_t delayMs = 0;
  std::string frame = "main";
  std::string code;
  // Progress.
  bool started = false;
  Clock::time_point readyAt;
};

bool ParseAction(const std::string& text, int lineNo, Action& a, std::string& error) {
  // Only objects are actions.
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos || text[first] != '{') {
    error = "inbound line " + std::to_string(lineNo) + ": not a JSON object";
    return false;
  }
  std::string parseError;
  json_t* root = ParseJson(text, parseError);
  if (!root) {
    error = "inbound line " + std::to_string(lineNo) + ": " + parseError;
    return false;
  }
  std::shared_ptr<json_t> doc(root, json_decref);
  if (!json_is_object(root)) {
    error = "inbound line " + std::to_string(lineNo) + ": not a JSON object";
    return false;
  }
  a.doc = doc;
  a.line = lineNo;
  auto str = [&](const char* k, std::string& out) {
    json_t* v = json_object_get(root, k);
    if (!v) return false;
    if (json_is_string(v)) out.assign(json_string_value(v), json_string_length(v));
    else if (json_is_integer(v)) out = std::to_string(json_integer_value(v));
    else if (json_is_boolean(v)) out = json_is_true(v) ? "true" : "false";
    return true;
  };
  if (json_is_number(json_object_get(root, "delay")))
    a.delayMs = static_cast<int64_t>(json_number_value(json_object_get(root, "delay")));
  str("frame", a.frame);
  if (str("eval", a.code)) {
    a.kind = Action::kEval;
  } else if (json_object_get(root, "reload")) {
    a.kind = Action::kReload;
    if (json_is_string(json_object_get(root, "reload"))) str("reload", a.frame);
  } else if (json_object_get(root, "wait")) {
    a.kind = Action::kWait;
    json_t* w = json_object_get(root, "wait");
    a.delayMs = json_is_number(w) ? static_cast<int64_t>(json_number_value(w)) : 0;
  } else if (json_object_get(root, "quit")) {
    a.kind = Action::kQuit;
  } else if (str("name", a.name)) {
    a.kind = Action::kMessage;
    json_t* args = json_object_get(root, "args");
    if (args) {
      if (!json_is_array(args)) {
        error = "inbound line " + std::to_string(lineNo) + ": args must be an array";
        return false;
      }
      a.args = args;
    }
  } else {
    error = "inbound line " + std::to_string(lineNo) + ": needs name, eval, reload, wait or quit";
    return false;
  }
  str("after", a.after);
  json_t* where = json_object_get(root, "where");
  if (where) {
    if (!json_is_object(where)) {
      error = "inbound line " + std::to_string(lineNo) + ": where must be an object";
      return false;
    }
    const char* key;
    json_t* value;
    json_object_foreach(where, key, value) {
      char* end = nullptr;
      long idx = std::strtol(key, &end, 10);
      if (!end || *end || end == key || idx < 0) {
        error = "inbound line " + std::to_string(lineNo) + ": where keys are argument positions";
        return false;
      }
      a.where[static_cast<int>(idx)] = JsonToValue(value);
    }
  }
  return true;
}

struct Outbound {
  CefString name;
  CefRefPtr<CefListValue> args;
  bool consumed = false;
};

// Replaces "$N" strings (and "$name") by the matched message's parts.
CefRefPtr<CefValue> Template(CefRefPtr<CefValue> v, const Outbound* match) {
  if (!match) return v;
  if (v->GetType() == VTYPE_STRING) {
    std::string s = v->GetString().ToString();
    if (s == "$name") {
      CefRefPtr<CefValue> r = CefValue::Create();
      r->SetString(match->name);
      return r;
    }
    if (s.size() > 1 && s[0] == '$' && s.find_first_not_of("0123456789", 1) == std::string::npos) {
      size_t idx = std::strtoul(s.c_str() + 1, nullptr, 10);
      if (idx < match->args->GetSize()) return match->args->GetValue(idx)->Copy();
      return CefValue::Create();
    }
    if (s.rfind("$$", 0) == 0) {
      CefRefPtr<CefValue> r = CefValue::Create();
      r->SetString(s.substr(1));
      return r;
    }
  } else if (v->GetType() == VTYPE_LIST) {
    CefRefPtr<CefListValue> l = v->GetList()->Copy();
    for (size_t i = 0; i < l->GetSize(); ++i) l->SetValue(i, Template(l->GetValue(i), match));
    CefRefPtr<CefValue> r = CefValue::Create();
    r->SetList(l);
    return r;
  } else if (v->GetType() == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> d = v->GetDictionary()->Copy();
    CefDictionaryValue::KeyList keys;
    d->GetKeys(keys);
    for (const auto& k : keys) d->SetValue(k, Template(d->GetValue(k), match));
    CefRefPtr<CefValue> r = CefValue::Create();
    r->SetDictionary(d);
    return r;
  }
  return v;
}

int Listen(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Host {
 public:
  explicit Host(Options o) : o_(std::move(o)) {}

  int Run() {
    if (!o_.pageFile.empty() && !ReadFile(o_.pageFile, page_)) {
      std::fprintf(stderr, "cef-host: cannot read page %s\n", o_.pageFile.c_str());
      return 2;
    }
    if (!LoadInbound()) return 2;
    char tmpl[] = "/tmp/cef-host.XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("cef-host: mkdtemp");
      return 2;
    }
    dir_ = tmpl;
    std::string sock = dir_ + "/ipc";
    listenFd_ = Listen(sock);
    if (listenFd_ < 0) {
      std::perror("cef-host: listen");
      Cleanup();
      return 2;
    }
    if (!Spawn(sock)) {
      Cleanup();
      return 2;
    }
    deadline_ = Clock::now() + std::chrono::milliseconds(o_.timeoutMs);
    Loop();
    int code = Reap();
    Cleanup();
    return code;
  }

 private:
  bool LoadInbound() {
    std::vector<std::string> lines;
    if (!o_.inboundFile.empty()) {
      std::string text;
      if (!ReadFile(o_.inboundFile, text)) {
        std::fprintf(stderr, "cef-host: cannot read inbound file %s\n", o_.inboundFile.c_str());
        return false;
      }
      std::istringstream in(text);
      std::string line;
      int n = 0;
      while (std::getline(in, line)) {
        ++n;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        Action a;
        std::string error;
        if (!ParseAction(line, n, a, error)) {
          std::fprintf(stderr, "cef-host: %s\n", error.c_str());
          return false;
        }
        actions_.push_back(std::move(a));
      }
    }
    for (const auto& code : o_.evals) {
      Action a;
      a.kind = Action::kEval;
      a.code = code;
      actions_.push_back(std::move(a));
    }
    return true;
  }

  bool Spawn(const std::string& sock) {
    std::vector<std::string> args = {o_.helper, "--type=" + o_.type, "--cef-standin-ipc=" + sock};
    for (const auto& a : o_.helperArgs) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The helper's own standard output would mix with the JSON lines.
    posix_spawn_file_actions_adddup2(&fa, 2, 1);
    int rc = posix_spawn(&pid_, o_.helper.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      std::fprintf(stderr, "cef-host: cannot start %s: %s\n", o_.helper.c_str(), std::strerror(rc));
      return false;
    }
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
  }

  void Send(const wire::Writer& w) {
    if (connFd_ >= 0 && !wire::WriteAll(connFd_, w.Frame())) {
      close(connFd_);
      connFd_ = -1;
    }
  }

  void RequestQuit() {
    if (quitSent_) return;
    quitSent_ = true;
    quitDeadline_ = Clock::now() + std::chrono::seconds(5);
    wire::Writer w(wire::kQuit);
    Send(w);
  }

  void Loop() {
    wire::FrameBuffer buffer;
    while (!childGone_) {
      auto now = Clock::now();
      if (!quitSent_ && now >= deadline_) RequestQuit();
      if (quitSent_ && now >= quitDeadline_) {
        kill(pid_, SIGKILL);
        quitDeadline_ = now + std::chrono::hours(1);
      }
      if (connFd_ < 0 && quitSent_ && listenFd_ >= 0) {
        // Never connected: nothing to tell; give it the grace period, then kill.
      }
      Pump();
      auto next = quitSent_ ? quitDeadline_ : deadline_;
      if (waitUntil_ && *waitUntil_ < next) next = *waitUntil_;
      int timeout = static_cast<int>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1, 0, 1000));
      pollfd fds[3];
      int n = 0;
      int iPid = -1, iListen = -1, iConn = -1;
      if (pidFd_ >= 0) {
        iPid = n;
        fds[n++] = {pidFd_, POLLIN, 0};
      }
      if (connFd_ < 0 && listenFd_ >= 0) {
        iListen = n;
        fds[n++] = {listenFd_, POLLIN, 0};
      }
      if (connFd_ >= 0) {
        iConn = n;
        fds[n++] = {connFd_, POLLIN, 0};
      }
      int r = poll(fds, n, pidFd_ >= 0 ? timeout : std::min(timeout, 20));
      if (r < 0 && errno != EINTR) break;
      if (iListen >= 0 && (fds[iListen].revents & POLLIN)) {
        connFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        close(listenFd_);
        listenFd_ = -1;
        if (quitSent_) {
          wire::Writer w(wire::kQuit);
          Send(w);
        }
      }
      if (iConn >= 0 && (fds[iConn].revents & (POLLIN | POLLHUP | POLLERR))) {
        char chunk[65536];
        ssize_t got = read(connFd_, chunk, sizeof chunk);
        if (got <= 0 && !(got < 0 && errno == EINTR)) {
          close(connFd_);
          connFd_ = -2;  // closed for good
        } else if (got > 0) {
          buffer.Append(chunk, static_cast<size_t>(got));
          std::string payload;
          bool bad = false;
          while (buffer.Next(payload, bad)) Handle(payload);
          if (bad) {
            EmitError("oversized frame from the helper");
            RequestQuit();
          }
        }
      }
      if (pidFd_ >= 0 ? (iPid >= 0 && (fds[iPid].revents & POLLIN)) : ChildExited()) childGone_ = true;
    }
    // The helper may have written its last frames just before it ended.
    if (connFd_ < 0 && listenFd_ >= 0) {
      pollfd p = {listenFd_, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) connFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (connFd_ >= 0) {
      char chunk[65536];
      ssize_t got;
      while ((got = read(connFd_, chunk, sizeof chunk)) > 0) buffer.Append(chunk, static_cast<size_t>(got));
      std::string payload;
      bool bad = false;
      while (buffer.Next(payload, bad)) Handle(payload);
    }
  }

  bool ChildExited() {
    int status;
    pid_t p = waitpid(pid_, &status, WNOHANG);
    if (p == pid_) {
      status_ = status;
      reaped_ = true;
      return true;
    }
    return false;
  }

  int Reap() {
    int status = status_;
    if (!reaped_) waitpid(pid_, &status, 0);
    if (WIFEXITED(status)) {
      Emit("{\"event\":\"exit\",\"code\":" + std::to_string(WEXITSTATUS(status)) + "}");
      return WEXITSTATUS(status);
    }
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    Emit("{\"event\":\"exit\",\"signal\":" + std::to_string(sig) + "}");
    return 128 + sig;
  }

  void Cleanup() {
    if (connFd_ >= 0) close(connFd_);
    if (listenFd_ >= 0) close(listenFd_);
    if (pidFd_ >= 0) close(pidFd_);
    if (!dir_.empty()) {
      unlink((dir_ + "/ipc").c_str());
      rmdir(dir_.c_str());
    }
  }

  int64_t FrameIdOf(const std::string& which) const {
    if (which == "main" || which.empty()) return mainFrameId_;
    if (which.rfind("sub", 0) == 0) {
      size_t i = std::strtoul(which.c_str() + 3, nullptr, 10);
      return i < subframeIds_.size() ? subframeIds_[i] : -1;
    }
    return std::strtoll(which.c_str(), nullptr, 10);
  }

  void Handle(const std::string& payload) {
    wire::Reader r(payload);
    uint8_t cmd;
    if (!r.U8(cmd)) return;
    switch (cmd) {
      case wire::kHello: {
        CefString type;
        uint8_t hasHandler;
        uint32_t n;
        if (!r.Str(type) || !r.U8(hasHandler) || !r.U32(n)) break;
        std::string line = "{\"event\":\"start\",\"type\":" + JsonString(type) +
                           ",\"renderHandler\":" + (hasHandler ? "true" : "false") + ",\"schemes\":[";
        for (uint32_t i = 0; i < n; ++i) {
          CefString name;
          uint8_t f;
          if (!r.Str(name) || !r.U8(f)) return;
          auto b = [&](uint8_t bit) { return (f & bit) ? std::string("true") : std::string("false"); };
          line += std::string(i ? "," : "") + "{\"name\":" + JsonString(name) + ",\"standard\":" +
                  b(wire::kStandard) + ",\"local\":" + b(wire::kLocal) + ",\"displayIsolated\":" +
                  b(wire::kDisplayIsolated) + ",\"secure\":" + b(wire::kSecure) + ",\"corsEnabled\":" +
                  b(wire::kCorsEnabled) + ",\"cspBypassing\":" + b(wire::kCspBypassing) + "}";
        }
        Emit(line + "]}");
        if (type.ToString() == "renderer") OpenBrowser();
        break;
      }
      case wire::kSent: {
        int32_t b;
        int64_t f;
        CefString name;
        CefRefPtr<CefListValue> args;
        if (!r.I32(b) || !r.I64(f) || !r.Str(name) || !r.List(args)) break;
        Emit("{\"event\":\"message\",\"browser\":" + std::to_string(b) + ",\"frame\":" + std::to_string(f) +
             ",\"name\":" + JsonString(name) + ",\"args\":" + ListToJson(args) + "}");
        outbound_.push_back(Outbound{name, args, false});
        if (o_.untilMessage && name.ToString() == *o_.untilMessage) RequestQuit();
        break;
      }
      case wire::kConsole: {
        int32_t b;
        int64_t f;
        CefString level, text;
        if (!r.I32(b) || !r.I64(f) || !r.Str(level) || !r.Str(text)) break;
        Emit("{\"event\":\"console\",\"browser\":" + std::to_string(b) + ",\"frame\":" + std::to_string(f) +
             ",\"level\":" + JsonString(level) + ",\"text\":" + JsonString(text) + "}");
        if (o_.untilConsole && text.ToString() == *o_.untilConsole) RequestQuit();
        break;
      }
      case wire::kLoaded: {
        int32_t b;
        int64_t f;
        if (!r.I32(b) || !r.I64(f)) break;
        Emit("{\"event\":\"loaded\",\"browser\":" + std::to_string(b) + ",\"frame\":" + std::to_string(f) + "}");
        if (pendingLoads_ > 0) --pendingLoads_;
        break;
      }
      case wire::kEvalResult: {
        int32_t id;
        uint8_t ok;
        CefRefPtr<CefValue> v;
        CefString exception;
        if (!r.I32(id) || !r.U8(ok) || !r.Value(v) || !r.Str(exception)) break;
        if (ok)
          Emit("{\"event\":\"eval\",\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":" + ValueToJson(v) + "}");
        else
          Emit("{\"event\":\"eval\",\"id\":" + std::to_string(id) + ",\"ok\":false,\"exception\":" +
               JsonString(exception) + "}");
        if (awaitingEval_ == id) awaitingEval_ = 0;
        break;
      }
      case wire::kDelivered: {
        int32_t b;
        CefString name;
        uint8_t handled;
        if (!r.I32(b) || !r.Str(name) || !r.U8(handled)) break;
        Emit("{\"event\":\"delivered\",\"browser\":" + std::to_string(b) + ",\"name\":" + JsonString(name) +
             ",\"handled\":" + (handled ? "true" : "false") + "}");
        break;
      }
      default:
        EmitError("unknown frame from the helper");
    }
  }

  void OpenBrowser() {
    mainFrameId_ = 1;
    wire::Writer w(wire::kCreateBrowser);
    w.I32(o_.browserId);
    w.I64(mainFrameId_);
    w.Str(CefString(o_.url));
    w.Str(CefString(page_));
    Send(w);
    pendingLoads_ = 1;
    for (size_t i = 0; i < o_.subframes.size(); ++i) {
      int64_t id = mainFrameId_ + 1 + static_cast<int64_t>(i);
      subframeIds_.push_back(id);
      wire::Writer s(wire::kCreateFrame);
      s.I32(o_.browserId);
      s.I64(id);
      s.Str(CefString(o_.subframes[i]));
      s.Str(CefString("sub" + std::to_string(i)));
      s.Str(CefString(page_));
      Send(s);
      ++pendingLoads_;
    }
    browserOpen_ = true;
  }

  const Outbound* Match(const Action& a) {
    for (auto& m : outbound_) {
      if (m.consumed || m.name.ToString() != a.after) continue;
      bool ok = true;
      for (const auto& [idx, want] : a.where) {
        CefRefPtr<CefValue> got = m.args->GetValue(static_cast<size_t>(idx));
        if (!got || !got->IsEqual(want)) ok = false;
      }
      if (!ok) continue;
      m.consumed = true;
      return &m;
    }
    return nullptr;
  }

  // Works through the inbound actions as far as their conditions allow.
  void Pump() {
    waitUntil_.reset();
    while (browserOpen_ && !quitSent_ && pendingLoads_ == 0 && awaitingEval_ == 0 && next_ < actions_.size() &&
           connFd_ >= 0) {
      Action& a = actions_[next_];
      auto now = Clock::now();
      if (!a.started) {
        if (a.kind == Action::kMessage && !a.after.empty()) {
          matched_ = Match(a);
          if (!matched_) return;
        }
        a.started = true;
        a.readyAt = now + std::chrono::milliseconds(a.delayMs);
      }
      if (now < a.readyAt) {
        waitUntil_ = a.readyAt;
        return;
      }
      ++next_;
      switch (a.kind) {
        case Action::kMessage: {
          CefRefPtr<CefListValue> args = CefListValue::Create();
          if (a.args) {
            for (size_t i = 0; i < json_array_size(a.args); ++i)
              args->SetValue(i, Template(JsonToValue(json_array_get(a.args, i)), matched_));
          }
          matched_ = nullptr;
          Emit("{\"event\":\"inbound\",\"browser\":" + std::to_string(o_.browserId) + ",\"name\":" +
               JsonString(CefString(a.name)) + ",\"args\":" + ListToJson(args) + "}");
          wire::Writer w(wire::kMessage);
          w.I32(o_.browserId);
          w.Str(CefString(a.name));
          w.List(args);
          Send(w);
          break;
        }
        case Action::kEval: {
          int64_t frame = FrameIdOf(a.frame);
          awaitingEval_ = static_cast<int32_t>(next_);
          wire::Writer w(wire::kEval);
          w.I32(o_.browserId);
          w.I64(frame < 0 ? 0 : frame);
          w.I32(awaitingEval_);
          w.Str(CefString(a.code));
          Send(w);
          break;
        }
        case Action::kReload: {
          int64_t frame = FrameIdOf(a.frame);
          wire::Writer w(wire::kReload);
          w.I32(o_.browserId);
          w.I64(frame < 0 ? 0 : frame);
          w.Str(CefString(page_));
          Send(w);
          pendingLoads_ = 1;
          break;
        }
        case Action::kWait:
          break;
        case Action::kQuit:
          RequestQuit();
          return;
      }
    }
  }

  Options o_;
  std::string page_;
  std::string dir_;
  int listenFd_ = -1, connFd_ = -1, pidFd_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  bool childGone_ = false;
  bool quitSent_ = false;
  bool browserOpen_ = false;
  int pendingLoads_ = 0;
  int32_t awaitingEval_ = 0;
  Clock::time_point deadline_, quitDeadline_;
  std::optional<Clock::time_point> waitUntil_;
  std::vector<Action> actions_;
  size_t next_ = 0;
  const Outbound* matched_ = nullptr;
  std::deque<Outbound> outbound_;
  int64_t mainFrameId_ = 1;
  std::vector<int64_t> subframeIds_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    Usage();
    return 2;
  }
  Host host(std::move(o));
  return host.Run();
}
