// The two-endpoint call through the application framework (see ZelAppCall.h).
#include "ZelAppCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <time.h>

#include "ZelAppCapturer.h"
#include "ZelAppCapturerAudio.h"
#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelAppRenderer.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelAudioSamples.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelCom.h"
#include "ZelLocalParticipant.h"
#include "ZelMediaConnection.h"
#include "ZelMediaFrame.h"
#include "ZelRedPlugIn.h"
#include "ZelRemoteParticipant.h"
#include "ZelResourceMonitor.h"
#include "ZelSpeexPlugIn.h"
#include "ZelSrtpPlugIn.h"
#include "ZelTilesScene.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoFrame.h"
#include "ZelVideoMediaFormat.h"
#include "ZelYuv420Image.h"
#include "media/AudioEndpoint.h"

namespace appcall {

namespace {

// The band of frame-number bits needs kBits * kBlock = 384 luma columns, so the width has to stay
// at or above that for ReadFrameNumber to work.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kRate = 32000;
// 32000 / 50 = 640 samples. The sender's audio schedule and the 20 given to
// ZelAppCapturerStartExternalAudio repeat the 20 ms as literals, so the three change together.
constexpr int kFrameSamples = kRate / 50;  // 20 ms
// 24 bits count 16,777,216 pictures before the number in the band wraps, more than six days at 30
// pictures a second.
constexpr int kBits = 24;                   // frame-number bits in the band
constexpr int kBlock = 16;

// A smooth wave of period 256 (0 to 255).
const uint8_t *Wave()
{
    // Filled once on first use and read-only afterwards. The values run from 28 to 228, which
    // leaves headroom at both ends of a byte.
    static uint8_t table[256];
    static std::once_flag once;
    // Both senders and both receive callbacks can ask for the table at the same moment from their
    // own threads; call_once lets one fill it while the others wait.
    std::call_once(once, [] {
        for (int i = 0; i < 256; i++)
            table[i] = (uint8_t)std::lround(127.5 + 100.0 * std::sin(2 * M_PI * i / 256.0));
    });
    return table;
}

// The zeroed address asks bind for port 0, so the kernel picks a free one on loopback and
// getsockname reads it back. The result is in host byte order, ready to be printed into a URI.
int FreeTcpPort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

// Parses text into a temporary address for the given transport and appends it. False means the
// text did not parse, and the list is then unchanged.
bool Push(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const std::string &text)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromString(&address, transport, text.data(), (ZelUint32)text.size()) == nullptr)
        return false;
    ZelVector_ZelTransportAddressPushBack(list, &address);
    ZelTransportAddressDestruct(&address);
    return true;
}

// Steady time, so a change of the wall clock cannot bend a delay. Both endpoints live in one
// process and share this clock, which lets a receive time be subtracted from a send time directly.
double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the calling thread alone. Two readings can be subtracted only if the same
// thread took both.
int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Sum over all threads of the time that finished HarnessWork objects measured; atomic because
// senders and callbacks add to it concurrently.
std::atomic<int64_t> g_harnessNs{0};

}  // namespace

// Measures from construction to destruction on the thread's own clock, so time spent blocked on a
// mutex does not count. The object has to be destroyed on the thread that made it, and nesting two
// on one thread would count the inner span twice.
HarnessWork::HarnessWork() : startNs_(ThreadCpuNs())
{
}

HarnessWork::~HarnessWork()
{
    g_harnessNs.fetch_add(ThreadCpuNs() - startNs_, std::memory_order_relaxed);
}

// A running total for the whole process that is not reset. Take the difference of two readings to
// measure one call, as Call::RunOnce does.
double HarnessSeconds()
{
    return (double)g_harnessNs.load(std::memory_order_relaxed) / 1e9;
}

namespace {
// Held through the whole start or stop, so a second caller returns only when the modules are fully
// up or fully down.
std::mutex g_modulesLock;
bool g_modulesStarted = false;
}  // namespace

// Each Endpoint constructor calls this; the flag makes every call after the first do nothing.
void StartModules()
{
    std::lock_guard<std::mutex> lock(g_modulesLock);
    if (g_modulesStarted)
        return;
    ZelAppFrameworkInitialize();
    SrtpPlugInInitialize();
    ZelVideoInitialize();
    ZelUiInitialize();
    g_modulesStarted = true;
}

// Undoes StartModules in reverse order. Endpoint's destructor does not call it, so the modules
// stay up from one call to the next, and all endpoints must be gone before it runs. Clearing the
// flag lets StartModules bring them up again.
void StopModules()
{
    std::lock_guard<std::mutex> lock(g_modulesLock);
    if (!g_modulesStarted)
        return;
    ZelUiUninitialize();
    ZelVideoUninitialize();
    SrtpPlugInUninitialize();
    ZelAppFrameworkUninitialize();
    g_modulesStarted = false;
}

