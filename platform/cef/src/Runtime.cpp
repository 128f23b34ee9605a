/*
 * Runs the renderer thread's work: a time-ordered task loop, the browsers with their frames and
 * script contexts, and the handler callbacks around them. A task from another thread lands in a
 * locked inbox and wakes the loop, which moves it to a queue used by the renderer thread alone.
 * Creating a browser adds its main frame and then a script context; closing one releases contexts,
 * tells the handler, and then drops the frames. Messages cross in both directions as read-only
 * copies. The free functions at the end reach the current runtime through a global pointer, set
 * during construction and cleared during destruction.
 */
#include "Runtime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "Script.h"
#include "cef/Task.h"

namespace cefstandin {

namespace {
// Guards gRuntime against a post from another thread while the runtime ends.
std::mutex gRuntimeMutex;
Runtime* gRuntime = nullptr;

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return std::string();
  std::string s = url.substr(0, colon);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// scheme://host[:port] for hierarchical (standard) URLs, else "null".
std::string OriginOf(const Runtime& rt, const std::string& url) {
  std::string scheme = SchemeOf(url);
  bool standard = scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp" ||
                  scheme == "ws" || scheme == "wss" || rt.IsStandardScheme(scheme);
  if (!standard || scheme == "file") return "null";
  size_t start = scheme.size() + 1;
  if (url.compare(start, 2, "//") != 0) return "null";
  start += 2;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Drops any user part: "user:pw@host:81" becomes "host:81". Searching from the right keeps an
  // earlier '@' from ending up in the host.
  size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if ((scheme == "http" && host.size() > 3 && host.compare(host.size() - 3, 3, ":80") == 0) ||
      (scheme == "https" && host.size() > 4 && host.compare(host.size() - 4, 4, ":443") == 0))
    host = host.substr(0, host.rfind(':'));
  return scheme + "://" + host;
}

}  // namespace

Runtime::Runtime(CefRefPtr<CefApp> app, const std::string& processType, bool manualClock, RuntimeSink* sink)
    : app_(app), sink_(sink), thread_(std::this_thread::get_id()), manualClock_(manualClock),
      start_(std::chrono::steady_clock::now()) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    // Published before the application callbacks below, so a task they post is accepted and waits
    // for the loop.
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    gRuntime = this;
  }
  if (app_) {
    app_->OnBeforeCommandLineProcessing(processType, CefCommandLine::GetGlobalCommandLine());
    app_->OnRegisterCustomSchemes(&registrar_);
    // For other process types handler_ stays null, and every later handler call is skipped.
    if (processType == "renderer") handler_ = app_->GetRenderProcessHandler();
  }
  if (handler_) {
    handler_->OnRenderThreadCreated(CefListValue::Create());
    handler_->OnWebKitInitialized();
  }
}

Runtime::~Runtime() {
  // Must come first: the release and destroy callbacks can still find the runtime and post tasks.
  CloseAll();
  {
    // CefPostDelayedTask holds this mutex for its whole post, so once the pointer is cleared here
    // no such post is still under way.
    std::lock_guard<std::mutex> lock(gRuntimeMutex);
    gRuntime = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Also refuses direct PostTask calls, including those made by objects destroyed while the
    // queue is emptied.
    accepting_ = false;
  }
  // Tasks still queued hold references (browsers, contexts): drop them now,
  // while the handler still exists.
  while (!queue_.empty()) queue_.pop();
  incoming_.clear();
  if (wakeFd_ >= 0) close(wakeFd_);
}

Runtime* Runtime::Current() {
  std::lock_guard<std::mutex> lock(gRuntimeMutex);
  return gRuntime;
}

bool Runtime::IsStandardScheme(const std::string& scheme) const {
  for (const auto& s : registrar_.schemes())
    if (s.is_standard && s.name.ToString() == scheme) return true;
  return false;
}

// ---- loop ----

