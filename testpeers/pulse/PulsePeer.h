// A private PulseAudio server for the audio endpoint tests: a pipe source
// "mic", a pipe sink "spk" and a null sink "spk2", reachable only through a
// socket in its own runtime directory. The test process is pointed at it
// (PULSE_SERVER, with HOME and the runtime path moved there too, so no
// user's server or configuration is touched). Started without a default
// script, never daemonised, never exiting when idle; stopped by its process
// id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

class PulsePeer
{
public:
    // The pipe devices' formats: 16-bit little-endian at 48 kHz, the
    // source mono and the sink stereo.
    static constexpr unsigned kRate = 48000;
    static constexpr unsigned kSinkChannels = 2;

    PulsePeer()
    {
        char dir[] = "/tmp/qpulse-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            dir_ = dir;
    }
    ~PulsePeer()
    {
        Stop();
        for (auto& [name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::string& Dir() const { return dir_; }
    std::string MicFifo() const { return dir_ + "/mic"; }
    std::string SpeakerFifo() const { return dir_ + "/spk"; }
    std::string Server() const { return "unix:" + dir_ + "/native"; }
    pid_t Pid() const { return pid_; }

    // The last lines of what the server has written to its log: what a
    // failed test prints beside its own findings.
    std::string LogTail(size_t lines = 40) const
    {
        FILE* f = std::fopen((dir_ + "/server.log").c_str(), "r");
        if (f == nullptr)
            return "(no server log)";
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
        size_t at = text.size();
        for (size_t seen = 0; at > 0 && seen <= lines; --at)
            if (text[at - 1] == '\n')
                ++seen;
        return text.substr(at);
    }

    // Starts the server and waits (bounded) until pactl reaches it.
    bool Start()
    {
        if (dir_.empty())
            return false;
        // The process's own settings come back when the peer goes.
        Point("PULSE_SERVER", Server());
        Point("PULSE_RUNTIME_PATH", dir_);
        Point("XDG_RUNTIME_DIR", dir_);
        Point("HOME", dir_);
        Point("XDG_CONFIG_HOME", dir_ + "/config");
        std::vector<std::string> args = {
            QUORVEL_PULSEAUDIO,
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--log-target=stderr",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
            "-L",
            "module-pipe-source source_name=mic file=" + MicFifo() +
                " format=s16le rate=48000 channels=1 source_properties='device.description=\"Pipe Microphone\"'",
            "-L",
            "module-pipe-sink sink_name=spk file=" + SpeakerFifo() +
                " format=s16le rate=48000 channels=2 use_system_clock_for_timing=yes sink_properties='device.description=\"Pipe Speaker\"'",
            "-L",
            "module-null-sink sink_name=spk2 sink_properties='device.description=\"Null Speaker\"'",
        };
        const std::string log = dir_ + "/server.log";
        // Built before the fork: the child of a threaded process allocates
        // nothing until it execs (a lock held at the fork would hang it).
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0)
        {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
            {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
            {
                pid_ = -1;
                return false;
            }
            // The pipe sink starts as the default, whatever the server's
            // own choice among equals would be.
            if (Pactl("info", nullptr))
                return Pactl("set-default-sink spk", nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Ends the server: SIGTERM, or SIGKILL when hard (a crash as the clients
    // see it); waits until it has gone.
    void Stop(bool hard = false)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, hard ? SIGKILL : SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

    // Runs pactl with the arguments (test constants) against this server;
    // its output in *out. True when it exits 0.
    bool Pactl(const std::string& args, std::string* out)
    {
        return Run(std::string(QUORVEL_PACTL) + " --server=" + Server() + " " + args, out);
    }

    static bool Run(const std::string& command, std::string* out)
    {
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return false;
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        int status = pclose(pipe);
        if (out != nullptr)
            *out = text;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    void Point(const std::string& name, const std::string& value)
    {
        if (saved_.find(name) == saved_.end())
        {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::map<std::string, std::optional<std::string>> saved_;
    std::string dir_;
    pid_t pid_ = -1;
};

// Reads what the pipe sink plays, on a thread of its own, from construction
// to destruction. The sink writes silence wherever its streams ran dry, so a
// test plays a pattern with no zero sample and looks for it among the
// non-zero samples heard.
//
// The sink drops what does not fit the pipe, and until a reader drains it
// the pipe is full of the silence played since the server started: the tap
// is ready once its reader has opened and enlarged the pipe and emptied it,
// so nothing played after the construction is lost to a reader that the
// scheduler started late.
class SpeakerTap
{
public:
    explicit SpeakerTap(const PulsePeer& peer) : fifo_(peer.SpeakerFifo()), reader_([this] { Read(); })
    {
        std::unique_lock<std::mutex> lock(mu_);
        draining_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return draining_; });
    }
    ~SpeakerTap()
    {
        stop_ = true;
        reader_.join();
    }
    bool Heard(const std::vector<int16_t>& pattern)
    {
        std::lock_guard<std::mutex> lock(mu_);
        return std::search(loud_.begin(), loud_.end(), pattern.begin(), pattern.end()) != loud_.end();
    }
    // Where the pattern's first sample was heard and where what followed
    // it first differed from the pattern, with the samples there: what a
    // failed match prints.
    std::string Where(const std::vector<int16_t>& pattern)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (pattern.empty())
            return "empty pattern";
        auto start = std::find(loud_.begin(), loud_.end(), pattern.front());
        if (start == loud_.end())
            return "the pattern's first sample was not heard among " + std::to_string(loud_.size()) + " loud samples";
        const size_t at = size_t(start - loud_.begin());
        size_t same = 0;
        while (same < pattern.size() && at + same < loud_.size() && loud_[at + same] == pattern[same])
            ++same;
        std::string text = "the pattern starts at loud sample " + std::to_string(at) + " of " +
                           std::to_string(loud_.size()) + " and matches for " + std::to_string(same) + " of " +
                           std::to_string(pattern.size()) + " samples";
        if (same < pattern.size())
        {
            text += "; expected";
            for (size_t i = same; i < std::min(pattern.size(), same + 8); ++i)
                text += " " + std::to_string(pattern[i]);
            text += ", heard";
            for (size_t i = at + same; i < std::min(loud_.size(), at + same + 8); ++i)
                text += " " + std::to_string(loud_[i]);
        }
        return text;
    }
    size_t Samples()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return samples_;
    }

private:
    void MarkDrained()
    {
        std::lock_guard<std::mutex> lock(mu_);
        draining_ = true;
        draining_cv_.notify_all();
    }

    void Read()
    {
        int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        // The pipe sink drops what does not fit the pipe: a pipe of 1 MiB
        // (over 5 s of the sink's audio) lets a loaded machine read late
        // without losing samples.
        if (fd >= 0)
            fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        std::vector<uint8_t> carry;
        bool drained = fd < 0;
        if (drained)
            MarkDrained();
        while (fd >= 0 && !stop_)
        {
            pollfd p{fd, POLLIN, 0};
            if (drained && poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buffer[8192];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
            {
                // Empty now (or, with no writer yet, at its end): from here on
                // the sink has the whole pipe to write into.
                if (!drained)
                {
                    drained = true;
                    MarkDrained();
                }
                continue;
            }
            carry.insert(carry.end(), buffer, buffer + n);
            const size_t whole = carry.size() / 2;
            std::vector<int16_t> samples(whole);
            std::memcpy(samples.data(), carry.data(), whole * 2);
            carry.erase(carry.begin(), carry.begin() + long(whole * 2));
            std::lock_guard<std::mutex> lock(mu_);
            samples_ += whole;
            std::copy_if(samples.begin(), samples.end(), std::back_inserter(loud_), [](int16_t v) { return v != 0; });
        }
        if (fd >= 0)
            close(fd);
    }

    std::string fifo_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable draining_cv_;
    bool draining_ = false;
    std::vector<int16_t> loud_;
    size_t samples_ = 0;
    std::thread reader_;
};

}  // namespace testpeers