namespace {

// One luma row of the pattern (see PatternRows) into local memory. The rows
// are made unchecked by ThreadSanitizer, which otherwise checks every store,
// and copied into the picture whole, where one checked copy a row still
// shows a race on the picture itself. `line` holds the horizontal wave.
__attribute__((no_sanitize("thread"))) void PatternRow(uint32_t n, int r, int count, const uint8_t *wave,
                                                       const uint8_t *line, uint8_t *row)
{
    // Rows 0 to 15 carry the number. For n = 5, binary 101, blocks 21 and 23 (columns 336 to 351
    // and 368 to 383) are 224, the other blocks are 32, and everything from column 384 on is 128.
    if (r < kBlock)
    {
        for (int i = 0; i < count; i++)
        {
            const int bit = i / kBlock;
            row[i] = bit < kBits ? (((n >> (kBits - 1 - bit)) & 1) != 0 ? 224 : 32) : 128;
        }
        return;
    }
    // The average of two samples, each under 256, in 16-bit lanes: the
    // compiler turns it into whole vectors.
    const unsigned ry = wave[(r + 2 * n) & 255];
    // The vertical wave moves two rows a picture and the horizontal one three columns, so
    // neighbouring picture numbers give clearly different luma and a stale picture scores a low
    // PSNR against a newer number.
    for (int i = 0; i < count; i++)
        row[i] = (uint8_t)(((unsigned)line[i] + ry) >> 1);
}

// Four luma samples and their chroma pair of a row as YUY2, unchecked as
// PatternRow is.
__attribute__((no_sanitize("thread"))) void Yuy2Row(const uint8_t *y, const uint8_t *u, const uint8_t *v, int pairs,
                                                    uint8_t *out)
{
    // One pair takes four bytes in the order Y0 U Y1 V, so out must have room for 4 * pairs bytes.
    for (int i = 0; i < pairs; i++)
    {
        out[4 * i] = y[2 * i];
        out[4 * i + 1] = u[i];
        out[4 * i + 2] = y[2 * i + 1];
        out[4 * i + 3] = v[i];
    }
}

// The pattern's picture n a row at a time. Luma: the two waves, but for the
// band over the first rows, one 16x16 block a bit, most significant first,
// dark 0 and bright 1, on a mid-grey rest of the band. Every luma row past
// the band is the horizontal wave averaged with its own row's value, and
// every U row the one chroma wave shifted by the row: both waves are laid
// out once, the chroma one 255 samples longer so that any shift reads a
// plain run. Each V row is one value.
class PatternRows
{
public:
    // Lays out both waves in one buffer, luma first. At width 640 that is 640 + 320 + 255 = 1215
    // bytes. The rows are then served without another sine or table walk for the horizontal part.
    PatternRows(uint32_t n, int width)
        : n_(n), width_(width), lines_((size_t)width + (size_t)(width / 2) + 255), row_((size_t)std::max(width, 1))
    {
        std::memcpy(wave_, Wave(), sizeof wave_);
        uint8_t *lumaLine = lines_.data(), *chromaLine = lumaLine + width;
        for (int x = 0; x < width; x++)
            lumaLine[x] = wave_[(x + 3 * n) & 255];
        // Chroma has a quarter of the wave's swing, 103 to 153. It moves one sample a picture, and
        // the & 255 keeps the index in the table for any n.
        for (int x = 0; x < width / 2 + 255; x++)
            chromaLine[x] = (uint8_t)(96 + wave_[(x + n) & 255] / 4);
    }
    // Valid until the next call.
    const uint8_t *Luma(int r)
    {
        // All luma rows share row_, so a caller has to copy or compare a row before asking for the
        // next one.
        PatternRow(n_, r, width_, wave_, lines_.data(), row_.data());
        return row_.data();
    }
    // The shift is at most 255, and 255 + width / 2 is exactly the length of the chroma run, so
    // the last sample read is the last one laid out. Unlike Luma's result, this pointer stays
    // valid as long as the object.
    const uint8_t *U(int r) const { return lines_.data() + width_ + (r & 255); }
    // The first 8 chroma rows lie under the 16 luma rows of the band and are neutral. Below them V
    // runs between 132 and 157.
    uint8_t V(int r) const { return r < kBlock / 2 ? 128 : (uint8_t)(160 - wave_[(r + n_) & 255] / 8); }

private:
    uint32_t n_;
    int width_;
    uint8_t wave_[256];
    // The luma wave of width_ samples, followed by the chroma wave of width_ / 2 + 255.
    std::vector<uint8_t> lines_;
    std::vector<uint8_t> row_;
};

// The squared differences of a row, summed in integers, which the compiler
// keeps in vectors: at most 65025 a sample, so widths up to 66000.
uint32_t RowSquaredError(const uint8_t *a, const uint8_t *b, int width)
{
    uint32_t sum = 0;
    for (int x = 0; x < width; x++)
    {
        const int d = (int)a[x] - (int)b[x];
        sum += (uint32_t)(d * d);
    }
    return sum;
}

// The sum is exact, so the figure is the same as summing in doubles.
double PsnrOfSquaredError(uint64_t sum, int width, int height)
{
    // Identical planes would divide by zero, so they get 99 dB as a ceiling; a plane without
    // samples gets it too. For scale, an error of 1 in every sample gives 48.1 dB, and 30 dB is a
    // mean squared error of about 65, or some 8 steps a sample.
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * width * height / (double)sum);
}

}  // namespace

// The picture depends on n and the size alone. That is what lets a receiver read n from the band
// and rebuild the picture it should have got, without sharing any memory with the sender.
void MakePicture(uint32_t n, int width, int height, std::vector<uint8_t> *i420)
{
    PatternRows pattern(n, width);
    const int cw = width / 2;
    // Planar 4:2:0 without padding between rows: 640x360 takes 230400 bytes of Y and 57600 each of
    // U and V, 345600 together. A vector reused at the same size is not allocated again.
    i420->resize((size_t)width * height + 2 * (size_t)cw * (height / 2));
    uint8_t *y = i420->data();
    for (int r = 0; r < height; r++)
        std::memcpy(y + (size_t)r * width, pattern.Luma(r), (size_t)width);
    uint8_t *u = y + (size_t)width * height;
    uint8_t *v = u + (size_t)cw * (height / 2);
    for (int r = 0; r < height / 2; r++)
    {
        std::memcpy(u + (size_t)r * cw, pattern.U(r), (size_t)cw);
        std::memset(v + (size_t)r * cw, pattern.V(r), (size_t)cw);
    }
}

// Rebuilds picture n row by row and compares it with the planes given, so no second whole picture
// is needed. Pitches may be larger than the plane's width; the padding is not read.
double PatternPsnr(uint32_t n, const uint8_t *y, int yPitch, const uint8_t *u, int uPitch, const uint8_t *v,
                   int vPitch, int width, int height)
{
    PatternRows pattern(n, width);
    const int cw = width / 2, ch = height / 2;
    uint64_t ySum = 0, uSum = 0, vSum = 0;
    for (int r = 0; r < height; r++)
        ySum += RowSquaredError(y + (size_t)r * yPitch, pattern.Luma(r), width);
    // Each V row of the pattern is one value, spread over a row here so that RowSquaredError can
    // serve all three planes.
    std::vector<uint8_t> vRow((size_t)std::max(cw, 1));
    for (int r = 0; r < ch; r++)
    {
        uSum += RowSquaredError(u + (size_t)r * uPitch, pattern.U(r), cw);
        std::memset(vRow.data(), pattern.V(r), (size_t)cw);
        vSum += RowSquaredError(v + (size_t)r * vPitch, vRow.data(), cw);
    }
    // The worst plane decides. Averaging the planes would let good luma hide chroma that is
    // swapped, shifted or missing.
    return std::min(PsnrOfSquaredError(ySum, width, height),
                    std::min(PsnrOfSquaredError(uSum, cw, ch), PsnrOfSquaredError(vSum, cw, ch)));
}

// Builds the I420 picture and interleaves it, so both formats show the same pattern for the same
// n. It reckons with an even width and height, as each chroma sample covers two columns and two
// rows.
void MakeYuy2Picture(uint32_t n, int width, int height, std::vector<uint8_t> *yuy2)
{
    std::vector<uint8_t> i420;
    MakePicture(n, width, height, &i420);
    const uint8_t *y = i420.data();
    const uint8_t *u = y + (size_t)width * height;
    const uint8_t *v = u + (size_t)(width / 2) * (height / 2);
    yuy2->resize((size_t)width * height * 2);
    // A row is packed in pieces through a small stack buffer of 2048 bytes. Width 640 has 320
    // pairs and needs one piece; width 1920 has 960 and needs two, of 512 and 448.
    constexpr int kChunkPairs = 512;
    uint8_t row[4 * kChunkPairs];
    const int pairs = width / 2;
    for (int r = 0; r < height; r++)
        for (int p0 = 0; p0 < pairs; p0 += kChunkPairs)
        {
            const int count = std::min(kChunkPairs, pairs - p0);
            // Index of the first chroma sample of the piece. Luma rows 2k and 2k + 1 both use
            // chroma row k, so at width 640 rows 4 and 5 both start at 640.
            const size_t c = (size_t)(r / 2) * (width / 2) + p0;
            Yuy2Row(y + (size_t)r * width + 2 * p0, u + c, v + c, count, row);
            // The destination counts two bytes a pixel, and each pair fills four. The copy moves
            // whole pieces because Yuy2Row writes its bytes unseen by ThreadSanitizer.
            std::memcpy(&(*yuy2)[((size_t)r * width + 2 * p0) * 2], row, (size_t)count * 4);
        }
}

