// The project's stand-in for the VoIP library: an engine that records every
// operation in a journal and answers the three device texts as scripted, and
// one callback thread per engine through which tests fire any sink callback,
// as the real library does from its own threads.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voip/Voip.h"

#define VOIP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::string g_journal;
std::string g_texts[3] = {"[]", "[]", "[]"};

void Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal += line;
  g_journal += '\n';
}

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty() || &part != parts.begin()) out += ',';
    out += part;
  }
  return out;
}

std::string Text(const char* text) { return text ? text : "(null)"; }
std::string Bool(bool value) { return value ? "true" : "false"; }

class FakeEngine final : public voip::IVoipEngine {
 public:
  FakeEngine() : thread_([this] { Loop(); }) {}
  ~FakeEngine() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Runs `call` on the callback thread and waits for it.
  void RunOnCallbackThread(std::function<void()> call) {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned long ticket = ++queued_;
    work_.push_back(std::move(call));
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ >= ticket; });
  }

  voip::IVoipEventSink* sink() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
  }

  void Reserved0() override { Record("Reserved0"); }
  void RegisterEventSink(voip::IVoipEventSink* sink) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sink_ = sink;
    }
    Record("RegisterEventSink");
  }
  void Reserved2() override { Record("Reserved2"); }
  void Reserved3() override { Record("Reserved3"); }
  void RegisterUser(const char* a, const char* b, const char* c, const char* d, void* reserved) override {
    Record("RegisterUser(" + Join({Text(a), Text(b), Text(c), Text(d), reserved ? "ptr" : "null"}) + ")");
  }
  void Reserved5() override { Record("Reserved5"); }
  void MakeCall(const char* callee, int32_t mode, const char* extra, const char* e1, const char* e2,
                const char* e3) override {
    Record("MakeCall(" + Join({Text(callee), std::to_string(mode), Text(extra), Text(e1), Text(e2), Text(e3)}) +
           ")");
  }
  void Reserved7() override { Record("Reserved7"); }
  void RejectCall(const char* callId, int32_t code) override {
    Record("RejectCall(" + Join({Text(callId), std::to_string(code)}) + ")");
  }
  void AcceptCall(const char* callId, bool audio, bool video) override {
    Record("AcceptCall(" + Join({Text(callId), Bool(audio), Bool(video)}) + ")");
  }
  void Hangup(const char* callId, int32_t code) override {
    Record("Hangup(" + Join({Text(callId), std::to_string(code)}) + ")");
  }
  void EnableVideo(const char* callId) override { Record("EnableVideo(" + Text(callId) + ")"); }
  void DisableVideo(const char* callId) override { Record("DisableVideo(" + Text(callId) + ")"); }
  void Reserved13() override { Record("Reserved13"); }
  void Reserved14() override { Record("Reserved14"); }
  void AddRemoteRender(const char* userId, int32_t a, int32_t b, int32_t c, int32_t d) override {
    Record("AddRemoteRender(" +
           Join({Text(userId), std::to_string(a), std::to_string(b), std::to_string(c), std::to_string(d)}) + ")");
  }
  void AddLocalRender(int32_t a, int32_t b, int32_t c, int32_t d) override {
    Record("AddLocalRender(" + Join({std::to_string(a), std::to_string(b), std::to_string(c), std::to_string(d)}) +
           ")");
  }
  void Reserved17() override { Record("Reserved17"); }
  void Reserved18() override { Record("Reserved18"); }
  void Reserved19() override { Record("Reserved19"); }
  void Reserved20() override { Record("Reserved20"); }
  void Reserved21() override { Record("Reserved21"); }
  void SetSpeakerVolume(int32_t volume) override { Record("SetSpeakerVolume(" + std::to_string(volume) + ")"); }
  void SetMicVolume(int32_t volume) override { Record("SetMicVolume(" + std::to_string(volume) + ")"); }
  void MuteSpeaker(bool mute) override { Record("MuteSpeaker(" + Bool(mute) + ")"); }
  void MuteMic(bool mute) override { Record("MuteMic(" + Bool(mute) + ")"); }
  void Reserved26() override { Record("Reserved26"); }
  void Reserved27() override { Record("Reserved27"); }
  void OnReceiveSignalMsg(const char* message, int32_t reserved) override {
    Record("OnReceiveSignalMsg(" + Join({Text(message), std::to_string(reserved)}) + ")");
  }
  void OnNRPResponse(const char* response, int32_t code) override {
    Record("OnNRPResponse(" + Join({Text(response), std::to_string(code)}) + ")");
  }
  void Reserved30() override { Record("Reserved30"); }
  void Reserved31() override { Record("Reserved31"); }
  void RefreshDevice() override { Record("RefreshDevice"); }
  const char* GetVideoInfo() override { return DeviceText(0, "GetVideoInfo"); }
  const char* GetAudioInfo() override { return DeviceText(1, "GetAudioInfo"); }
  const char* GetMicInfo() override { return DeviceText(2, "GetMicInfo"); }
  void SetDefaultVideo(const char* device) override { Record("SetDefaultVideo(" + Text(device) + ")"); }
  void SetDefaultAudio(const char* device) override { Record("SetDefaultAudio(" + Text(device) + ")"); }
  void SetDefaultMic(const char* device) override { Record("SetDefaultMic(" + Text(device) + ")"); }

 private:
  const char* DeviceText(int index, const char* name) {
    Record(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The text stays valid until the next call on this engine, as a
    // library-owned buffer would.
    deviceText_[index] = g_texts[index];
    return deviceText_[index].c_str();
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      std::function<void()> call = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      call();
      lock.lock();
      ++finished_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> work_;
  unsigned long queued_ = 0;
  unsigned long finished_ = 0;
  bool stopping_ = false;
  voip::IVoipEventSink* sink_ = nullptr;
  std::string deviceText_[3];
  std::thread thread_;
};

std::vector<FakeEngine*> g_engines;  // guarded by g_mutex

int32_t Int(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }
bool Flag(const char* text) { return std::strcmp(text, "0") != 0 && std::strcmp(text, "false") != 0; }

// Calls sink slot `position` with argv; false for an unknown slot or too few
// arguments.
bool CallSink(voip::IVoipEventSink* s, int position, int argc, const char* const* a) {
  static const int kArgCounts[29] = {2, 3, 2, 4, 4, 2, 3, 4, 2, 2, 5, 4, 2, 3, 3, 0,
                                     0, 2, 3, 2, 2, 3, 1, 1, 3, -1, 1, 4, 5};
  if (position < 0 || position > 28 || kArgCounts[position] < 0 || argc < kArgCounts[position]) return false;
  switch (position) {
    case 0: s->onRegisterStatus(Flag(a[0]), Int(a[1])); break;
    case 1: s->onErrorOcurr(Int(a[0]), a[1], a[2]); break;
    case 2: s->onMakeCallReady(a[0], a[1]); break;
    case 3: s->onMakeCallFailed(a[0], Int(a[1]), a[2], a[3]); break;
    case 4: s->onAlerting(a[0], a[1], Flag(a[2]), a[3]); break;
    case 5: s->Unnamed5(a[0], a[1]); break;
    case 6: s->onReceiveRing(a[0], a[1], a[2]); break;
    case 7: s->onAnswer(a[0], a[1], Flag(a[2]), Flag(a[3])); break;
    case 8: s->onConnected(a[0], a[1]); break;
    case 9: s->Unnamed9(a[0], a[1]); break;
    case 10: s->onDisconnected(a[0], a[1], Int(a[2]), a[3], a[4]); break;
    case 11: s->onHangup(a[0], a[1], Int(a[2]), a[3]); break;
    case 12: s->onMediaStart(a[0], a[1]); break;
    case 13: s->Unnamed13(a[0], a[1], a[2]); break;
    case 14: s->Unnamed14(a[0], a[1], a[2]); break;
    case 15: s->onFetchLocalRender(); break;
    case 16: s->onFetchRemoteRender(); break;
    case 17: s->Unnamed17(a[0], a[1]); break;
    case 18: s->Unnamed18(a[0], a[1], a[2]); break;
    case 19: s->Unnamed19(a[0], a[1]); break;
    case 20: s->Unnamed20(a[0], a[1]); break;
    case 21: s->Unnamed21(a[0], a[1], a[2]); break;
    case 22: s->Unnamed22(a[0]); break;
    case 23: s->onConfLegCreated(a[0]); break;
    case 24: s->Unnamed24(a[0], a[1], a[2]); break;
    case 26: s->onLog(a[0]); break;
    case 27: s->onNRPRequest(Int(a[0]), a[1], a[2], a[3]); break;
    case 28: s->Unnamed28(a[0], a[1], a[2], a[3], a[4]); break;
    default: return false;
  }
  return true;
}

}  // namespace