int64_t Runtime::NowMs() const {
  if (manualClock_) {
    // PostTask reads the clock from any thread, so the manual time shares mu_ with the inbox. The
    // mutex is not recursive: never call NowMs while holding it.
    std::lock_guard<std::mutex> lock(mu_);
    return manualNow_;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

bool Runtime::PostTask(std::function<void()> fn, int64_t delayMs) {
  int64_t now = NowMs();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!accepting_) return false;
    // A negative delay counts as zero. The sequence number orders tasks with equal due times by
    // posting: of two due at 50, number 3 runs before number 4.
    incoming_.push_back(Task{now + std::max<int64_t>(0, delayMs), ++seq_, std::move(fn)});
  }
  uint64_t one = 1;
  // Makes a waiting poll in Run return. The result can be ignored: a write fails for a full
  // counter only while the descriptor is already readable.
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
  return true;
}

void Runtime::DrainIncoming() {
  std::vector<Task> moved;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapping keeps the lock short. The queue itself needs no lock because only the renderer
    // thread touches it.
    moved.swap(incoming_);
  }
  for (auto& t : moved) queue_.push(std::move(t));
}

bool Runtime::RunOneDue(int64_t limit, uint64_t lastSeq) {
  DrainIncoming();
  // Only the head is tested. With lastSeq 9, a head numbered 10 stops this turn even if task 3 is
  // due just behind it; the next turn runs both.
  if (queue_.empty() || queue_.top().due > limit || queue_.top().seq > lastSeq) return false;
  // Copied and popped before it runs, so the task may post or run further tasks without disturbing
  // the queue.
  Task t = queue_.top();
  queue_.pop();
  if (manualClock_) {
    std::lock_guard<std::mutex> lock(mu_);
    // The task sees its own due time as the current time; max keeps the clock from going back for
    // one that is overdue.
    manualNow_ = std::max(manualNow_, t.due);
  }
  t.fn();
  return true;
}

void Runtime::RunUntilIdle() {
  while (RunOneDue(NowMs())) {
  }
}

void Runtime::AdvanceTime(int64_t ms) {
  // At manual time 100, advancing by 50 sets the target to 150. A task due at 120 runs at 120, and
  // if it posts another with delay 20, that one is due at 140 and runs in the same call. With the
  // real clock, tasks due by the target run at once, without waiting.
  int64_t target = NowMs() + std::max<int64_t>(0, ms);
  while (RunOneDue(target)) {
  }
  if (manualClock_) {
    std::lock_guard<std::mutex> lock(mu_);
    manualNow_ = target;
  }
  RunUntilIdle();
}

void Runtime::Run(int fd, const std::function<void()>& onReadable) {
  // Clears an earlier Quit, so only one made while the loop runs will end it.
  quit_ = false;
  while (!quit_) {
    // Only what was due when this turn began: tasks that keep posting
    // zero-delay tasks must not shut out inbound messages.
    uint64_t lastSeq;
    {
      std::lock_guard<std::mutex> lock(mu_);
      lastSeq = seq_;
    }
    int64_t now = NowMs();
    while (!quit_ && RunOneDue(now, lastSeq)) {
    }
    if (quit_) break;
    // A post that arrives after this drain has its wake-up written to wakeFd_, so the poll below
    // does not sleep through it.
    DrainIncoming();
    int timeout = -1;
    // Tasks posted during this turn and already due get a zero timeout: poll still checks fd, and
    // then the next turn runs them.
    if (!queue_.empty() && queue_.top().seq > lastSeq && queue_.top().due <= NowMs()) {
      timeout = 0;
    } else if (!queue_.empty()) {
      int64_t wait = queue_.top().due - NowMs();
      // The cap keeps the value within int. A task 90000 ms away is waited for in two steps, 60000
      // and then about 30000.
      timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 60000));
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(fds, fd >= 0 ? 2 : 1, timeout);
    // An interrupted wait starts a new turn; any other poll error ends the loop.
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      // One read resets the counter however many posts were made. Without it the descriptor would
      // stay readable and poll would never sleep.
      uint64_t v;
      (void)!read(wakeFd_, &v, sizeof v);
    }
    // Hang-up and error also reach the callback, so it can notice the end of the stream. These
    // states last, so it has to react, for example with Quit, or poll returns at once each turn.
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) onReadable();
  }
}