// Reads back the number PatternRow put in the band, or gives -1 when the picture is too small or a
// bit is unclear. One doubtful bit rejects the whole number, since a wrong number would have the
// picture compared with the wrong pattern.
int64_t ReadFrameNumber(const uint8_t *y, int pitch, int width, int height)
{
    if (width < kBits * kBlock || height < kBlock)
        return -1;
    int64_t n = 0;
    for (int bit = 0; bit < kBits; bit++)
    {
        int sum = 0;
        // Only the middle 8x8 of each 16x16 block is averaged. The 4 samples left out on each side
        // are where a lossy codec smears one block into the next.
        for (int dy = 4; dy < 12; dy++)
            for (int dx = 4; dx < 12; dx++)
                sum += y[(size_t)dy * pitch + bit * kBlock + dx];
        const int mean = sum / 64;
        // Dark is 32 and bright 224, so a bit may drift by up to 64 and still be read. Means from
        // 97 to 159 are refused, which also turns away a plain mid-grey picture.
        if (mean > 96 && mean < 160)
            return -1;
        // The most significant bit comes first, matching the shift in PatternRow.
        n = (n << 1) | (mean >= 160 ? 1 : 0);
    }
    return n;
}

// Compares two single planes, each with its own pitch, where PatternPsnr compares against the
// generated pattern.
double Psnr(const uint8_t *a, int aPitch, const uint8_t *b, int bPitch, int width, int height)
{
    uint64_t sum = 0;
    for (int row = 0; row < height; row++)
        sum += RowSquaredError(a + (size_t)row * aPitch, b + (size_t)row * bPitch, width);
    return PsnrOfSquaredError(sum, width, height);
}

