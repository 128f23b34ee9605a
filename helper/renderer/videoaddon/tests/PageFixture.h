// A trusted page with the video object, the real renderer application and
// the scripted stand-in engine beside the test program. The page records
// every script event it is called with in `got` and every frame hand-over in
// `renders`.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AddonTestSupport.h"
#include "RendererApp.h"
#include "SarvoSupportImpl.h"
#include "StubEngineHooks.h"
#include "cef/Harness.h"
#include "win/Module.h"

namespace quorvel::videoaddon::testing {

struct StubEngine {
  StubEngine() {
    // The folder text is joined to the file name directly, so it has to end in a separator.
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    handle = dlopen((win::FolderOf(win::ExecutablePath()) + "libSarvoClientDll.so").c_str(), RTLD_NOW);
    if (!handle) return;
    fire = reinterpret_cast<StubEngineFireFn>(dlsym(handle, "StubEngineFire"));
    idle = reinterpret_cast<StubEngineIdleFn>(dlsym(handle, "StubEngineIdle"));
    waitIdle = reinterpret_cast<StubEngineWaitIdleFn>(dlsym(handle, "StubEngineWaitIdle"));
    journal = reinterpret_cast<StubEngineJournalFn>(dlsym(handle, "StubEngineJournal"));
    reset = reinterpret_cast<StubEngineResetFn>(dlsym(handle, "StubEngineReset"));
    script = reinterpret_cast<StubEngineScriptFn>(dlsym(handle, "StubEngineScript"));
  }
  bool ready() const { return handle && fire && idle && waitIdle && journal && reset && script; }
  // The recorded calls, parsed.
  std::vector<std::shared_ptr<json_t>> Calls(const std::string& name = std::string()) {
    // The first call only asks for the length; the extra byte leaves room for a terminator, and
    // the second call's result trims the text to what was written.
    std::string text(journal(nullptr, 0) + 1, '\0');
    text.resize(journal(text.data(), text.size()));
    std::vector<std::shared_ptr<json_t>> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();  // a last line without its end
      json_t* line = json_loadb(text.data() + start, end - start, 0, nullptr);
      start = end + 1;
      // Empty or malformed lines are skipped, so a count of calls covers parsed lines only.
      if (!line) continue;
      std::shared_ptr<json_t> held(line, json_decref);
      const char* call = json_string_value(json_object_get(line, "call"));
      // A line without a "call" text is returned only when no name is asked for.
      if (name.empty() || (call && name == call)) out.push_back(held);
    }
    return out;
  }
  void* handle = nullptr;
  StubEngineFireFn fire = nullptr;
  StubEngineIdleFn idle = nullptr;
  StubEngineWaitIdleFn waitIdle = nullptr;
  StubEngineJournalFn journal = nullptr;
  StubEngineResetFn reset = nullptr;
  StubEngineScriptFn script = nullptr;
};

// Null when the key is absent or its value is not a string. The text belongs to the parsed line
// and lives no longer than it does.
inline const char* Str(const std::shared_ptr<json_t>& line, const char* key) {
  return json_string_value(json_object_get(line.get(), key));
}

// The offset counts bytes, two hex digits each, lowest byte first: "01000000" at 0 reads as 1 and
// "ffffffff" as -1. A text that ends before the field throws.
inline int32_t Int32At(const std::string& hex, size_t offset) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = v * 256 + std::stoul(hex.substr((offset + b) * 2, 2), nullptr, 16);
  return static_cast<int32_t>(v);
}

class PageFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPage =
      "var v = quorvel.video.getvideo(); var got = []; var renders = []; var h = {};"
      "['onSarvoInitComplete','onSarvoUserEnter','onSarvoUserLeave','onSarvoJoinedIn','onSarvoJoinFail',"
      "'onShareAdd','onShareLeave','onSpeakerMute','onMicMute','onCameraMute','onDeviceChanged',"
      "'onOSDeviceChanged','OnRemoteSourceAdded','OnRemoteSourceRemoved','OnParticipantsLimit','onSarvoLog',"
      "'OnSarvoConfLog','onConferenceEnd','OnSetLocalSpeaker','OnSetLocalMic','OnSetLocalCamera'].forEach(function (n) {"
      "  h[n] = function (text) { got.push([n, text]); }; });"
      "var last = '';"
      "h.onSarvoRender = function (p, id, kind, w, ht, prio) { last = p;"
      "  renders.push([p.length, id, kind, w, ht, prio, arguments.length]); };";

  void SetUp() override {
    ASSERT_TRUE(stub_.ready()) << dlerror();
    script_ = std::filesystem::temp_directory_path() / ("stubengine_" + std::to_string(getpid()) + ".jsonl");
    // The script has to be in place before the harness creates the application and the page.
    UseScript("");
    harness_ = std::make_unique<cefstandin::RendererHarness>(new renderer::RendererApp());
    browser_ = harness_->CreateBrowserWithPage("app://main/index.html", kPage);
    harness_->RunUntilIdle();
  }

  void TearDown() override {
    // Only an add-on that is at status 0 and already stopping is left alone. Otherwise it is
    // destroyed through the page, which is why the harness goes away afterwards.
    if (driver().GetInternalStatus() != 0 || !driver().IsStopping()) {
      Eval("v.sarvoDestroy()");
      EXPECT_TRUE(WaitEnded());
    }
    harness_.reset();
    std::filesystem::remove(script_);
  }

  static SarvoSupportImpl& driver() { return SarvoSupportImpl::GetInstance(); }

  // The file is closed and the variable set before the reset. The reset also empties the engine's
  // record, so calls made earlier are no longer counted.
  void UseScript(const std::string& lines) {
    std::ofstream(script_.string()) << lines;
    setenv("QUORVEL_STUBENGINE_SCRIPT", script_.c_str(), 1);
    stub_.reset();
  }

  // Results are JSON text, so a string comes back with its quotes. A thrown error becomes a
  // "throws:" text, which lets one comparison check either outcome.
  std::string Eval(const std::string& code) {
    std::string exception;
    std::string result = harness_->EvalJson(browser_->GetMainFrame(), code, &exception);
    if (!exception.empty()) return "throws:" + exception;
    return result;
  }

  // The page's polls: events (JSON texts of [name, text] pairs) since the
  // last Take.
  std::string Take(const char* list = "got") {
    std::string out = Eval(list);
    // The handlers look the list up by name at each call, so they go on with the new array.
    Eval(std::string(list) + " = []");
    return out;
  }

  bool InitAndWait() {
    if (Eval("v.sarvoInit()") != "true") return false;
    const bool started = WaitFor([] { return SarvoSupportImpl::GetInstance().GetInternalStatus() == kStatusStarted; });
    auto initialize = stub_.Calls("SarvoClientInitialize");
    // Kept outside the engine's record because the next reset would erase it, and no later start
    // makes this call again.
    if (!initialize.empty() && !FirstInitialize()) FirstInitialize() = initialize.front();
    return started;
  }

  // The engine is initialised once per process, by whichever test starts it
  // first: its recorded call.
  static std::shared_ptr<json_t>& FirstInitialize() {
    static std::shared_ptr<json_t> call;
    return call;
  }

  // The add-on thread has ended and stopped the engine.
  bool WaitEnded() {
    return WaitFor([] {
      SarvoSupportImpl& d = SarvoSupportImpl::GetInstance();
      return d.GetInternalStatus() == 0 && d.IsStopping() && !d.destroyCalled();
    });
  }

  // Waiting for idle makes the action synchronous, so the next sarvoLoop can deliver what it
  // caused. A test that must poll while the engine is busy calls stub_.fire itself.
  bool Fire(const std::string& action) {
    if (!stub_.fire(action.c_str())) return false;
    stub_.waitIdle();
    return true;
  }

  StubEngine stub_;
  std::filesystem::path script_;
  std::unique_ptr<cefstandin::RendererHarness> harness_;
  CefRefPtr<CefBrowser> browser_;
};

}  // namespace quorvel::videoaddon::testing
