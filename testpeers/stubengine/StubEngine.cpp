// The stand-in engine. Every call is recorded as one JSON line (in memory,
// and appended to $QUORVEL_STUBENGINE_RECORD when set) with its block in
// hexadecimal. $QUORVEL_STUBENGINE_SCRIPT names a JSON-lines script:
//
//   {"on":"SarvoClientStart","fire":[ACTION...]}        after a call succeeds
//   {"on":"SarvoClientSendEvent:201","fire":[ACTION...]} after an IN event
//   {"return":{"SarvoClientStart":false}}                 a call's result
//   {"request":101500,"result":0,"hex":"..."}             a request's answer
//   {"request":101614,"at":2,"result":0,"hex":"..."}      the answer when the
//                                                         block's first 32-bit
//                                                         value is 2
//   {"config_int32":{"19248":2}}                          fields of the stored
//                                                         configuration record
//   {"config_hex":{"15408":"7878"}}                         bytes of the stored
//                                                         configuration record
//   {"device_checks":true}                                a set of the
//                                                         configuration refuses
//                                                         device indexes past
//                                                         the lists (bits 8, 32,
//                                                         128) as the engine does
//
// StubEngineScript applies one such line while the library runs.
//
// ACTION: {"out":ID} (no block), {"out":ID,"hex":"..."}, {"out":ID,"text":T,
// "size":N} (T at offset 0 of N zero bytes), or {"out":2811,"frame":{"uris":
// [...],"width":W,"height":H,"kind":K,"format":"I420","count":C,"repeat":R}}:
// R rounds over the URIs of a W x H frame whose planes follow a fixed
// pattern. Actions run in order on the stub's own thread, which a stop ends.
//
// Requests 100100 and 100101 read and write the stored 22,816-byte
// configuration record; other requests answer from the script, or 0 with the
// block unchanged.
#include <jansson.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SarvoClient.h"
#include "StubEngineHooks.h"

namespace {

// Offsets in the script's configuration lines are checked against this size, and requests 100100
// and 100101 are refused with any other block size. The last config_int32 offset that fits is
// 22812.
constexpr uint32_t kConfigurationSize = 22816;

// Work for the worker thread, in one of two forms told apart by uris alone. With no URIs,
// RunAction passes block on as it stands; with URIs it ignores block and builds the frames when
// the action runs.
struct Action {
  uint32_t out = 0;
  // Decides whether the callback gets the block's pointer or null.
  bool hasBlock = false;
  std::vector<uint8_t> block;
  // Frames.
  std::vector<std::string> uris;
  int32_t width = 0, height = 0, kind = 0, repeat = 1;
  // A negative count makes the frame header carry the real plane size. A scripted count of 0 or
  // more is written there instead, while the block keeps its true length.
  int64_t count = -1;
  std::string format = "I420";
};

// State shared by the library's callers and the worker, under two mutexes: lock covers the
// journal, the script tables, the configuration, the callback and started, while queueLock covers
// the members below it. No function holds both at once, so there is no lock order to keep; a
// change that nests them would create one.
struct Stub {
  std::mutex lock;
  std::string journal;
  std::map<std::string, std::vector<Action>> triggers;
  std::map<std::string, bool> results;
  // By request id and, for indexed answers, the block's first value (-1:
  // any block).
  std::map<std::pair<uint32_t, int64_t>, std::pair<uint32_t, std::vector<uint8_t>>> answers;
  bool deviceChecks = false;
  std::vector<uint8_t> configuration = std::vector<uint8_t>(kConfigurationSize, 0);
  SarvoClientEventCallback callback = nullptr;
  void* data = nullptr;
  // Until a start succeeds, and again after a stop, SarvoClientSendRequest answers 1 without
  // looking at the script.
  bool started = false;