// Power of the samples at the one frequency hz, found with a two-term recurrence instead of a full
// transform. The result is not normalised and grows with count and level, so compare two results
// only when they come from the same samples, as OnAcquiredAudio does.
double Goertzel(const int16_t *samples, size_t count, int rate, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; i++)
    {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Mean power relative to a full scale of 32768. A full-scale sine gives about -3 dB, as its mean
// square is half its peak squared.
double LevelDb(const int16_t *samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += (double)samples[i] * samples[i];
    // Silence would take the logarithm of zero, and no samples would divide zero by zero. Both
    // report -120, and with a count of 0 the pointer is not read, so it may be null.
    if (count == 0 || sum == 0)
        return -120;
    return 10 * std::log10(sum / count / (32768.0 * 32768.0));
}

// Endpoint ------------------------------------------------------------------------------

struct Endpoint::State
{
    // Everything the framework's callbacks and the sender thread reach. Its address is given to
    // them as user data, so it has to stay in place until the sender is joined and the media
    // objects are gone.
    Options options;
    ZelUri localUri;
    ZelVector_ZelTransportAddress signaling;
    ZelVector_ZelTransportAddress media;
    ZelResourceMonitor monitor;
    ZelAppCapturer capturer;
    ZelAppRenderer renderer;
    ZelAudioPlaybackDevice speaker;
    SrtpFactory srtp;  // the participant's SRTP plug-in, with secure media
    // Each flag is set once its object exists. The Endpoint constructor can stop halfway, and the
    // destructor takes down just what these flags say was built.
    bool uriMade = false, monitorMade = false, capturerMade = false, rendererMade = false, speakerMade = false;
    bool srtpMade = false;

    // Guards received, the sums and flags that feed it, and sentAt. The callbacks write these on
    // threads of the framework while a test reads them through Snapshot and HasEvent.
    std::mutex mutex;
    Received received;
    // Set by the first picture that reaches 30 dB. Until then poor pictures are not counted as
    // unmatched.
    bool matchedOnce = false;
    double delaySum = 0;
    double audioDelaySum = 0;
    uint64_t audioDelayCount = 0;
    // True when the previous audio frame was not a marked one, so that a run of marked frames is
    // timed once, at its first.
    bool heardSound = false;
    State *peer = nullptr;               // set by the Call
    // 0 until the first marked frame. It is atomic so that the peer's audio callback, which
    // already holds its own mutex, can read it without taking this one; two endpoints locking each
    // other's mutex could deadlock.
    std::atomic<double> lastGapSent{0};  // NowMs of the last marked frame sent
    std::map<uint32_t, double> sentAt;  // frame number -> NowMs at sending

    std::thread sender;
    // Guards senderStop alone and is separate from mutex, so a callback that is busy comparing a
    // picture does not delay a request to stop.
    std::mutex senderMutex;
    std::condition_variable senderWake;
    bool senderStop = false;
    // Frames the capturer accepted, not frames tried. They are atomic so that VideoSent and
    // AudioSent need no lock.
    std::atomic<uint64_t> videoSent{0}, audioSent{0};
    bool sourcesStarted = false;
};

namespace {

// The participant, the capturer and the renderer are all constructed with the State pointer as
// their user data, which makes this cast valid in each callback.
Endpoint::State *StateOf(void *userData)
{
    return static_cast<Endpoint::State *>(userData);
}

// Appends in order of arrival and keeps repeats. The text must match what HasEvent is asked for,
// character by character.
void AddEvent(void *userData, const std::string &event)
{
    Endpoint::State *s = StateOf(userData);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->received.events.push_back(event);
}

// Gets a planar view of the frame, reads the number from its band, scores the picture against the
// pattern of that number and hands it to the test's own callback. It runs on a thread of the
// framework.
void OnWatchedFrame(ZelAppRenderer *, ZelInt32, const ZelRemoteSource *, const ZelVideoFrame *frame, ZelUint32,
                    void *userData)
{
    // Covers the whole callback, the test's onVideo included, so that RunOnce can leave this work
    // out of the processor time of the call.
    HarnessWork work;
    Endpoint::State *s = StateOf(userData);
    const double now = NowMs();
    ZelYuv420Image converted;
    const ZelYuv420Image *image = nullptr;
    bool own = false;
    // A frame that is already planar is used in place; anything else is converted into the local
    // image, which must then be destructed at the end. The conversion happens before the mutex is
    // taken.
    if (ZelMediaFormatGetValue(&frame->sample.format) == ZEL_MEDIA_FORMAT_YUV420_IMAGE)
        image = static_cast<const ZelYuv420Image *>(ZelVideoFrameGetImage(frame));
    else if (ZelYuv420ImageConstructFromVideoFrame(&converted, frame, ZelAllocatorGetDefault()) != nullptr)
    {
        image = &converted;
        own = true;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    Received &r = s->received;
    r.videoFrames++;
    // The frame has been counted, but there is nothing to measure. No image was constructed on
    // this path, so there is nothing to release either.
    if (image == nullptr)
        return;
    const int width = (int)ZelYuv420ImageGetWidth(image), height = (int)ZelYuv420ImageGetHeight(image);
    r.width = width;
    r.height = height;
    const int64_t n = ReadFrameNumber(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), width, height);
    if (n >= 0)
    {
        r.lastFrameNumber = n;
        const double psnr = PatternPsnr((uint32_t)n, ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image),
                                        ZelYuv420ImageGetU(image), ZelYuv420ImageGetUPitch(image),
                                        ZelYuv420ImageGetV(image), ZelYuv420ImageGetVPitch(image), width, height);
        // 30 dB tells a coded copy of the right picture from a damaged or mismatched one. The
        // first match only sets matchedOnce; from the second on, every scored picture can lower
        // minPsnr.
        if (psnr >= 30)
        {
            r.videoMatched++;
            if (s->matchedOnce)
                r.minPsnr = std::min(r.minPsnr, psnr);
            s->matchedOnce = true;
        }
        else if (s->matchedOnce)
        {
            r.videoUnmatched++;
            r.minPsnr = std::min(r.minPsnr, psnr);
        }
        // onVideo runs with the mutex held, so it must not call Snapshot or HasEvent on the same
        // endpoint: the mutex is not recursive and the thread would block itself. The plane
        // pointers are good for the length of the callback, so a test that wants to keep the
        // picture copies it.
        if (s->options.onVideo)
        {
            Picture picture;
            picture.width = width;
            picture.height = height;
            picture.y = ZelYuv420ImageGetY(image);
            picture.u = ZelYuv420ImageGetU(image);
            picture.v = ZelYuv420ImageGetV(image);
            picture.yPitch = ZelYuv420ImageGetYPitch(image);
            picture.uPitch = ZelYuv420ImageGetUPitch(image);
            picture.vPitch = ZelYuv420ImageGetVPitch(image);
            picture.frameNumber = n;
            picture.psnr = psnr;
            s->options.onVideo(picture);
        }
        auto sent = s->sentAt.find((uint32_t)n);
        if (sent != s->sentAt.end() && psnr >= 30)
        {
            s->delaySum += now - sent->second;
            r.videoDelayMs = s->delaySum / (double)r.videoMatched;
        }
    }
    else if (s->options.onVideo)
    {
        // No number could be read, so frameNumber and psnr keep the defaults of Picture. The test
        // still sees the planes, for example when its video is not the pattern.
        Picture picture;
        picture.width = width;
        picture.height = height;
        picture.y = ZelYuv420ImageGetY(image);
        picture.u = ZelYuv420ImageGetU(image);
        picture.v = ZelYuv420ImageGetV(image);
        picture.yPitch = ZelYuv420ImageGetYPitch(image);
        picture.uPitch = ZelYuv420ImageGetUPitch(image);
        picture.vPitch = ZelYuv420ImageGetVPitch(image);
        s->options.onVideo(picture);
    }
    if (own)
        ZelYuv420ImageDestruct(&converted);
}

// The acquired audio a snapshot keeps: the last 2 s.
size_t AudioWindow(int rate)
{
    // Counted in samples of one channel: 64000 at 32 kHz. Before the first audio the rate may
    // still be 0, and the lower bound of 8000 keeps the window at 16000 samples then.
    return (size_t)std::max(rate, 8000) * 2;
}

// Drops from the front, so the newest samples stay. It takes no lock: OnAcquiredAudio already
// holds the mutex, and Snapshot passes a private copy.
void KeepAudioWindow(Received *r)
{
    const size_t keep = AudioWindow(r->audioRate);
    if (r->audio.size() > keep)
        r->audio.erase(r->audio.begin(), r->audio.begin() + (ptrdiff_t)(r->audio.size() - keep));
}

// Collects the received audio for Snapshot, passes the new samples to the test and times the
// marked frames. Frames that are not 16-bit are counted but otherwise ignored.
void OnAcquiredAudio(ZelAppRenderer *, ZelRemoteSource *source, const void *data, void *userData)
{
    HarnessWork work;
    Endpoint::State *s = StateOf(userData);
    const ZelMediaFrame *frame = static_cast<const ZelMediaFrame *>(data);
    ZelAudioSamples *samples = frame != nullptr ? ZelMediaFrameGetAudioSamples(frame) : nullptr;
    std::lock_guard<std::mutex> lock(s->mutex);
    Received &r = s->received;
    r.audioFrames++;
    if (source != nullptr && source->impl != nullptr)
        r.audioSourceId = ZelRemoteSourceGetId(source);
    if (samples == nullptr || ZelAudioSamplesGetBitsPerSample(samples) != 16)
        return;
    const ZelUint32 channels = std::max<ZelUint32>(1, ZelAudioSamplesGetChannels(samples));
    r.audioRate = (int)ZelAudioSamplesGetSampleRate(samples);
    const ZelInt16 *pcm = ZelAudioSamplesGetData(samples);
    const ZelUint32 count = ZelAudioSamplesGetNumSamples(samples);
    // Remembers where the new samples begin, so that onAudio receives just this frame's.
    const size_t first = r.audio.size();
    // Samples of several channels are interleaved, and the first channel alone is kept: with two
    // channels the indexes read are 0, 2, 4 and so on.
    for (ZelUint32 i = 0; pcm != nullptr && i < count; i++)
        r.audio.push_back(pcm[i * channels]);
    // Called under the mutex like onVideo, with the same ban on Snapshot and HasEvent. The pointer
    // goes into a vector that later frames grow and trim, so it must not be kept.
    if (s->options.onAudio && r.audio.size() > first)
        s->options.onAudio(r.audio.data() + first, r.audio.size() - first, r.audioRate);
    // The peer's sender puts a 4 kHz tone in one frame a second: the delay
    // of the first such frame is measured from the last one sent.
    const bool marked = pcm != nullptr && count > 0 && channels == 1 &&
                        Goertzel(pcm, count, (int)ZelAudioSamplesGetSampleRate(samples), 4000) >
                            Goertzel(pcm, count, (int)ZelAudioSamplesGetSampleRate(samples), s->options.toneHz);
    // Timed only on the change from unmarked to marked. One sent frame can spill over two received
    // ones, and the second would add a delay that is too long.
    if (marked && s->heardSound && s->peer != nullptr)
    {
        const double sent = s->peer->lastGapSent.load();
        const double delay = NowMs() - sent;
        // Marked frames leave a second apart, so a delay of 1000 ms or more could not be assigned
        // to one of them. A sent time of 0 means the peer has not marked a frame yet.
        if (sent > 0 && delay >= 0 && delay < 1000)
        {
            s->audioDelaySum += delay;
            s->audioDelayCount++;
            r.audioDelayMs = s->audioDelaySum / (double)s->audioDelayCount;
        }
    }
    s->heardSound = !marked;
    // The oldest samples go once another window has gathered, not at every
    // frame: a snapshot shows the last window alone.
    if (r.audio.size() >= 2 * AudioWindow(r.audioRate))
        KeepAudioWindow(&r);
}

ZelInt32 OnSourceAdded(ZelAppRenderer *renderer, ZelInt32 kind, ZelRemoteSource *source, void *userData)
{
    // The peer's camera-like video is watched statically at the pattern's
    // size; with a scene it is also pinned, which gives it a tile (a call
    // without a router selects nobody into the dynamic tiles).
    if (kind == 0)
    {
        // Sources of any other kind are left as they are. Watching the video is what brings its
        // frames to OnWatchedFrame.
        const Endpoint::State *s = StateOf(userData);
        ZelAppRendererStartSourceWatch_(renderer, source, s->options.watchWidth, s->options.watchHeight, kFps, 0, 7);
        if (renderer->scene != nullptr)
            ZelAppRendererPinVideo(renderer, source, 2);
    }
    return 0;
}

// The audio connection offers only PCMU: a peer then has no other audio
// codec to choose.
bool KeepOnlyPcmu(ZelAppParticipant **participant)
{
    // Narrows the media this side says it can receive to the PCMU entries already there. It
    // returns false if the audio connection or such an entry is missing, and the Endpoint then
    // counts as not made.
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(participant);
    ZelMediaConnection *mc =
        lp != nullptr ? ZelClientMediaSessionGetMediaConnection(&lp->mediaSession, ZEL_SOURCE_TYPE_AUDIO) : nullptr;
    if (mc == nullptr)
        return false;
    ZelVector_ZelMedia pcmu;
    ZelVector_ZelMediaConstructDefault(&pcmu, ZelAllocatorGetDefault());
    // The lock covers just the walk over the connection's list. It is released before
    // ZelMediaConnectionSetReceiveMedia is called on the same connection.
    ZelMutexLock(&mc->lock);
    if (mc->description.receiveMediaPresent)
        for (ZelUint32 i = 0; i < ZelVector_ZelMediaSize(&mc->description.receiveMedia); i++)
        {
            const ZelMedia *m = ZelVector_ZelMediaAt(&mc->description.receiveMedia, i);
            if (ZelStringEqualCStr(&m->name, "PCMU"))
                ZelVector_ZelMediaPushBack(&pcmu, m);
        }
    ZelMutexUnlock(&mc->lock);
    // An empty selection is not set, so a connection without PCMU keeps its list rather than
    // offering nothing.
    const bool kept = ZelVector_ZelMediaSize(&pcmu) > 0 && ZelMediaConnectionSetReceiveMedia(mc, &pcmu);
    ZelVector_ZelMediaDestruct(&pcmu);
    return kept;
}

}  // namespace

