// Shared pieces of the engine API and logic tests: a private log, registry
// and data folder per test, a recorder of OUT events, a recorder of log
// lines and a pump that moves the virtual clock while the engine waits on it.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "AppCertificateStore.h"
#include "AppLogicScreens.h"
#include "AppLogicSignIn.h"
#include "AppEndpointIdentifier.h"
#include "AppLogic.h"
#include "SarvoClient.h"
#include "SarvoClientSoapInterface.h"
#include "TestPulseRuntime.h"
#include "ZelLog.h"
#include "ZelLogFilter.h"
#include "ZelTime.h"

struct OutEvent
{
    ZelUint32 id;
    std::vector<unsigned char> block;
    bool hadBlock;
};

// Keeps every OUT event a callback receives, from any thread. A test's
// recorder may go before the tear-down stops the engine that still calls
// it: an event for a recorder no longer there is dropped.
class OutRecorder
{
  public:
    OutRecorder()
    {
        std::lock_guard<std::mutex> hold(LiveLock());
        Live().insert(this);
    }
    ~OutRecorder()
    {
        std::lock_guard<std::mutex> hold(LiveLock());
        Live().erase(this);
    }
    OutRecorder(const OutRecorder &) = delete;
    OutRecorder &operator=(const OutRecorder &) = delete;

    static void Callback(ZelUint32 id, void *param, ZelUint32 size, void *data)
    {
        auto *self = static_cast<OutRecorder *>(data);
        std::lock_guard<std::mutex> live(LiveLock());
        if (Live().count(self) == 0) return;
        std::lock_guard<std::mutex> hold(self->lock_);
        const auto *bytes = static_cast<const unsigned char *>(param);
        self->events_.push_back({id, param ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>(),
                                 param != nullptr});
        ++self->counts_[id];
        self->arrived_.notify_all();
    }
    // Waits until count events of id arrived; events are handled in order,
    // so this also waits for everything queued before them. A test whose
    // engine never sends them fails after two minutes instead of hanging.
    void WaitFor(ZelUint32 id, size_t count)
    {
        if (!WaitWithin(id, count, std::chrono::minutes(2)))
            ADD_FAILURE() << "OUT " << id << " did not arrive " << count << " times";
    }
    // The same with the caller's limit: false when it ran out.
    bool WaitWithin(ZelUint32 id, size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return arrived_.wait_for(hold, limit, [&] { return CountLocked(id) >= count; });
    }
    // Waits until done holds, looking again at each event that arrives;
    // done reads the recorder (not under its lock). False when limit ran
    // out first.
    template <typename Done>
    bool WaitUntil(Done done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t seen;
            {
                std::lock_guard<std::mutex> hold(lock_);
                seen = events_.size();
            }
            if (done()) return true;
            std::unique_lock<std::mutex> hold(lock_);
            if (!arrived_.wait_until(hold, deadline, [&] { return events_.size() != seen; })) {
                hold.unlock();
                return done();
            }
        }
    }
    // Returns once the logic's event thread handled everything queued
    // before: the CANCEL sent now (IN 200) is acknowledged (OUT 1100) after
    // them.
    void Drain()
    {
        const size_t acknowledged = Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        WaitFor(1100, acknowledged + 1);
    }
    std::vector<OutEvent> Events()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    // Only the events of id are copied: the tests poll this while a call
    // piles up thousands of others.
    // From the from-th of them on, when the earlier ones were seen already.
    std::vector<OutEvent> WithId(ZelUint32 id, size_t from = 0)
    {
        std::vector<OutEvent> found;
        std::lock_guard<std::mutex> hold(lock_);
        size_t index = 0;
        for (const OutEvent &event : events_)
            if (event.id == id && index++ >= from) found.push_back(event);
        return found;
    }
    size_t Count(ZelUint32 id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return CountLocked(id);
    }

  private:
    // Counted as they arrive: the tests poll counts while a call piles up
    // thousands of events.
    size_t CountLocked(ZelUint32 id) const
    {
        const auto found = counts_.find(id);
        return found == counts_.end() ? 0 : found->second;
    }

    // Never destroyed: engine threads may still call in while the process ends.
    static std::mutex &LiveLock()
    {
        static std::mutex *lock = new std::mutex;
        return *lock;
    }
    static std::set<OutRecorder *> &Live()
    {
        static std::set<OutRecorder *> *live = new std::set<OutRecorder *>;
        return *live;
    }

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<OutEvent> events_;
    std::map<ZelUint32, size_t> counts_;
};