  std::mutex queueLock;
  // Both the worker, waiting for work, and StubEngineWaitIdle, waiting for quiet, sleep on this,
  // so changes wake it with notify_all; notify_one could wake the wrong one.
  std::condition_variable queueChanged;
  std::deque<Action> queue;
  // An action leaves the queue before it runs, so an empty queue does not yet mean idle. This flag
  // covers the time in between.
  bool busy = false;
  // Stays set after a stop until StartWorker creates the next thread.
  bool stopping = false;
  std::thread worker;
};

// Built on first use because g_loader already needs it while the library's static objects are
// being set up. Never deleting it also means the std::thread member is never destroyed while
// joinable, which would terminate the process.
Stub& S() {
  static Stub* stub = new Stub();  // outlives every caller at exit
  return *stub;
}

// Gives two lowercase digits per byte, high half first, so the byte 47 becomes "2f". Null data
// gives an empty string whatever the size.
std::string Hex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (!data) return out;
  out.reserve(size * 2);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::vector<uint8_t> FromHex(const char* text) {
  std::vector<uint8_t> out;
  // Setting bit 0x20 folds capitals to small letters, so 'B' and 'b' both give 11. The text is
  // expected to hold hexadecimal digits only; nothing here checks it.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Stops when no full pair is left, so an odd last digit is dropped: "abc" gives the single byte
  // 0xab.
  for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return out;
}

// Takes over the caller's reference to line and releases it, so callers hand in a fresh json_pack
// result and must not use it afterwards. It takes S().lock itself, so it must be called without
// that lock held.
void Record(json_t* line) {
  char* text = json_dumps(line, JSON_COMPACT);
  json_decref(line);
  if (!text) return;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    S().journal += text;
    S().journal += '\n';
  }
  // The file is opened and closed for each line, so a line has been handed to the system before
  // the recorded call goes on, and a later crash does not lose it.
  if (const char* path = std::getenv("QUORVEL_STUBENGINE_RECORD")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", text);
      std::fclose(f);
    }
  }
  // json_dumps returns memory that its caller must free.
  std::free(text);
}

// Returns a new reference, which the "o" format of json_pack takes over. JSON null keeps a null
// pointer distinct from an empty string in the journal.
json_t* Str(const char* text) { return text ? json_string(text) : json_null(); }

// Fills action from one script item. On false the action may be partly filled, so callers discard
// it. A null item, as left by a failed parse, is refused by the first check.
bool ParseAction(json_t* item, Action& action) {
  if (!json_is_object(item) || !json_is_integer(json_object_get(item, "out"))) return false;
  action.out = static_cast<uint32_t>(json_integer_value(json_object_get(item, "out")));
  if (json_t* hex = json_object_get(item, "hex"); json_is_string(hex)) {
    action.hasBlock = true;
    action.block = FromHex(json_string_value(hex));
  }
  if (json_t* text = json_object_get(item, "text"); json_is_string(text)) {
    action.hasBlock = true;
    const std::string value = json_string_value(text);
    // A missing size reads as 0, and the next line then falls back to the text's own length plus
    // one.
    const size_t size = static_cast<size_t>(json_integer_value(json_object_get(item, "size")));
    // The block ends in at least one zero byte: "abc" with size 8 gives 8 bytes, five of them
    // zero, while "abc" with size 2 or 3 gives 4 bytes.
    action.block.assign(size > value.size() ? size : value.size() + 1, 0);
    std::memcpy(action.block.data(), value.data(), value.size());
  }
  if (json_t* frame = json_object_get(item, "frame"); json_is_object(frame)) {
    size_t i;
    json_t* uri;
    json_array_foreach(json_object_get(frame, "uris"), i, uri) action.uris.push_back(json_string_value(uri));
    action.width = static_cast<int32_t>(json_integer_value(json_object_get(frame, "width")));
    action.height = static_cast<int32_t>(json_integer_value(json_object_get(frame, "height")));
    action.kind = static_cast<int32_t>(json_integer_value(json_object_get(frame, "kind")));
    if (json_t* r = json_object_get(frame, "repeat")) action.repeat = static_cast<int32_t>(json_integer_value(r));
    if (json_t* c = json_object_get(frame, "count")) action.count = json_integer_value(c);
    if (json_t* f = json_object_get(frame, "format"); json_is_string(f)) action.format = json_string_value(f);
    // RunAction recognises a frame by its URIs, so one without them would go out as a plain event.
    if (action.uris.empty()) return false;
  }
  return true;
}