// Builds from the bottom up: modules, addresses, security, participant, capturer, renderer,
// speaker. Any failure returns early with made_ unset, so callers check Made() before using the
// endpoint, and the destructor copes with any stage reached.
Endpoint::Endpoint(const std::string &name, const Options &options) : name_(name), state_(new State)
{
    StartModules();
    // The speaker's device entry points demand the engine's apartment.
    comEntered_ = ZelComEnter(ZEL_COM_MODE_MULTI) != ZEL_FALSE;
    State *s = state_.get();
    s->options = options;
    ZelAllocator *a = options.allocator != nullptr ? options.allocator : ZelAllocatorGetDefault();
    // One port goes into both the URI that the peer calls and the signaling address this side
    // listens on. If the two differed, the call would not arrive.
    const int port = FreeTcpPort();
    uri_ = "scxp:127.0.0.1:" + std::to_string(port) + ";transport=TCP";
    ZelUriConstructCStr(&s->localUri, uri_.c_str(), a);
    s->uriMade = true;
    ZelVector_ZelTransportAddressConstructDefault(&s->signaling, a);
    ZelVector_ZelTransportAddressConstructDefault(&s->media, a);
    if (!Push(&s->signaling, ZelAppGetTcpTransport(), "127.0.0.1:" + std::to_string(port)) ||
        !Push(&s->media, ZelAppGetUdpTransport(), options.mediaAddress))
        return;
    // A factory supplied in the options is used as it is and stays the caller's. Only the one
    // built here is marked in srtpMade and destructed with the endpoint.
    if (options.secureMedia && options.securityFactory == nullptr)
    {
        if (SrtpFactoryConstruct(&s->srtp, a) == nullptr)
            return;
        s->srtpMade = true;
    }
    // Without secure media the factory argument is null. The last argument, s, comes back as user
    // data in the participant's callbacks set below.
    if (ZelAppParticipantConstructEx(&participant_, name.c_str(), &s->localUri, &s->signaling, &s->media,
                                     options.ice ? ZEL_TRUE : ZEL_FALSE, nullptr, 0, 0, nullptr,
                                     s->srtpMade            ? SrtpFactoryGetBase(&s->srtp)
                                     : options.secureMedia ? options.securityFactory
                                                           : nullptr,
                                     s) != ZEL_APP_PARTICIPANT_OK)
        return;
    if (!options.pcmuOnly)
    {
        ZelAppParticipantRegisterEncoderPlugIn(&participant_, "RED", ZelRedEncoderPlugInGetOps(), 0);
        ZelAppParticipantRegisterEncoderPlugIn(&participant_, "SPEEX", ZelSpeexEncoderPlugInGetOps(), 0);
        ZelAppParticipantRegisterDecoderPlugIn(&participant_, "RED", ZelRedDecoderPlugInGetOps(), 0);
        ZelAppParticipantRegisterDecoderPlugIn(&participant_, "SPEEX", ZelSpeexDecoderPlugInGetOps(), 0);
    }
    if (options.pcmuOnly && !KeepOnlyPcmu(&participant_))
        return;
    // 0 leaves the participant's own numbering alone. The change is made before any join, so that
    // sources created for a call start from the chosen id.
    if (options.firstSourceId != 0)
    {
        ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&participant_);
        ZelMutexLock(&lp->lock);
        lp->nextSourceId = options.firstSourceId;
        ZelMutexUnlock(&lp->lock);
    }
    // The callbacks do no more than log their names. Call::Connect waits for "joinAck" on both
    // sides, and Call::Leave for "leaveAck" and "remoteDisconnect 0", so these strings are part of
    // how calls are driven.
    ZelAppParticipantSetJoinAckCallback(&participant_, [](ZelAppParticipant **, void *u) { AddEvent(u, "joinAck"); });
    ZelAppParticipantSetJoinNAckCallback(&participant_,
                                         [](ZelAppParticipant **, void *u) { AddEvent(u, "joinNAck"); });
    ZelAppParticipantSetRemoteDisconnectCallback(&participant_, [](ZelAppParticipant **, ZelInt32 f, void *u) {
        AddEvent(u, "remoteDisconnect " + std::to_string(f));
    });
    ZelAppParticipantSetLeaveAckCallback(&participant_,
                                         [](ZelAppParticipant **, void *u) { AddEvent(u, "leaveAck"); });
    ZelAppParticipantSetConnectivityFailedCallback(&participant_, [](ZelAppParticipant **, ZelInt32 f, void *u) {
        AddEvent(u, "connectivityFailed " + std::to_string(f));
    });

    // The monitor comes before the renderer, which takes a pointer to it and must therefore be
    // destructed first.
    s->monitorMade = ZelResourceMonitorConstruct(&s->monitor) != nullptr;
    if (!s->monitorMade)
        return;
    ZelH264OperatingMode paceMode;
    ZelH264OperatingModeConstructDefault(&paceMode);
    s->capturerMade = ZelAppCapturerConstruct(&s->capturer, 16, 9, 82944000, &paceMode, ZEL_FALSE, nullptr, nullptr,
                                              &participant_, s, a) != nullptr;
    if (!s->capturerMade)
        return;
    const ZelAppRenderer2dLayoutOptions layout = {16, 9, 30, 0, 1, 1, 1};
    // With a scene the renderer lays out tiles on 640x360. Without one it has no size of its own
    // and just watches sources in manual mode.
    s->rendererMade =
        ZelAppRendererConstruct(&s->renderer, options.scene ? 640 : 0, options.scene ? 360 : 0,
                                options.scene ? ZEL_APP_RENDERER_MODE_NORMAL : ZEL_APP_RENDERER_MODE_MANUAL, &layout,
                                16, 0, &s->monitor, name.c_str(), nullptr, &participant_, s, ZEL_TRUE, ZEL_TRUE,
                                a) != nullptr;
    if (!s->rendererMade)
        return;
    // The callbacks are set before ZelAppRendererStart so that no early source or frame passes
    // unnoticed.
    ZelAppRendererSetWatchedFrameCallback(&s->renderer, &OnWatchedFrame);
    ZelAppRendererSetAcquiredAudioCallback(&s->renderer, &OnAcquiredAudio);
    ZelAppRendererSetSourceAddedCallback(&s->renderer, &OnSourceAdded);
    if (options.speaker)
    {
        namespace ma = media::audio;
        // The id is widened character by character here and narrowed back below, which holds for
        // plain ASCII names. It contains the endpoint's name so that the speakers of A and B stay
        // apart.
        speakerId_ = u"{appcall-" + std::u16string(name.begin(), name.end()) + u"}";
        ma::EndpointSpec endpoint;
        endpoint.flow = ma::eRender;
        endpoint.id = speakerId_;
        endpoint.friendlyName = u"Speaker " + std::u16string(name.begin(), name.end());
        endpoint.manufacturer = u"Maker";
        endpoint.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, kRate, 16);
        // Registers a simulated output device first, because the playback device is then
        // constructed with that same id. What it plays can be read back through SpeakerPlayed.
        ma::AddEndpointForTesting(endpoint, false);
        const std::string id(speakerId_.begin(), speakerId_.end());
        s->speakerMade = ZelAudioPlaybackDeviceConstruct(&s->speaker, ("Speaker " + name).c_str(), id.c_str(),
                                                         "Maker", nullptr, ZEL_FALSE, a) != nullptr;
        if (!s->speakerMade)
            return;
        ZelAppRendererControlAudioPlaybackDevice(&s->renderer, &s->speaker, ZEL_FALSE, 0);
    }
    ZelAppRendererStart(&s->renderer);
    // Reached only when every step succeeded; Made() and CallUri rely on it.
    made_ = true;
}