// A 16 kHz 16-bit WAVE image of frames sample frames of a square wave of
// the given amplitude, each sample in every channel.
static inline std::vector<unsigned char> SquareWaveImage(ZelUint32 frames, ZelUint16 amplitude,
                                                         ZelUint16 channels = 1)
{
    std::vector<unsigned char> image;
    auto put = [&](const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        image.insert(image.end(), b, b + n);
    };
    auto word = [&](ZelUint32 v) { put(&v, 4); };
    auto half = [&](ZelUint16 v) { put(&v, 2); };
    const ZelUint32 dataSize = frames * 2 * channels;
    put("RIFF", 4);
    word(36 + dataSize);
    put("WAVE", 4);
    put("fmt ", 4);
    word(16);
    half(1);
    half(channels);
    word(16000);
    word(32000 * channels);
    half(static_cast<ZelUint16>(2 * channels));
    half(16);
    put("data", 4);
    word(dataSize);
    for (ZelUint32 i = 0; i < frames * channels; ++i)
        half((i / 20) % 2 ? amplitude : static_cast<ZelUint16>(-amplitude));
    return image;
}

static inline ZelUint32 Word(const std::vector<unsigned char> &block, size_t offset)
{
    ZelUint32 value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<ZelUint32>(block.at(offset + i)) << (8 * i);
    return value;
}

// Waits until the last manager connection state the engine reported (OUT
// 400) is registered; false after a minute of real time.
static inline bool WaitManagerRegistered(OutRecorder &out)
{
    return out.WaitUntil(
        [&] {
            const auto events = out.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
            return !events.empty() && Word(events.back().block, 0) == APP_MANAGER_REGISTERED;
        },
        std::chrono::seconds(60));
}

// The one report of a failed start: OUT 100 of 276 bytes with the code and
// the detail, zeros after them.
static inline void ExpectStartFailureReport(const std::vector<OutEvent> &events, ZelUint32 code, ZelUint32 detail)
{
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(100u, events[0].id);
    ASSERT_EQ(276u, events[0].block.size());
    EXPECT_EQ(code, Word(events[0].block, 0));
    EXPECT_EQ(detail, Word(events[0].block, 4));
    for (size_t i = 8; i < events[0].block.size(); ++i) ASSERT_EQ(0, events[0].block[i]) << i;
}

// Every log message at every level and category, while registered.
class LogRecorder
{
  public:
    LogRecorder()
    {
        ZelLogListenerConstruct(&listener_, &LogRecorder::Record, this, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener_, "all@all", ZEL_FALSE);
        ZelLogAddListener(&listener_);
    }
    ~LogRecorder()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // Counted as they are logged: the lines of a long test are many, and
    // tests poll their counts.
    size_t Count(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = counts_.find(text);
        return found == counts_.end() ? 0 : found->second;
    }

  private:
    static void Record(ZelLogListener *listener, const ZelLogRecord *record)
    {
        auto *self = static_cast<LogRecorder *>(listener->userData);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->lines_.emplace_back(ZelLogRecordGetMessage(record));
        ++self->counts_[self->lines_.back()];
    }
    ZelLogListener listener_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::unordered_map<std::string, size_t> counts_;
};

// Moves the virtual clock in small steps until destroyed, so that the
// engine's bounded waits end without the test sleeping on the real clock.
// Runs this program again as a child host: only the test case `filter`
// names, with env in front of the parent's environment (its XDG_ settings
// left out when env gives its own), its standard error into errorsFile and
// its standard output dropped. `between` gets the child's standard input
// while it runs, which is closed after it. The child's wait status, or -1
// when it could not start.
inline int RunThisProgram(const std::string &filter, std::vector<std::string> env, const std::string &errorsFile,
                          const std::function<void(int in)> &between = {})
{
    const bool ownXdg =
        std::any_of(env.begin(), env.end(), [](const std::string &e) { return e.compare(0, 4, "XDG_") == 0; });
    for (char **e = environ; *e; ++e)
        if (!ownXdg || strncmp(*e, "XDG_", 4) != 0) env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = "/proc/self/exe", only = "--gtest_filter=" + filter;
    char *argv[] = {exe.data(), only.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (spawned == 0 && between) between(in[1]);
    close(in[1]);
    int status = -1;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// A child host ended with status 0 and no sanitizer report on its
// standard error.
inline void ExpectCleanChildStatus(int status, const std::string &errors)
{
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)))
        << "\n"
        << errors.substr(0, 4000);
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors.substr(0, 4000);
}