void Runtime::Quit() { quit_ = true; }

// ---- browsers ----

void Runtime::NoteIds(int browserId, int64_t frameId) {
  // Keeps the counters at the highest id seen, so that after id 5 the next one handed out is 6.
  // CreateFrame passes browser id 0, which changes nothing.
  lastBrowserId_ = std::max(lastBrowserId_, browserId);
  lastFrameId_ = std::max(lastFrameId_, frameId);
}

CefRefPtr<BrowserImpl> Runtime::CreateBrowser(int browserId, int64_t mainFrameId, const std::string& url) {
  // An id already in use gives null and leaves the existing browser untouched.
  if (browsers_.count(browserId)) return nullptr;
  NoteIds(browserId, mainFrameId);
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(this, browserId);
  browsers_[browserId] = browser;
  CefRefPtr<FrameImpl> main = new FrameImpl(this, browser, mainFrameId, url, std::string(), true);
  browser->AddFrame(main, true);
  // The handler already finds the main frame here, but that frame has no context until the next
  // step.
  if (handler_) handler_->OnBrowserCreated(browser.get());
  CreateContext(main);
  return browser;
}

CefRefPtr<FrameImpl> Runtime::CreateFrame(CefRefPtr<BrowserImpl> browser, int64_t frameId, const std::string& url,
                                          const std::string& name) {
  if (!browser || browser->FindFrame(frameId)) return nullptr;
  NoteIds(0, frameId);
  CefRefPtr<FrameImpl> frame = new FrameImpl(this, browser, frameId, url, name, false);
  browser->AddFrame(frame, false);
  CreateContext(frame);
  return frame;
}

CefRefPtr<BrowserImpl> Runtime::FindBrowser(int browserId) const {
  auto it = browsers_.find(browserId);
  return it == browsers_.end() ? nullptr : it->second;
}

// Returns a copied list, which lets CloseAll erase from the map while it walks the result.
std::vector<CefRefPtr<BrowserImpl>> Runtime::Browsers() const {
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (const auto& [id, b] : browsers_) out.push_back(b);
  return out;
}

void Runtime::CreateContext(CefRefPtr<FrameImpl> frame) {
  if (frame->context()) ReleaseContext(frame);
  CefRefPtr<ScriptContext> context = new ScriptContext(this, frame, NextContextId());
  if (!context->Init(OriginOf(*this, frame->url()))) {
    std::fprintf(stderr, "cef-standin: script engine failed to start for %s\n", frame->url().c_str());
    // The frame stays without a context, which is why users of context() test it for null.
    return;
  }
  frame->setContext(context);
  if (handler_) {
    // Pushed as entered so that CurrentContext and EnteredContext both return this context during
    // the callback.
    PushContext(context.get(), true);
    handler_->OnContextCreated(frame->browserImpl().get(), frame.get(), context.get());
    PopContext(context.get());
  }
}

void Runtime::ReleaseContext(CefRefPtr<FrameImpl> frame) {
  CefRefPtr<ScriptContext> context = frame->context();
  if (!context) return;
  // The handler is called while the context is still valid and attached to its frame.
  if (handler_ && context->IsValid()) {
    PushContext(context.get(), true);
    handler_->OnContextReleased(frame->browserImpl().get(), frame.get(), context.get());
    PopContext(context.get());
  }
  // Detached before disposal, so a further release of this frame finds no context and returns.
  frame->setContext(nullptr);
  // A context released from inside its own script call (a native function
  // closing its page) is torn down once that call has returned.
  bool running = false;
  for (const auto& entry : contextStack_)
    if (entry.first == context.get()) running = true;
  // The closure holds a reference that keeps the context alive until the posted task disposes of
  // it.
  if (running)
    PostTask([context] { context->Dispose(); }, 0);
  else
    context->Dispose();
}

