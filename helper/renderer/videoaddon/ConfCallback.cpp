/*
 * Engine notifications are turned into JSON text and appended to queue_ under queueLock_, while
 * video frames are converted straight into a fixed set of slots under frameLock_. The page's poll
 * drains both: events first, then frames, and last it queues the gathered log text for the
 * following poll. Neither lock is held while script runs, so slow page code does not hold up the
 * engine's threads. Events and frames are dropped until resetStatus(true) sets enabled_; the two
 * log methods and the slot assignment do not look at that flag.
 */
#include "ConfCallback.h"

#include <libyuv/convert_argb.h>

#include <cstring>

#include "SarvoSupportImpl.h"
#include "libcps/EasyJson.h"
#include "libcps/LocalTime.h"
#include "libcps/Log.h"

namespace quorvel::videoaddon {
namespace {

// Guarded by ConfCallback's frameLock_. A slot keeps its pixel buffer from frame to frame, and a
// new holder can inherit it, so a steady stream needs no allocation. DeliverFrames frees the
// buffer when it finds the slot unused.
RenderFrame g_frames[kFrameSlots];

std::string CodeJson(const char* key, int32_t value) {
  CpS::EasyJson json;
  json.SetInt(key, value);
  return json.ToString();
}

// The id travels as text, because a uint32 such as 3000000000 would turn into -1294967296 as an
// int32.
std::string UriJson(uint32_t id) {
  CpS::EasyJson json;
  json.SetString("uri", ToString(id));
  return json.ToString();
}

std::string UserJson(uint32_t id, const std::string& name) {
  CpS::EasyJson json;
  json.SetString("uri", ToString(id));
  json.SetString("name", name);
  return json.ToString();
}

std::string MutedJson(bool muted) {
  CpS::EasyJson json;
  json.SetBool("muted", muted);
  return json.ToString();
}

std::string SourceJson(uint32_t id, const std::string& displayName, int32_t sourceType,
                       const std::string& sourceName) {
  CpS::EasyJson json;
  json.SetString("uri", ToString(id));
  json.SetString("displayName", displayName);
  json.SetInt("sourceType", sourceType);
  json.SetString("sourceName", sourceName);
  return json.ToString();
}

// The queue registers with the driver while the program starts.
ConfCallback g_confCallback;

}  // namespace

// Converts one I420 picture into the slot's buffer, growing it when needed. It returns false only
// when the allocation fails; pixels is then null, capacity is 0 and the descriptive fields keep
// their old values. OnRenderFrame calls it with frameLock_ held.
bool RenderFrame::reset(uint32_t id, int32_t frameKind, int32_t w, int32_t h, uint32_t count, const uint8_t* i420) {
  const uint32_t needed = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4u;
  // The whole picture is about to be overwritten, so the old buffer is freed first and nothing is
  // copied over.
  if (pixels && needed > capacity) {
    std::free(pixels);
    pixels = nullptr;
    capacity = 0;
  }
  if (!pixels) {
    // A small first frame still gets kMinFrameBufferBytes, so later frames up to that size reuse
    // the same buffer.
    const uint32_t size = needed > kMinFrameBufferBytes ? needed : kMinFrameBufferBytes;
    pixels = static_cast<uint8_t*>(std::malloc(size));
    if (!pixels) return false;
    capacity = size;
  }
  sourceId = id;
  kind = frameKind;
  width = w;
  height = h;
  byteCount = count;
  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
  // I420 stores the full Y plane, then U, then V. For 640x360 the Y plane takes 230400 bytes and
  // each chroma plane 320x180 = 57600, so U starts at 230400 and V at 288000.
  const size_t chromaWidth = I420ChromaWidth(w), chroma = chromaWidth * I420ChromaHeight(h);
  const int chromaStride = static_cast<int>(chromaWidth);
  // The target stride is exactly w * 4, so the rows lie without padding and byteCount bytes cover
  // the whole picture.
  libyuv::I420ToARGB(i420, w, i420 + area, chromaStride, i420 + area + chroma, chromaStride, pixels, w * 4, w, h);
  return true;
}

// Returns the slot to its empty state and gives the memory back. The caller must hold frameLock_,
// since the engine's thread may otherwise be writing into pixels.
void RenderFrame::clear() {
  std::free(pixels);
  pixels = nullptr;
  capacity = 0;
  inUse = false;
  hasFrame = false;
  sourceId = 0;
  kind = 0;
  viewPriority = 0;
  width = 0;
  height = 0;
  byteCount = 0;
}

ConfCallback::ConfCallback() { SarvoSupportImpl::GetInstance().SetCallback(this); }

// Unregisters so that the driver is not left with a pointer to a destroyed queue.
ConfCallback::~ConfCallback() { SarvoSupportImpl::GetInstance().RemoveCallback(this); }

ConfCallback& ConfCallback::Instance() { return g_confCallback; }

// Keeps events in the order of arrival. Callers build the JSON beforehand, so the lock covers no
// more than the append.
void ConfCallback::Enqueue(const char* name, std::string json) {
  if (!enabled_.load()) return;
  CpS::MutexLock lock(&queueLock_);
  queue_.emplace_back(name, std::move(json));
}

void ConfCallback::onSarvoInitComplete(int32_t code) { Enqueue("onSarvoInitComplete", CodeJson("code", code)); }

void ConfCallback::onSarvoUserEnter(uint32_t id, const std::string& name) {
  // The slot is assigned before the event is queued, so frames that come in before the next poll
  // already have a place. Kind 0 goes with the user events and kind 1 with the share events, so
  // one id can hold two slots at once.
  AssignFrameSlot(id, 0);
  Enqueue("onSarvoUserEnter", UserJson(id, name));
}

void ConfCallback::onSarvoUserLeave(uint32_t id, const std::string& name) {
  ReleaseFrameSlot(id, 0);
  Enqueue("onSarvoUserLeave", UserJson(id, name));
}

void ConfCallback::onSarvoJoinedIn() { Enqueue("onSarvoJoinedIn", std::string()); }
void ConfCallback::onSarvoJoinFail(int32_t code) { Enqueue("onSarvoJoinFail", CodeJson("code", code)); }

void ConfCallback::onShareAdd(uint32_t id) {
  AssignFrameSlot(id, 1);
  Enqueue("onShareAdd", UriJson(id));
}

void ConfCallback::onShareLeave(uint32_t id) {
  ReleaseFrameSlot(id, 1);
  Enqueue("onShareLeave", UriJson(id));
}

void ConfCallback::onSpeakerMute(bool muted) { Enqueue("onSpeakerMute", MutedJson(muted)); }
void ConfCallback::onMicMute(bool muted) { Enqueue("onMicMute", MutedJson(muted)); }
void ConfCallback::onCameraMute(bool muted) { Enqueue("onCameraMute", MutedJson(muted)); }
void ConfCallback::OnSetLocalSpeaker(int32_t code) { Enqueue("OnSetLocalSpeaker", CodeJson("code", code)); }
void ConfCallback::OnSetLocalMic(int32_t code) { Enqueue("OnSetLocalMic", CodeJson("code", code)); }
void ConfCallback::OnSetLocalCamera(int32_t code) { Enqueue("OnSetLocalCamera", CodeJson("code", code)); }
void ConfCallback::onDeviceChanged(int32_t t) { Enqueue("onDeviceChanged", CodeJson("devType", t)); }
void ConfCallback::onOSDeviceChanged(int32_t t) { Enqueue("onOSDeviceChanged", CodeJson("devType", t)); }

void ConfCallback::OnRemoteSourceAdded(uint32_t id, const std::string& displayName, int32_t sourceType,
                                       const std::string& sourceName) {
  // Enqueue makes the same check; doing it here first saves building JSON for an event that would
  // be dropped.
  if (!enabled_.load()) return;
  Enqueue("OnRemoteSourceAdded", SourceJson(id, displayName, sourceType, sourceName));
}

void ConfCallback::OnRemoteSourceRemoved(uint32_t id, const std::string& displayName, int32_t sourceType,
                                         const std::string& sourceName) {
  if (!enabled_.load()) return;
  Enqueue("OnRemoteSourceRemoved", SourceJson(id, displayName, sourceType, sourceName));
}

void ConfCallback::OnParticipantsLimit(int32_t bandwidth, int32_t cpu, int32_t users) {
  if (!enabled_.load()) return;
  CpS::EasyJson json;
  json.SetInt("bandwidthLimit", bandwidth);
  json.SetInt("cpuLimit", cpu);
  json.SetInt("userLimit", users);
  Enqueue("OnParticipantsLimit", json.ToString());
}

// Gathers log text in one growing string instead of one queue pair per line. No line break is
// added, so the text has to bring its own for the trimming below to find line starts.
void ConfCallback::onSarvoLog(const std::string& text) {
  const std::string stamp = CpS::FormatLocalTime(CpS::kTimeFormatDateTime, false);
  CpS::MutexLock lock(&queueLock_);
  logEntry_.first = "onSarvoLog";
  std::string& entry = logEntry_.second;
  entry += stamp;
  entry += "\tVideoAddon\t";
  entry += text;
  if (entry.size() > kLogEntryLimit) {
    // Keep the newest half, from a line start, behind one marker line.
    size_t cut = entry.size() - kLogEntryLimit / 2;
    // With the limit of 1048576, an entry of 1048600 bytes is cut at 524312 and then forward past
    // the next line break. If no line break follows that point, none of the gathered text is kept
    // and only the marker line remains.
    const size_t lineEnd = entry.find('\n', cut);
    cut = lineEnd == std::string::npos ? entry.size() : lineEnd + 1;
    entry = stamp + "\tVideoAddon\tearlier log lines dropped\n" + entry.substr(cut);
  }
}

// Goes into the queue without asking enabled_, so a report finished after the queue was switched
// off can still be delivered by a later poll.
void ConfCallback::OnSarvoConfLog(const std::string& text) {
  CpS::EasyJson json;
  json.SetString("log", text);
  CpS::MutexLock lock(&queueLock_);
  queue_.emplace_back("OnSarvoConfLog", json.ToString());
}

void ConfCallback::onConferenceEnd() { Enqueue("onConferenceEnd", std::string()); }

void ConfCallback::CallJSFunc(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> callbacks, bool deliverFrames) {
  // One pair is taken per lock, so engine threads can append while a page function runs. Pairs
  // added meanwhile are handled by this same loop, which ends only when it finds the queue empty.
  for (;;) {
    std::pair<std::string, std::string> pair;
    {
      CpS::MutexLock lock(&queueLock_);
      if (queue_.empty()) break;
      pair = std::move(queue_.front());
      queue_.pop_front();
    }
    // The pair has already left the queue, so an event the page defines no function for is
    // dropped, not kept for later. The same holds for an invalid context.
    CefRefPtr<CefV8Value> function = callbacks ? callbacks->GetValue(pair.first) : nullptr;
    if (!function || function->IsUndefined()) continue;
    if (pair.first != "onSarvoLog") CPS_LOG(2, "Call javascript function " << pair.first);
    if (function->IsFunction() && context && context->IsValid() && context->Enter()) {
      // The function gets one string argument, which is empty for events without data such as
      // onSarvoJoinedIn.
      CefV8ValueList arguments{CefV8Value::CreateString(pair.second)};
      function->ExecuteFunctionWithContext(context, nullptr, arguments);
      context->Exit();
    }
  }
  // Events go first, so that a queued onSarvoUserEnter reaches the page before that user's frames.
  if (deliverFrames) DeliverFrames(context, callbacks);
  CpS::MutexLock lock(&queueLock_);
  if (!logEntry_.second.empty()) {
    queue_.emplace_back(std::move(logEntry_));
    // A moved-from string has an unspecified value, so both are cleared before onSarvoLog appends
    // to them again.
    logEntry_.first.clear();
    logEntry_.second.clear();
  }
}

// Enabling only sets the flag. Disabling also empties the queue and frees every slot for new
// holders, but leaves the gathered log text and the pixel buffers in place.
void ConfCallback::resetStatus(bool enabled) {
  CPS_LOG(2, "ConfCallback::resetStatus called, with enabled=" << (enabled ? 1 : 0));
  enabled_ = enabled;
  if (enabled) return;
  {
    CpS::MutexLock lock(&queueLock_);
    queue_.clear();
  }
  CpS::MutexLock lock(&frameLock_);
  slotMap_.clear();
  for (RenderFrame& frame : g_frames) {
    frame.inUse = false;
    frame.hasFrame.store(false, std::memory_order_release);
  }
}

// Gives (id, kind) the first free slot. With all slots taken nothing is recorded, and
// OnRenderFrame drops the source's frames until a later call for it succeeds.
void ConfCallback::AssignFrameSlot(uint32_t id, int32_t kind) {
  CpS::MutexLock lock(&frameLock_);
  const auto key = std::make_pair(id, kind);
  auto known = slotMap_.find(key);
  if (known != slotMap_.end() && g_frames[known->second].inUse) return;  // already has its slot
  for (int i = 0; i < kFrameSlots; ++i) {
    if (!g_frames[i].inUse) {
      slotMap_[key] = i;
      g_frames[i].inUse = true;
      // A frame the slot's last holder left behind is not the newcomer's.
      g_frames[i].hasFrame.store(false, std::memory_order_release);
      return;
    }
  }
}

void ConfCallback::ReleaseFrameSlot(uint32_t id, int32_t kind) {
  CpS::MutexLock lock(&frameLock_);
  auto it = slotMap_.find(std::make_pair(id, kind));
  if (it == slotMap_.end()) return;
  // Its pending frame goes with it: the slot may be given out again before
  // the next poll.
  g_frames[it->second].inUse = false;
  g_frames[it->second].hasFrame.store(false, std::memory_order_release);
  // Forgotten, so that a late frame of the source finds no slot.
  slotMap_.erase(it);
}

// The caller must hold frameLock_ and keep it while using the index, as the slot may otherwise go
// to another source.
int ConfCallback::FindFrameSlotLocked(uint32_t id, int32_t kind) {
  auto it = slotMap_.find(std::make_pair(id, kind));
  return it == slotMap_.end() ? kNoFrameSlot : it->second;
}

int ConfCallback::FindFrameSlot(uint32_t id, int32_t kind) {
  CpS::MutexLock lock(&frameLock_);
  return FindFrameSlotLocked(id, kind);
}

void ConfCallback::OnRenderFrame(int32_t, uint32_t id, const uint8_t* i420, int32_t kind, int32_t width,
                                 int32_t height) {
  if (!enabled_.load()) return;
  const uint32_t needed = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  bool large = false;
  {
    CpS::MutexLock lock(&frameLock_);
    const int index = FindFrameSlotLocked(id, kind);
    if (index == kNoFrameSlot) return;
    RenderFrame& frame = g_frames[index];
    // While the last frame is still waiting the new one is dropped, so a slow page loses frames
    // instead of building up a backlog.
    if (!frame.inUse || frame.hasFrame.load(std::memory_order_acquire)) return;
    // Worked out before reset() changes pixels and capacity. It is true only when this frame
    // forces an allocation above the minimum, so the line below is not logged for each large
    // frame.
    large = !frame.pixels && needed > kMinFrameBufferBytes;
    large = large || (frame.pixels && needed > frame.capacity && needed > kMinFrameBufferBytes);
    if (!frame.reset(id, kind, width, height, needed, i420)) return;
    frame.hasFrame.store(true, std::memory_order_release);
    framesWaiting_ = true;
  }
  if (large) {
    CPS_LOG_IN(2, "RenderFrame::reset",
               "Large frame buffer bytes: old(" << kMinFrameBufferBytes << ")" << ", new(" << needed << ")"
                                                << ", s(" << needed << ")");
  }
}

void ConfCallback::DeliverFrames(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> callbacks) {
  if (!framesWaiting_.load()) return;
  // Cleared before the scan: a frame that arrives during it sets the flag again, and the next poll
  // looks once more. Cleared afterwards, that frame could wait until another one came.
  framesWaiting_ = false;
  for (RenderFrame& frame : g_frames) {
    CefRefPtr<CefV8Value> render = callbacks ? callbacks->GetValue("onSarvoRender") : nullptr;
    const bool deliver = render && render->IsFunction() && context && context->IsValid();
    // The frame is taken under the slot lock: a release (or the slot given
    // out again) on the engine's side clears or rewrites it meanwhile.
    CefString units;
    std::string id;
    int32_t kind = 0, width = 0, height = 0, priority = 0;
    {
      CpS::MutexLock lock(&frameLock_);
      if (!frame.pixels) continue;
      if (!frame.inUse) {
        frame.clear();
        continue;
      }
      if (!frame.hasFrame.load(std::memory_order_acquire)) continue;
      if (deliver) {
        // The raw pixel bytes are packed two to a UTF-16 unit: a 640x360 frame has 921600 bytes
        // and becomes 460800 units, which the page has to take apart again.
        units = CefString(reinterpret_cast<const char16_t*>(frame.pixels), frame.byteCount / 2);
        id = ToString(frame.sourceId);
        kind = frame.kind;
        width = frame.width;
        height = frame.height;
        priority = frame.viewPriority;
      }
      // Cleared also when the page cannot take the frame, so the slot is open for the next one.
      frame.hasFrame.store(false, std::memory_order_release);
    }
    if (!deliver || !context->Enter()) continue;
    CefV8ValueList arguments{CefV8Value::CreateString(std::move(units)), CefV8Value::CreateString(id),
                             CefV8Value::CreateInt(kind), CefV8Value::CreateInt(width),
                             CefV8Value::CreateInt(height), CefV8Value::CreateInt(priority)};
    units = CefString();
    render->ExecuteFunctionWithContext(context, nullptr, arguments);
    context->Exit();
  }
}

std::list<std::pair<std::string, std::string>> ConfCallback::QueuedForTest() {
  CpS::MutexLock lock(&queueLock_);
  return queue_;
}

RenderFrame& ConfCallback::SlotForTest(int index) { return g_frames[index]; }

}  // namespace quorvel::videoaddon