// What a child host wrote on its standard error (a file), once it has
// ended, checked as above.
inline std::string ExpectCleanChildExit(int status, const std::string &errorsFile)
{
    std::ifstream text(errorsFile);
    const std::string errors((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    ExpectCleanChildStatus(status, errors);
    return errors;
}

class ClockPump
{
  public:
    ClockPump()
        : thread_([this] {
              while (!done_.load()) {
                  ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_MS);
                  std::this_thread::yield();
              }
          })
    {
    }
    ~ClockPump()
    {
        done_.store(true);
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The first certificate of the machine's bundle that is valid now, as PEM
// text (the engine leaves expired ones out of its store).
static inline const std::string &OneSystemRoot()
{
    static const std::string pem = [] {
        std::string text;
        BIO *in = BIO_new_file(X509_get_default_cert_file(), "r");
        if (in == nullptr) return text;
        while (text.empty()) {
            X509 *certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
            if (certificate == nullptr) break;
            if (X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
                X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0) {
                BIO *out = BIO_new(BIO_s_mem());
                PEM_write_bio_X509(out, certificate);
                char *data = nullptr;
                const long size = BIO_get_mem_data(out, &data);
                text.assign(data, static_cast<size_t>(size));
                BIO_free(out);
            }
            X509_free(certificate);
        }
        BIO_free(in);
        return text;
    }();
    return pem;
}

// A private registry, data and log folder per test, and a system root
// store of its own with one of the machine's roots in it: the engine's
// trust store is then a loadable one that a start builds without parsing
// the machine's whole bundle. The virtual clock stands in for the
// monotonic clock.
class EngineFolders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/engine-api-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        logFolder_ = folder_ + "/logs/";
        std::filesystem::create_directories(logFolder_);
        std::filesystem::create_directories(folder_ + "/system-roots");
        std::ofstream(folder_ + "/system-roots/root.pem") << OneSystemRoot();
        AppCertificateStoreSetSystemStoreForTest("ROOT", (folder_ + "/system-roots").c_str());
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
        const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_MS);
        logParams_ = {};
        logParams_.folder = logFolder_.c_str();
    }
    void TearDown() override
    {
        // The stop waits its steps on the test's clock, which a pump may run
        // far ahead of a portal request still under way in real time: the
        // case's requests end first.
        for (int step = 0; step < 3000 && SoapInterfaceActiveThreadCount() != 0; ++step)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A stop that fails leaves the engine stopping, which the next
        // fixture's start would meet: the case that left it fails here.
        EXPECT_TRUE(SarvoClientStop()) << "the engine's stop failed";
        SarvoClientUninitialize();
        AppLogicSetHandlerHookForTest(nullptr, nullptr);
        ZelTimeVirtualClockUninstall();
        AppEndpointIdentifierResetForTest();
        AppCertificateStoreSetSystemStoreForTest("ROOT", nullptr);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        quorveltest::RemovePulseRuntimeFolders(folder_ + "/config");
        std::filesystem::remove_all(folder_);
    }

    ZelBool Start(OutRecorder *recorder, const SarvoClientProfile *profile = nullptr)
    {
        return SarvoClientStart(&OutRecorder::Callback, recorder, &logParams_, nullptr, nullptr, nullptr, profile,
                                ZEL_FALSE);
    }

    // The log files in the log folder (the certificate file also lands there).
    std::vector<std::filesystem::path> LogFiles()
    {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(logFolder_))
            if (entry.path().extension() == ".log") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // In one read of the file's size: a full-memory dump runs to hundreds of MiB.
    static std::string Read(const std::filesystem::path &path)
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::string text(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }

    std::string folder_;
    std::string logFolder_;
    SarvoClientLogParams logParams_;
};

// Holds the event thread inside the handler of the first event it routes
// until Release, and counts what it saw.
class HandlerGate
{
  public:
    HandlerGate() { AppLogicSetHandlerHookForTest(&HandlerGate::Hook, this); }
    ~HandlerGate()
    {
        // No new entries, then let the held one go and wait until it left.
        AppLogicSetHandlerHookForTest(nullptr, nullptr);
        std::unique_lock<std::mutex> hold(lock_);
        holding_ = false;
        changed_.notify_all();
        changed_.wait(hold, [this] { return inside_ == 0; });
    }
    void Hold()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holding_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    // Waits until count events have reached the handler.
    void WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return seen_.size() >= count; });
    }
    std::vector<AppLogicEvent> Seen()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    std::vector<std::vector<unsigned char>> Blocks()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return blocks_;
    }

  private:
    static void Hook(AppLogic *, const AppLogicEvent *event, void *context)
    {
        // The screen list's own events come whenever the screen manager
        // reports, not from what a test sends: they pass untouched.
        if (event->source == EVENT_SOURCE_INTERNAL && event->id >= APP_INTERNALEVENT_SCREEN_ADDED &&
            event->id <= APP_INTERNALEVENT_SCREEN_CHANGED)
            return;
        auto *self = static_cast<HandlerGate *>(context);
        std::unique_lock<std::mutex> hold(self->lock_);
        ++self->inside_;
        self->seen_.push_back(*event);
        const auto *bytes = static_cast<const unsigned char *>(event->data);
        self->blocks_.emplace_back(bytes, bytes + (bytes ? event->size : 0));
        self->changed_.notify_all();
        self->changed_.wait(hold, [self] { return !self->holding_; });
        --self->inside_;
        self->changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    int inside_ = 0;
    std::vector<AppLogicEvent> seen_;
    std::vector<std::vector<unsigned char>> blocks_;
};