void Runtime::LoadPage(CefRefPtr<FrameImpl> frame, const std::string& script) {
  // Held locally because the callbacks and the page script may close the browser or replace the
  // context.
  CefRefPtr<ScriptContext> context = frame->context();
  CefRefPtr<BrowserImpl> browser = frame->browserImpl();
  CefRefPtr<CefLoadHandler> load = handler_ ? handler_->GetLoadHandler() : nullptr;
  if (load && frame->IsMain()) load->OnLoadingStateChange(browser.get(), true, false, false);
  if (load) load->OnLoadStart(browser.get(), frame.get());
  // Without a usable context the script and load events are skipped, but the load callbacks and
  // the sink notice still follow.
  if (context && context->IsValid()) {
    if (!script.empty()) context->RunPageScript(script, frame->url(), 1);
    context->FireLoadEvents();
  }
  if (load) load->OnLoadEnd(browser.get(), frame.get(), 200);
  if (load && frame->IsMain()) load->OnLoadingStateChange(browser.get(), false, false, false);
  if (sink_) sink_->OnLoaded(frame->browserId(), frame->GetIdentifier());
}

void Runtime::CloseBrowser(CefRefPtr<BrowserImpl> browser) {
  // Closing a browser that is already gone does nothing.
  if (!browser || !browsers_.count(browser->GetIdentifier())) return;
  auto frames = browser->frames();
  // Child frames go before the main frame, as a page is torn down.
  std::stable_partition(frames.begin(), frames.end(), [](const CefRefPtr<FrameImpl>& f) { return !f->IsMain(); });
  for (auto& f : frames) {
    ReleaseContext(f);
    f->Invalidate();
  }
  if (handler_) handler_->OnBrowserDestroyed(browser.get());
  // Done after the handler call, so that the handler can still look up the browser's frames.
  browser->DropFrames();
  browsers_.erase(browser->GetIdentifier());
}

void Runtime::CloseAll() {
  for (auto& b : Browsers()) CloseBrowser(b);
}

bool Runtime::DeliverMessage(CefRefPtr<BrowserImpl> browser, CefRefPtr<CefProcessMessage> message) {
  if (!handler_ || !browser || !message) return false;
  // The read-only mark goes on the copy, leaving the caller's message as it was.
  CefRefPtr<CefProcessMessage> copy = message->Copy();
  copy->SetReadOnlyInternal();
  return handler_->OnProcessMessageReceived(browser.get(), PID_BROWSER, copy);
}

// ---- output ----

void Runtime::Send(int browserId, int64_t frameId, CefRefPtr<CefProcessMessage> message) {
  if (!sink_ || !message) return;
  CefRefPtr<CefProcessMessage> copy = message->Copy();
  copy->SetReadOnlyInternal();
  sink_->OnSend(browserId, frameId, copy);
}

void Runtime::Console(int browserId, int64_t frameId, const std::string& level, const std::u16string& text) {
  if (sink_) sink_->OnConsole(browserId, frameId, level, text);
}

void Runtime::ReportUncaught(ScriptContext* context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stack) {
  // The console line is sent even when there is no handler or the context is no longer valid.
  Console(context->browserId(), context->frameId(), "error", exception->GetMessage().str());
  if (handler_ && context->IsValid()) {
    CefRefPtr<FrameImpl> frame = context->frame();
    handler_->OnUncaughtException(frame ? frame->browserImpl().get() : nullptr, frame.get(), context, exception,
                                  stack);
  }
}

void Runtime::FocusChanged(ScriptContext* context, CefRefPtr<CefDOMNode> node) {
  CefRefPtr<FrameImpl> frame = context->frame();
  if (handler_ && frame) handler_->OnFocusedNodeChanged(frame->browserImpl().get(), frame.get(), node);
}

// ---- context stack ----

void Runtime::PushContext(ScriptContext* context, bool entered) { contextStack_.emplace_back(context, entered); }