// Holds the lock for the whole line, so another thread sees either none or all of its effects. The
// keys are handled independently and one line may carry several. Actions for the same trigger add
// up over lines, whereas results, answers and configuration bytes replace earlier ones.
void ApplyLine(json_t* item) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (json_t* on = json_object_get(item, "on"); json_is_string(on)) {
    std::vector<Action>& list = S().triggers[json_string_value(on)];
    size_t i;
    json_t* fire;
    json_array_foreach(json_object_get(item, "fire"), i, fire) {
      Action action;
      if (ParseAction(fire, action)) list.push_back(std::move(action));
    }
  }
  if (json_t* results = json_object_get(item, "return"); json_is_object(results)) {
    const char* key;
    json_t* value;
    // Only JSON true makes the call succeed; other values, including 1, are stored as false.
    json_object_foreach(results, key, value) S().results[key] = json_is_true(value);
  }
  if (json_t* request = json_object_get(item, "request"); json_is_integer(request)) {
    json_t* hex = json_object_get(item, "hex");
    json_t* at = json_object_get(item, "at");
    // The index -1 cannot collide with a block's value: SarvoClientSendRequest widens the first
    // value from unsigned, so ff ff ff ff is looked up as 4294967295.
    const int64_t index = json_is_integer(at) ? json_integer_value(at) : -1;
    S().answers[{static_cast<uint32_t>(json_integer_value(request)), index}] = {
        static_cast<uint32_t>(json_integer_value(json_object_get(item, "result"))),
        json_is_string(hex) ? FromHex(json_string_value(hex)) : std::vector<uint8_t>()};
  }
  if (json_t* fields = json_object_get(item, "config_int32"); json_is_object(fields)) {
    const char* key;
    json_t* value;
    json_object_foreach(fields, key, value) {
      const unsigned long offset = std::strtoul(key, nullptr, 10);
      const uint32_t v = static_cast<uint32_t>(json_integer_value(value));
      if (offset + 4 <= kConfigurationSize) {
        // Stored lowest byte first: 2 at offset 19248 writes 02 00 00 00, and -1 writes four ff
        // bytes.
        for (int b = 0; b < 4; ++b) S().configuration[offset + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
  if (json_t* fields = json_object_get(item, "config_hex"); json_is_object(fields)) {
    const char* key;
    json_t* value;
    json_object_foreach(fields, key, value) {
      const unsigned long offset = std::strtoul(key, nullptr, 10);
      const std::vector<uint8_t> bytes = FromHex(json_is_string(value) ? json_string_value(value) : "");
      // Testing the offset first keeps the subtraction from wrapping below zero. At offset 22814
      // two bytes fit and three are skipped as a whole.
      if (offset <= kConfigurationSize && bytes.size() <= kConfigurationSize - offset) {
        std::memcpy(S().configuration.data() + offset, bytes.data(), bytes.size());
      }
    }
  }
  if (json_t* checks = json_object_get(item, "device_checks"); json_is_boolean(checks)) {
    S().deviceChecks = json_is_true(checks);
  }
}

// Runs when the library loads and again on each reset. With no variable set, or a file that cannot
// be opened, the tables stay as they are.
void LoadScript() {
  const char* path = std::getenv("QUORVEL_STUBENGINE_SCRIPT");
  if (!path) return;
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  char* line = nullptr;
  size_t capacity = 0;
  // getline reuses and enlarges the same buffer, so it is freed once, after the loop.
  while (getline(&line, &capacity, f) > 0) {
    json_t* item = json_loads(line, 0, nullptr);
    // Blank or malformed lines parse to null and are skipped; json_decref accepts null.
    if (json_is_object(item)) ApplyLine(item);
    json_decref(item);
  }
  std::free(line);
  std::fclose(f);
}

// Puts the value together from bytes, lowest first, so neither the host's byte order nor alignment
// matters. The caller must ensure that four bytes exist at the offset.
int32_t Get32(const std::vector<uint8_t>& block, size_t at) {
  uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(block[at + b]) << (8 * b);
  return static_cast<int32_t>(v);
}

// The engine's own checks of a device selection: an index past its list is
// refused with its bit and the stored selection kept.
uint32_t CheckDevices(std::vector<uint8_t>& incoming, const std::vector<uint8_t>& stored) {
  struct Device {
    size_t count, selected;
    uint32_t bit;
  };
  // Each row gives the offset of a list's count, the offset of its selected index and the bit
  // reported on refusal.
  const Device devices[] = {{7712, 7716, 8}, {15400, 15404, 32}, {19248, 19252, 128}};
  uint32_t code = 0;
  for (const Device& d : devices) {
    const int32_t selected = Get32(incoming, d.selected);
    // The count is the incoming one, not the stored one. With a count of 2, index 1 passes and 2
    // is refused; with a count of 0, index 0 is refused. A negative index passes.
    if (selected >= 0 && selected >= Get32(incoming, d.count)) {
      // Refusals add up, so the first and third lists together give 8 + 128 = 136.
      code |= d.bit;
      // Only the refused index goes back to its stored value. The caller then stores the rest of
      // the incoming record, even when the code is not 0.
      std::memcpy(incoming.data() + d.selected, stored.data() + d.selected, 4);
    }
  }
  return code;
}

// Looks up a scripted result by the call's name. It takes the lock, so the caller must not hold
// it.
bool Result(const char* call, bool byDefault) {
  std::lock_guard<std::mutex> guard(S().lock);
  auto it = S().results.find(call);
  return it == S().results.end() ? byDefault : it->second;
}

// Writes a full-size Y plane, then U and V at half width and height. For 4 x 2, Y takes bytes 0 to
// 7, U starts at 8 and V at 8 * 5 / 4 = 10, ending at 12. The block must have room for this after
// at. The salt shifts only Y, which lets frames of different URIs differ; values wrap at 256.
void FillPlanes(std::vector<uint8_t>& block, size_t at, int32_t w, int32_t h, uint32_t salt) {
  uint8_t* y = block.data() + at;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(c * 7 + r * 3 + salt);
  const int32_t cw = w / 2, ch = h / 2;
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = y + (static_cast<size_t>(w) * h * 5) / 4;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(c * 5 + r * 2 + 64);
      v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(c * 3 + r * 5 + 128);
    }
  }
}

void Put32(std::vector<uint8_t>& block, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) block[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Takes queueLock, so it must not be called with that mutex held.
bool Stopping() {
  std::lock_guard<std::mutex> guard(S().queueLock);
  return S().stopping;
}

// Copies the callback and its data under the lock but calls without it, because a callback may
// call back into functions that take the same non-recursive mutex. Without a callback the event is
// dropped.
void Deliver(uint32_t id, void* block, uint32_t size) {
  SarvoClientEventCallback callback;
  void* data;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    callback = S().callback;
    data = S().data;
  }
  if (callback) callback(id, block, size, data);
}

void RunAction(Action& action) {
  if (action.uris.empty()) {
    Deliver(action.out, action.hasBlock ? action.block.data() : nullptr, static_cast<uint32_t>(action.block.size()));
    return;
  }
  // The cast comes first so that the product is computed in size_t rather than in 32 bits. A 4 x 2
  // frame gives 12 bytes.
  const size_t planes = static_cast<size_t>(action.width) * action.height * 3 / 2;
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t i = 0; i < action.uris.size(); ++i) {
    // A 292-byte header, the planes and four more bytes, all zero until written.
    std::vector<uint8_t> block(292 + planes + 4, 0);
    // A longer URI is cut at 256 bytes. Bytes 256 to 259 stay zero, so a zero byte still follows
    // it.
    std::memcpy(block.data(), action.uris[i].data(), std::min<size_t>(action.uris[i].size(), 256));
    Put32(block, 260, static_cast<uint32_t>(action.kind));
    Put32(block, 276, static_cast<uint32_t>(action.width));
    Put32(block, 280, static_cast<uint32_t>(action.height));
    std::memcpy(block.data() + 284, action.format.data(), std::min<size_t>(action.format.size(), 4));
    Put32(block, 288, static_cast<uint32_t>(action.count >= 0 ? action.count : static_cast<int64_t>(planes)));
    // The URI's position is the salt, so the first URI's frame has salt 0 and the second has 1.
    FillPlanes(block, 292, action.width, action.height, static_cast<uint32_t>(i));
    blocks.push_back(std::move(block));
  }
  // Goes round by round: URIs A and B with a repeat of 2 give A, B, A, B. A stop is noticed
  // between rounds, so a round that has begun is delivered to its end.
  for (int32_t round = 0; round < action.repeat && !Stopping(); ++round) {
    for (std::vector<uint8_t>& block : blocks) {
      std::vector<uint8_t> copy = block;  // the engine's block for this call only
      Deliver(action.out, copy.data(), static_cast<uint32_t>(copy.size()));
    }
  }
}