// The renderer and the capturer were built on this participant, so both let go of it before it is
// destructed.
void Endpoint::DropParticipant()
{
    State *s = state_.get();
    if (s->rendererMade)
        ZelAppRendererDetachParticipant(&s->renderer);
    if (s->capturerMade)
        ZelAppCapturerDetachParticipant(&s->capturer);
    if (participant_ != nullptr)
        ZelAppParticipantDestruct(&participant_);
}

// Takes down in dependency order. The sender thread stops first because it feeds the capturer; the
// renderer gives up the speaker and stops; the participant goes before the capturer and renderer,
// and the speaker after the renderer that played to it.
Endpoint::~Endpoint()
{
    State *s = state_.get();
    StopMedia();
    if (s->rendererMade)
    {
        if (s->speakerMade)
            ZelAppRendererControlAudioPlaybackDevice(&s->renderer, nullptr, ZEL_FALSE, 2);
        ZelAppRendererStop(&s->renderer);
    }
    DropParticipant();
    if (s->capturerMade)
        ZelAppCapturerDestruct(&s->capturer);
    if (s->rendererMade)
        ZelAppRendererDestruct(&s->renderer);
    if (s->speakerMade)
    {
        ZelAudioPlaybackDeviceRemoveAllStreams(&s->speaker);
        ZelAudioPlaybackDeviceDestruct(&s->speaker);
    }
    // Judged by the id and not by speakerMade: the simulated device is registered even when
    // constructing the playback device on it failed.
    if (!speakerId_.empty())
        media::audio::RemoveEndpointForTesting(speakerId_, false);
    if (s->monitorMade)
        ZelResourceMonitorDestruct(&s->monitor);
    // After the participant: its RTP sessions made their security sessions
    // from the factory.
    if (s->srtpMade)
        SrtpFactoryDestruct(&s->srtp);
    // Both lists are constructed before the first early return of the constructor, so they need no
    // flag.
    ZelVector_ZelTransportAddressDestruct(&s->media);
    ZelVector_ZelTransportAddressDestruct(&s->signaling);
    if (s->uriMade)
        ZelUriDestruct(&s->localUri);
    // Balances the ZelComEnter of the constructor, and only if that one succeeded.
    if (comEntered_)
        ZelComLeave();
}

// Null when the constructor stopped before building it, so a test can tell.
ZelAppCapturer *Endpoint::Capturer()
{
    return state_->capturerMade ? &state_->capturer : nullptr;
}

ZelAppRenderer *Endpoint::Renderer()
{
    return state_->rendererMade ? &state_->renderer : nullptr;
}

// The simulated speaker keeps raw bytes. They are copied into 16-bit mono samples at kRate, and
// the result is empty for an endpoint without a speaker.
std::vector<int16_t> Endpoint::SpeakerPlayed() const
{
    std::vector<int16_t> out;
    if (speakerId_.empty())
        return out;
    std::vector<uint8_t> bytes = media::audio::LoopbackForTesting(speakerId_);
    out.resize(bytes.size() / 2);
    if (!out.empty())
        memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Reads the delay bounds, in nanoseconds, from the tile of the first static source. On false the
// outputs are untouched, so a caller can preset them; RunOnce uses -1. It needs a scene, as
// without one there are no tiles.
bool Endpoint::PeerVideoDelayWindow(int64_t *minNs, int64_t *maxNs)
{
    State *s = state_.get();
    if (!s->rendererMade || s->renderer.scene == nullptr)
        return false;
    bool found = false;
    ZelMutexLock(&s->renderer.listLock);
    const ZelVector_ZelRemoteSource *list = &s->renderer.sourceLists->staticSources;
    if (ZelVector_ZelRemoteSourceSize(list) > 0)
    {
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(ZelVector_ZelRemoteSourceAt(list, 0)));
        if (data != nullptr)
        {
            // Taken inside the list lock, which keeps the source in the list while its data is
            // read. Keep this order, list first and source second, in any new code that needs
            // both.
            ZelMutexLock(&data->lock);
            // The static tile is preferred; the dynamic one is a fallback for a source that has
            // not been given a static tile.
            ZelTilesStream *tile = data->staticStream != nullptr ? data->staticStream : data->dynamicStream;
            if (tile != nullptr)
            {
                *minNs = tile->image.buffer.minDelay;
                *maxNs = tile->image.buffer.maxDelay;
                found = true;
            }
            ZelMutexUnlock(&data->lock);
        }
    }
    ZelMutexUnlock(&s->renderer.listLock);
    return found;
}