// Removes the topmost entry for this context, which need not be the top of the stack: popping B
// from A, B, A leaves A, A. The entries are plain pointers, so a context must stay alive until it
// is popped.
void Runtime::PopContext(ScriptContext* context) {
  for (size_t i = contextStack_.size(); i-- > 0;) {
    if (contextStack_[i].first == context) {
      contextStack_.erase(contextStack_.begin() + static_cast<long>(i));
      return;
    }
  }
}

ScriptContext* Runtime::CurrentContext() const {
  // Contexts disposed while still on the stack are passed over.
  for (size_t i = contextStack_.size(); i-- > 0;)
    if (contextStack_[i].first->IsValid()) return contextStack_[i].first;
  return nullptr;
}

// Entries pushed with entered set to false count for CurrentContext but are skipped here.
ScriptContext* Runtime::EnteredContext() const {
  for (size_t i = contextStack_.size(); i-- > 0;)
    if (contextStack_[i].second && contextStack_[i].first->IsValid()) return contextStack_[i].first;
  return nullptr;
}

// ---- frames and browsers ----

FrameImpl::FrameImpl(Runtime* runtime, CefRefPtr<BrowserImpl> browser, int64_t id, const std::string& url,
                     const std::string& name, bool isMain)
    : runtime_(runtime), browser_(browser), browserId_(browser->GetIdentifier()), id_(id), url_(url), name_(name),
      isMain_(isMain) {}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  if (isMain_ || !browser_) return nullptr;
  // The frame tree is flat: the parent of a child frame is the main frame, or null once the frames
  // are dropped.
  return browser_->GetMainFrame();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_.get(); }

CefRefPtr<CefV8Context> FrameImpl::GetV8Context() { return context_.get(); }

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  if (context_ && context_->IsValid()) context_->RunPageScript(code, script_url, start_line);
}

bool FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_BROWSER || !message) return false;
  runtime_->Send(browserId_, id_, message);
  return true;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) { return FindFrame(identifier).get(); }

// Returns the first match in the order the frames were added, so a shared name finds the oldest
// one.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  for (auto& f : frames_)
    if (f->GetName() == name) return f.get();
  return nullptr;
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  identifiers.clear();
  for (auto& f : frames_) identifiers.push_back(f->GetIdentifier());
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  for (auto& f : frames_) names.push_back(f->GetName());
}

bool BrowserImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_BROWSER || !message) return false;
  // mainId_ is stored apart from main_, so the id remains available after DropFrames.
  runtime_->Send(id_, mainId_, message);
  return true;
}

CefRefPtr<FrameImpl> BrowserImpl::FindFrame(int64_t id) const {
  for (auto& f : frames_)
    if (f->GetIdentifier() == id) return f;
  return nullptr;
}

void BrowserImpl::AddFrame(CefRefPtr<FrameImpl> frame, bool isMain) {
  frames_.push_back(frame);
  if (isMain) {
    main_ = frame;
    mainId_ = frame->GetIdentifier();
  }
}

void BrowserImpl::DropFrames() {
  frames_.clear();
  main_ = nullptr;
}

}  // namespace cefstandin

// ---- tasks ----

namespace {
class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    // An empty closure makes the task do nothing.
    if (fn_) fn_();
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};
}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) { return new ClosureTask(std::move(closure)); }

bool CefCurrentlyOn(CefThreadId thread_id) {
  cefstandin::Runtime* rt = cefstandin::Runtime::Current();
  return thread_id == TID_RENDERER && rt && rt->OnRendererThread();
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (thread_id != TID_RENDERER || !task) return false;
  // Held until the post is done so that the runtime cannot end in between. PostTask takes mu_
  // inside this lock, so code holding mu_ must not take gRuntimeMutex.
  std::lock_guard<std::mutex> lock(cefstandin::gRuntimeMutex);
  if (!cefstandin::gRuntime) return false;
  return cefstandin::gRuntime->PostTask([task] { task->Execute(); }, delay_ms);
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) { return CefPostDelayedTask(thread_id, task, 0); }