void WorkerLoop() {
  for (;;) {
    Action action;
    {
      std::unique_lock<std::mutex> guard(S().queueLock);
      // Reached at the start and after each finished action; the notification lets
      // StubEngineWaitIdle look again.
      S().busy = false;
      S().queueChanged.notify_all();
      S().queueChanged.wait(guard, [] { return S().stopping || !S().queue.empty(); });
      // A stop comes before waiting work, and actions still queued are dropped.
      if (S().stopping) {
        S().queue.clear();
        S().queueChanged.notify_all();
        return;
      }
      action = std::move(S().queue.front());
      S().queue.pop_front();
      // Set under the same lock as the removal from the queue. Otherwise a waiter could see an
      // empty queue and no busy flag just before the action runs.
      S().busy = true;
    }
    // Runs without queueLock, so calls made from the callback can queue further actions.
    RunAction(action);
  }
}

// Does nothing while a worker exists, so it can be called before each use. StopWorker moves the
// thread out of the member, which is what allows a new one here.
void StartWorker() {
  std::lock_guard<std::mutex> guard(S().queueLock);
  if (S().worker.joinable()) return;
  S().stopping = false;
  S().worker = std::thread(WorkerLoop);
}

// Moves the thread out under the lock but joins after releasing it, since the worker needs
// queueLock to see the stop and leave. The join waits for the action in progress.
void StopWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(S().queueLock);
    S().stopping = true;
    S().queueChanged.notify_all();
    worker = std::move(S().worker);
  }
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