VOIP_EXPORT voip::IVoipEngine* CreateGxConference(void) {
  auto* engine = new FakeEngine();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_engines.push_back(engine);
  }
  Record("Create");
  return engine;
}

VOIP_EXPORT void DestroyGxConference(voip::IVoipEngine* engine) {
  auto* fake = static_cast<FakeEngine*>(engine);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::erase(g_engines, fake);
  }
  Record("Destroy");
  delete fake;
}

VOIP_EXPORT size_t VoipTestJournal(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (buffer && size) {
    const size_t n = g_journal.size() < size - 1 ? g_journal.size() : size - 1;
    std::memcpy(buffer, g_journal.data(), n);
    buffer[n] = '\0';
  }
  return g_journal.size();
}

VOIP_EXPORT void VoipTestReset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal.clear();
  for (std::string& text : g_texts) text = "[]";
}

VOIP_EXPORT void VoipTestSetText(int position, const char* text) {
  if (position < 33 || position > 35 || !text) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_texts[position - 33] = text;
}

VOIP_EXPORT int VoipTestLiveEngines(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_engines.size());
}

VOIP_EXPORT int VoipTestFire(int position, int argc, const char* const* argv) {
  FakeEngine* engine = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_engines.empty()) engine = g_engines.back();
  }
  voip::IVoipEventSink* sink = engine ? engine->sink() : nullptr;
  if (!sink) return -1;
  bool ok = false;
  // The engine stays alive: only the test's own thread destroys engines, and
  // it is waiting here.
  engine->RunOnCallbackThread([&] { ok = CallSink(sink, position, argc, argv); });
  return ok ? 0 : -1;
}