uint64_t Endpoint::VideoSent() const
{
    return state_->videoSent.load();
}

uint64_t Endpoint::AudioSent() const
{
    return state_->audioSent.load();
}

// Copies under the mutex but trims afterwards, so callbacks wait no longer than needed. The live
// buffer can hold almost two windows; the copy shows the last one.
Received Endpoint::Snapshot()
{
    Received copy;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        copy = state_->received;
    }
    KeepAudioWindow(&copy);
    return copy;
}

// Looks through the whole history, so an event that came before the question still counts. That is
// why waiting after the action misses nothing.
bool Endpoint::HasEvent(const std::string &event)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const std::string &e : state_->received.events)
        if (e == event)
            return true;
    return false;
}

// Only starts the join. Success shows later as a "joinAck" event, which Call::Connect waits for.
bool Endpoint::Join(Endpoint &peer)
{
    return ZelAppParticipantJoin(&participant_, &peer.state_->localUri) != ZEL_FALSE;
}

void Endpoint::Leave()
{
    ZelAppParticipantLeave(&participant_);
}

// Calls any address, not just the other Endpoint of a Call. The video and audio sources are
// started before the join, while frames flow only after StartSending.
bool Endpoint::CallUri(const std::string &uri)
{
    if (!made_)
        return false;
    StartSources();
    ZelUri target;
    if (ZelUriConstructCStr(&target, uri.c_str(), ZelAllocatorGetDefault()) == nullptr)
        return false;
    const bool called = ZelAppParticipantJoin(&participant_, &target) != ZEL_FALSE;
    ZelUriDestruct(&target);
    // The call took the controlling role with its offer; the answer comes
    // only later.
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&participant_);
    // Done straight after the join, in the gap before the answer arrives. useIce is checked as
    // well because the option alone does not show that this session runs ICE.
    if (called && state_->options.ice && state_->options.iceControlled && lp->mediaSession.useIce)
        ZelIceMultimediaSessionSetControlling(&lp->mediaSession.state->ice, ZEL_FALSE);
    return called;
}

void Endpoint::StartSending()
{
    StartMedia();
}

void Endpoint::StopSending()
{
    StopMedia();
}

void Endpoint::LeaveCall()
{
    Leave();
}

// Announces the formats that the sender thread will deliver, so size, rate and frame length here
// must match what StartMedia builds. Repeated calls do nothing until StopMedia. The capturer must
// exist.
void Endpoint::StartSources()
{
    State *s = state_.get();
    if (s->sourcesStarted)
        return;
    ZelAppCapturerStartExternalVideo(&s->capturer, ZEL_MEDIA_FORMAT_I420, kWidth, kHeight, kFps);
    ZelAppCapturerStartExternalAudio(&s->capturer, kRate, 16, 20);
    s->sourcesStarted = true;
}

// Runs one thread that generates and sends both streams until StopMedia. A second call while it
// runs changes nothing, and a call after StopMedia starts again from picture 0.
void Endpoint::StartMedia()
{
    State *s = state_.get();
    if (s->sender.joinable())
        return;
    StartSources();
    // Written without the lock, which is fine here because the thread that reads it does not exist
    // yet.
    s->senderStop = false;
    s->sender = std::thread([s] {
        ZelMediaFormat i420;
        ZelMediaFormatConstruct(&i420, ZEL_MEDIA_FORMAT_I420);
        std::vector<uint8_t> picture;
        std::vector<int16_t> tone(kFrameSamples);
        // Runs on across frames rather than restarting at 0, so the tone keeps its phase and has
        // no click at each frame boundary.
        uint64_t toneIndex = 0;
        const auto start = std::chrono::steady_clock::now();
        uint32_t videoN = 0;
        uint64_t audioN = 0;
        std::unique_lock<std::mutex> lock(s->senderMutex);
        while (!s->senderStop)
        {
            // Due times are counted from the start and not from the previous frame, so rounding
            // and late wake-ups do not add up: pictures 1, 2 and 3 are due at 33333, 66666 and
            // 100000 microseconds. A late thread finds the next times already past and catches up
            // without sleeping.
            const auto videoDue = start + std::chrono::microseconds((int64_t)videoN * 1000000 / kFps);
            const auto audioDue = start + std::chrono::milliseconds((int64_t)audioN * 20);
            const auto due = std::min(videoDue, audioDue);
            // Returns true only when a stop was asked for; reaching the due time gives false and
            // the pass goes on. The predicate also catches a stop that was set before the wait
            // began.
            if (s->senderWake.wait_until(lock, due, [s] { return s->senderStop; }))
                break;
            // Making and sending frames happens unlocked, so StopMedia can set its flag at any
            // time.
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            if (now >= audioDue)
            {
                // One frame a second carries 4 kHz instead, for the receiver to time.
                const bool gap = audioN % 50 == 49;
                {
                    // The inner scope ends the measurement before the frame is sent, since the
                    // work of the capturer belongs to the call and not to the harness.
                    HarnessWork work;
                    const double hz = gap ? 4000.0 : s->options.toneHz;
                    // toneAmplitude is the peak value and has to stay within 32767 to fit a 16-bit
                    // sample.
                    for (int i = 0; i < kFrameSamples; i++, toneIndex++)
                        tone[i] = (int16_t)std::lround(s->options.toneAmplitude *
                                                       std::sin(2 * M_PI * hz * (double)toneIndex / kRate));
                }
                // Stored just before the send, so the measured delay includes the capturer and the
                // encoder.
                if (gap)
                    s->lastGapSent.store(NowMs());
                if (ZelAppCapturerSendExternalAudioFrame(&s->capturer, tone.data()))
                    s->audioSent++;
                // Advances even if the capturer refused the frame, which keeps the schedule and
                // the one-second marks tied to real time.
                audioN++;
            }
            if (now >= videoDue)
            {
                {
                    HarnessWork work;
                    MakePicture(videoN, kWidth, kHeight, &picture);
                    std::lock_guard<std::mutex> stats(s->mutex);
                    s->sentAt[videoN] = NowMs();
                    // Keeps the last 600 pictures, 20 seconds at 30 a second. The map is ordered
                    // by number, so the first entry is the oldest.
                    if (s->sentAt.size() > 600)
                        s->sentAt.erase(s->sentAt.begin());
                }
                ZelVideoFrame frame;
                if (ZelVideoFrameConstructFromBuffer(&frame, picture.data(), (ZelUint32)picture.size(), &i420, kWidth,
                                                     kHeight, 16, 9, ZelTimeGetCurrentMonotonicTime(), ZEL_TIME_MAX,
                                                     ZelAllocatorGetDefault()) != nullptr)
                {
                    if (ZelAppCapturerSendExternalVideoFrame(&s->capturer, &frame))
                        s->videoSent++;
                    ZelVideoFrameDestruct(&frame);
                }
                // Moves on even after a refused frame, so the receiver may see gaps in the numbers
                // but not a repeat within one run.
                videoN++;
            }
            lock.lock();
        }
        ZelMediaFormatDestruct(&i420);
    });
}