// Queues a copy of the trigger's actions, so the same trigger fires again at the next call. It
// starts no thread: actions queued without a worker stay there until one is started.
void Fire(const std::string& trigger) {
  std::vector<Action> actions;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().triggers.find(trigger);
    if (it == S().triggers.end()) return;
    actions = it->second;
  }
  std::lock_guard<std::mutex> guard(S().queueLock);
  for (Action& action : actions) S().queue.push_back(std::move(action));
  S().queueChanged.notify_all();
}

json_t* LogParams(const SarvoClientLogParams* log) {
  if (!log) return json_null();
  return json_pack("{s:o,s:I,s:o,s:o}", "filter", Str(log->levelsAndCategories), "maxSize",
                   static_cast<json_int_t>(log->maxSize), "folder", Str(log->folder), "prefix", Str(log->filePrefix));
}

// Its constructor runs while the library is being loaded, so the script is in force before a
// caller can make the first call.
struct ScriptLoader {
  ScriptLoader() { LoadScript(); }
} g_loader;

}  // namespace

extern "C" {

// Stores the callback but neither starts the worker nor sets started. When the script refuses the
// call, an earlier callback stays in place.
__attribute__((visibility("default"))) ZelBool SarvoClientInitialize(SarvoClientEventCallback callback, void* data,
                                                                     const SarvoClientLogParams* log) {
  Record(json_pack("{s:s,s:o}", "call", "SarvoClientInitialize", "log", LogParams(log)));
  const bool ok = Result("SarvoClientInitialize", true);
  if (ok) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().callback = callback;
    S().data = data;
  }
  return ok;
}

__attribute__((visibility("default"))) void SarvoClientUninitialize(void) {
  Record(json_pack("{s:s}", "call", "SarvoClientUninitialize"));
  StopWorker();
}

__attribute__((visibility("default"))) ZelBool SarvoClientStart(SarvoClientEventCallback callback, void* data,
                                                                const SarvoClientLogParams* log, void* parent,
                                                                const SarvoClientRect* rect, const void* strings,
                                                                const SarvoClientProfile* p, ZelBool roomSystem) {
  // Text fields are recorded in full, options only as present or absent.
  json_t* profile = p ? json_pack("{s:o,s:o,s:o,s:o,s:o,s:o,s:o,s:o,s:I,s:b}", "appDataSubPath", Str(p->appDataSubPath),
                                  "registryKey", Str(p->registryKey), "productName", Str(p->productName), "buildTag",
                                  Str(p->buildTag), "productFolder", Str(p->productFolder), "makerFolder",
                                  Str(p->makerFolder), "certificateFolder1", Str(p->certificateFolder1),
                                  "certificateFolder2", Str(p->certificateFolder2), "helperPort",
                                  static_cast<json_int_t>(p->helperPort), "options", p->options != nullptr)
                      : json_null();
  Record(json_pack("{s:s,s:o,s:o,s:b,s:b,s:b,s:i}", "call", "SarvoClientStart", "log", LogParams(log), "profile",
                   profile, "parent", parent != nullptr, "rect", rect != nullptr, "strings", strings != nullptr,
                   "roomSystem", static_cast<int>(roomSystem)));
  // The call is recorded above even when the script refuses it; a refusal changes no state and
  // fires nothing.
  if (!Result("SarvoClientStart", true)) return 0;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    S().callback = callback;
    S().data = data;
    S().started = true;
  }
  // The callback and started are set before this because the worker may deliver an event at once,
  // and its callback may send requests.
  StartWorker();
  Fire("SarvoClientStart");
  return 1;
}

// The worker ends before started is cleared, so requests made from an action still in progress get
// their usual answers. A scripted "return" for this call has no effect, as the result is never
// looked up.
__attribute__((visibility("default"))) ZelBool SarvoClientStop(void) {
  Record(json_pack("{s:s}", "call", "SarvoClientStop"));
  StopWorker();
  std::lock_guard<std::mutex> guard(S().lock);
  S().started = false;
  return 1;
}

__attribute__((visibility("default"))) ZelBool SarvoClientSendEvent(ZelUint32 id, const void* param, ZelUint32 size) {
  Record(json_pack("{s:s,s:I,s:I,s:s%}", "call", "SarvoClientSendEvent", "id", static_cast<json_int_t>(id), "size",
                   static_cast<json_int_t>(size), "hex", Hex(param, size).c_str(), Hex(param, size).size()));
  if (!Result("SarvoClientSendEvent", true)) return 0;
  // Event 201 fires the trigger "SarvoClientSendEvent:201".
  Fire("SarvoClientSendEvent:" + std::to_string(id));
  return 1;
}