// Joins the sender before stopping the sources, so no frame is handed to a source that has
// stopped. It may be called repeatedly, and the destructors do so.
void Endpoint::StopMedia()
{
    State *s = state_.get();
    if (s->sender.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(s->senderMutex);
            // Set under the mutex the sender waits with. Otherwise the notification could fall
            // between its check of the flag and its sleep, and the stop would be noticed only at
            // the next due time.
            s->senderStop = true;
        }
        s->senderWake.notify_all();
        s->sender.join();
    }
    // Checked apart from the thread, because CallUri can start the sources without a sender
    // running.
    if (!s->sourcesStarted)
        return;
    ZelAppCapturerStopExternalAudio(&s->capturer);
    ZelAppCapturerStopExternalVideo(&s->capturer);
    s->sourcesStarted = false;
}

// Call ----------------------------------------------------------------------------------

Call::Call(const Options &options) : options_(options)
{
    // Set before either endpoint is built, so that what the participants allocate from the start
    // goes through it.
    if (options.allocator != nullptr)
        ZelAppParticipantSetAllocatorForTest(options.allocator);
    a_.reset(new Endpoint("A", options));
    // B differs from A in at most one thing: with clearPeer it is built without secure media,
    // which gives a call between a secured and a clear side.
    Options b = options;
    b.secureMedia = options.secureMedia && !options.clearPeer;
    b_.reset(new Endpoint("B", b));
    // Linked once both exist and before any join. The audio callback uses the link to find when
    // the other side sent its marked frame.
    a_->state_->peer = b_->state_.get();
    b_->state_->peer = a_->state_.get();
}

// Both senders stop before either endpoint goes, and the test allocator is withdrawn last, when
// neither participant can still free memory through it.
Call::~Call()
{
    StopMedia();
    b_.reset();
    a_.reset();
    if (options_.allocator != nullptr)
        ZelAppParticipantSetAllocatorForTest(nullptr);
}

bool Call::Made() const
{
    return a_->Made() && b_->Made();
}

Endpoint &Call::A()
{
    return *a_;
}

Endpoint &Call::B()
{
    return *b_;
}

// Polls every 10 ms. The condition is tried before the clock, so it is tested at least once even
// with a timeout of 0, and it runs on the calling thread without any lock held here.
bool Call::WaitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Call::Run(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A calls B and the method returns without waiting for an answer; use Connect to wait for one.
bool Call::Place()
{
    return Made() && a_->Join(*b_);
}

// Both sides must report, since one side's acknowledgement does not show that the other has
// finished joining.
bool Call::Connect()
{
    if (!Place())
        return false;
    return WaitUntil([this] { return a_->HasEvent("joinAck") && b_->HasEvent("joinAck"); });
}

void Call::StartMedia()
{
    a_->StartMedia();
    b_->StartMedia();
}

void Call::StopMedia()
{
    a_->StopMedia();
    b_->StopMedia();
}

// side must be one of this call's two endpoints; the other is found by address. It succeeds when
// the leaver is acknowledged and the peer has seen a disconnect with reason 0, so a broken
// connection does not pass as an orderly leave.
bool Call::Leave(Endpoint &side)
{
    Endpoint &peer = &side == a_.get() ? *b_ : *a_;
    side.Leave();
    return WaitUntil([&] { return side.HasEvent("leaveAck") && peer.HasEvent("remoteDisconnect 0"); });
}

// A complete call as one check: build, connect, send for durationMs, leave, then judge and print
// each side. out may be null, and the result is then the return value alone.
bool Call::RunOnce(const Options &options, int durationMs, FILE *out)
{
    Call call(options);
    if (!call.Made())
    {
        if (out != nullptr)
            fprintf(out, "appcall: the endpoints could not be built\n");
        return false;
    }
    if (!call.Connect())
    {
        if (out != nullptr)
            fprintf(out, "appcall: no joinAck on both sides\n");
        return false;
    }
    // std::clock adds up the processor time of all threads in the process, which is why the
    // harness's share, also summed over threads, can be subtracted from it.
    const auto cpuStart = std::clock();
    const double harnessStart = HarnessSeconds();
    const auto start = std::chrono::steady_clock::now();
    call.StartMedia();
    call.Run(durationMs);
    // Read while media still flows, since the tiles are there then. -1 stays in place for a side
    // without a scene or a tile and is printed as -1.
    int64_t window[2][2] = {{-1, -1}, {-1, -1}};
    call.A().PeerVideoDelayWindow(&window[0][0], &window[0][1]);
    call.B().PeerVideoDelayWindow(&window[1][0], &window[1][1]);
    call.StopMedia();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = (double)(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double harness = HarnessSeconds() - harnessStart;
    const bool left = call.Leave(call.A());
    // Starts from the orderly leave; each side can then only turn it false.
    bool ok = left;
    for (Endpoint *side : {&call.A(), &call.B()})
    {
        const Received r = side->Snapshot();
        const std::vector<int16_t> played = side->SpeakerPlayed();
        // The last second of what was played, or less if less was played. With nothing played the
        // tail is 0 and LevelDb reports -120.
        const size_t tail = std::min<size_t>(played.size(), kRate);
        const double level = LevelDb(played.data() + played.size() - tail, tail);
        const int64_t minDelay = window[side == &call.A() ? 0 : 1][0];
        const int64_t maxDelay = window[side == &call.A() ? 0 : 1][1];
        if (out != nullptr)
            fprintf(out,
                    "%s: sent %llu video %llu audio; received %llu video (%dx%d, %llu matched, %llu under 30 dB, "
                    "lowest %.1f dB, delay %.1f ms), %llu audio at %d Hz (delay %.1f ms); speaker level %.1f dBFS; "
                    "lip-sync window %lld to %lld ms\n",
                    side == &call.A() ? "A" : "B", (unsigned long long)side->VideoSent(),
                    (unsigned long long)side->AudioSent(), (unsigned long long)r.videoFrames, r.width, r.height,
                    (unsigned long long)r.videoMatched, (unsigned long long)r.videoUnmatched, r.minPsnr,
                    r.videoDelayMs, (unsigned long long)r.audioFrames, r.audioRate, r.audioDelayMs, level,
                    (long long)(minDelay < 0 ? -1 : minDelay / 1000000), (long long)(maxDelay < 0 ? -1 : maxDelay / 1000000));
        // Each side needs at least one matching picture and one audio frame. Pictures under 30 dB
        // are printed but do not fail the run.
        ok = ok && r.videoMatched > 0 && r.audioFrames > 0;
    }
    if (out != nullptr)
    {
        // The call's own processor time: the process's less what the
        // harness's pictures, tone and checks took on their threads' clocks.
        const double perSecond = seconds > 0 ? 1 / seconds : 0.0;
        // For example, 6 s of process time with 1 s of harness work in a 10 s call prints 0.50 for
        // the call, 0.60 for the process and 0.100 for the harness.
        fprintf(out,
                "CPU %.2f s per second of call (the process's %.2f less the harness's pictures, tone and checks, "
                "%.3f); %s\n",
                (cpu - harness) * perSecond, cpu * perSecond, harness * perSecond, ok ? "passed" : "FAILED");
    }
    return ok;
}

}  // namespace appcall