__attribute__((visibility("default"))) ZelUint32 SarvoClientSendRequest(ZelUint32 id, void* param, ZelUint32 size) {
  // Taken before the answer overwrites the block, so the journal shows what the caller sent.
  const std::string hex = Hex(param, size);
  Record(json_pack("{s:s,s:I,s:I,s:s%}", "call", "SarvoClientSendRequest", "id", static_cast<json_int_t>(id), "size",
                   static_cast<json_int_t>(size), "hex", hex.c_str(), hex.size()));
  std::lock_guard<std::mutex> guard(S().lock);
  if (!S().started) return 1;
  if (id == 100100 || id == 100101) {
    if (size != kConfigurationSize) return 2;
    if (id == 100100) {
      std::memcpy(param, S().configuration.data(), kConfigurationSize);
      return 0;
    }
    std::vector<uint8_t> incoming(static_cast<uint8_t*>(param), static_cast<uint8_t*>(param) + kConfigurationSize);
    // May change incoming, so it has to run before the record is stored on the next line.
    const uint32_t code = S().deviceChecks ? CheckDevices(incoming, S().configuration) : 0;
    S().configuration = std::move(incoming);
    return code;
  }
  auto it = S().answers.end();
  // A null or shorter block has no first value and can match only an answer without "at".
  if (param && size >= 4) {
    const auto* bytes = static_cast<const uint8_t*>(param);
    // Reads the value lowest byte first: 02 00 00 00 gives 2. The top byte is cast before its
    // shift, which could otherwise overflow a signed int.
    const uint32_t first = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    it = S().answers.find({id, static_cast<int64_t>(first)});
  }
  // An answer for the exact value wins over the general one.
  if (it == S().answers.end()) it = S().answers.find({id, -1});
  if (it == S().answers.end()) return 0;
  const std::vector<uint8_t>& bytes = it->second.second;
  // An answer longer than the block is cut to size; a shorter one leaves the remaining bytes as
  // the caller sent them.
  if (param) std::memcpy(param, bytes.data(), std::min<size_t>(bytes.size(), size));
  return it->second.first;
}

__attribute__((visibility("default"))) int StubEngineFire(const char* text) {
  json_t* item = json_loads(text, 0, nullptr);
  Action action;
  const bool ok = ParseAction(item, action);
  // The action holds its own copies of the text and bytes, so the parsed item can go before the
  // action runs.
  json_decref(item);
  if (!ok) return 0;
  // Makes the hook work without a preceding SarvoClientStart.
  StartWorker();
  std::lock_guard<std::mutex> guard(S().queueLock);
  S().queue.push_back(std::move(action));
  S().queueChanged.notify_all();
  return 1;
}

__attribute__((visibility("default"))) void StubEngineWaitIdle(void) {
  std::unique_lock<std::mutex> guard(S().queueLock);
  // Once a stop is under way, an empty queue is enough, even if the last action has not returned
  // yet.
  S().queueChanged.wait(guard, [] { return S().queue.empty() && (!S().busy || S().stopping); });
}

__attribute__((visibility("default"))) int StubEngineIdle(void) {
  std::lock_guard<std::mutex> guard(S().queueLock);
  return S().queue.empty() && !S().busy;
}

// The returned length leaves out the NUL. A call with a null buffer gives the length, and a buffer
// one byte larger then holds the whole text, provided no call is recorded in between. With size 5
// and ten bytes recorded, four are copied.
__attribute__((visibility("default"))) size_t StubEngineJournal(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (buffer && size) {
    const size_t n = std::min(size - 1, S().journal.size());
    std::memcpy(buffer, S().journal.data(), n);
    buffer[n] = 0;
  }
  return S().journal.size();
}

// The callback, started, the worker and queued actions are left as they are.
__attribute__((visibility("default"))) void StubEngineReset(void) {
  {
    std::lock_guard<std::mutex> guard(S().lock);
    S().journal.clear();
    S().triggers.clear();
    S().results.clear();
    S().answers.clear();
    S().configuration.assign(kConfigurationSize, 0);
    S().deviceChecks = false;
  }
  // Called after the lock is released, because ApplyLine takes the same non-recursive mutex.
  LoadScript();
}

// Returns 1 for any JSON object, even one with no key that ApplyLine knows.
__attribute__((visibility("default"))) int StubEngineScript(const char* line) {
  json_t* item = json_loads(line, 0, nullptr);
  const bool ok = json_is_object(item);
  if (ok) ApplyLine(item);
  json_decref(item);
  return ok;
}

}  // extern "C"
