// One RTP packet sequence (libx264 at 640x360, RFC 6184 single NAL units,
// STAP-A and FU-A at an MTU of 1200) through the SVC decoder plug-in's
// receive path up to the decoder call, with a decoder that does nothing, and
// through GStreamer's rtph264depay (appsrc ! rtph264depay ! appsink) in the
// same run. Both sides hand each packet to another thread: the plug-in to
// its worker, appsrc to its streaming thread. Prints the per-packet ratio.
//
// Then a receiver's load: a two-layer stream (1280x720 over 640x360) into a
// decoder plug-in, the packets given at 30 pictures a second as a camera
// sends them and decoded on the instance's pool, as the media session hands
// it no pool of its own.
// Its processor time per second of video (every thread of the process)
// beside libopenh264's decoding the same stream to the top layer at the same
// pace, fed whole access units; and, as the plug-in also takes the stream
// apart from its RTP payloads, beside libopenh264 behind a plain RFC 6190
// depacketisation of the same payloads.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "InterleavedPasses.h"
#include "RatioReporter.h"
#include "ZelCodecPlugIn.h"
#include "ZelH264Rtp.h"
#include "ZelH264BitWriter.h"
#include "ZelH264Sei.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct RtpPacket {
  ZelUint32 tsOffset;  // from the sequence's first timestamp
  bool marker;
  Bytes payload;
};

std::vector<Bytes> SplitAnnexB(const Bytes &s) {
  std::vector<Bytes> units;
  size_t i = 0, n = s.size();
  auto sc = [&](size_t a) { return a + 2 < n && s[a] == 0 && s[a + 1] == 0 && s[a + 2] == 1; };
  while (i < n && !sc(i)) i++;
  while (i < n) {
    size_t b = i + 3, e = b;
    while (e < n && !sc(e)) e++;
    size_t stop = e;
    while (stop > b && s[stop - 1] == 0 && e < n) stop--;
    units.emplace_back(s.begin() + (long)b, s.begin() + (long)stop);
    i = e;
  }
  return units;
}

bool Vcl(const Bytes &u) {
  unsigned t = u[0] & 0x1F;
  return t >= 1 && t <= 5;
}

// RFC 6184 payloads: parameter sets and SEI together in a STAP-A before
// their picture, slices alone or as FU-A fragments.
std::vector<RtpPacket> Packetise(const std::vector<Bytes> &units) {
  const size_t mtu = 1200;
  std::vector<RtpPacket> out;
  std::vector<Bytes> small;
  ZelUint32 ts = 0;
  bool seenVcl = false;
  for (const Bytes &u : units) {
    if (u.empty()) continue;
    if (!Vcl(u)) {
      if (seenVcl) { ts += 3000; seenVcl = false; }
      small.push_back(u);
      continue;
    }
    if (seenVcl && (u[1] & 0x80)) ts += 3000;
    seenVcl = true;
    if (!small.empty()) {
      Bytes stap = {(unsigned char)(0x18 | (small[0][0] & 0x60))};
      for (const Bytes &s : small) {
        stap.push_back((unsigned char)(s.size() >> 8));
        stap.push_back((unsigned char)s.size());
        stap.insert(stap.end(), s.begin(), s.end());
      }
      out.push_back({ts, false, stap});
      small.clear();
    }
    if (u.size() <= mtu) {
      out.push_back({ts, false, u});
      continue;
    }
    for (size_t at = 1; at < u.size();) {
      size_t end = std::min(u.size(), at + mtu - 2);
      Bytes f = {(unsigned char)((u[0] & 0xE0) | 28),
                 (unsigned char)((at == 1 ? 0x80 : 0) | (end == u.size() ? 0x40 : 0) | (u[0] & 0x1F))};
      f.insert(f.end(), u.begin() + (long)at, u.begin() + (long)end);
      out.push_back({ts, false, f});
      at = end;
    }
  }
  // The marker closes each access unit (RFC 6184 5.1).
  for (size_t i = 0; i < out.size(); i++)
    out[i].marker = i + 1 == out.size() || out[i + 1].tsOffset != out[i].tsOffset;
  return out;
}

const std::vector<RtpPacket> &Sequence() {
  static std::vector<RtpPacket> packets = [] {
    char dir[] = "/tmp/svcbenchXXXXXX";
    std::string path = std::string(mkdtemp(dir)) + "/clip.264";
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 "
                          "-frames:v 60 -pix_fmt yuv420p -c:v libx264 -x264-params bframes=0:keyint=30 -f h264 '" +
                          path + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(path, std::ios::binary);
    Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return Packetise(SplitAnnexB(stream));
  }();
  return packets;
}

std::atomic<long> g_decoded{0};

ZelUint32 NullDecode(ZelH264Decoder *, const ZelUint8 *, ZelUint32, ZelBool, ZelUint32, ZelUint32 *layers) {
  g_decoded++;
  *layers = 0;
  return 0;
}

// The decoder plug-in module started, with the source and format a
// decoder instance is made for, and the payloads of one RTP packet
// sequence as the engine hands them: a media payload per packet.
struct PlugInFixture {
  ZelSource source;
  ZelMedia media;
  std::vector<ZelMediaPayload> payloads;

  PlugInFixture(const char *name, ZelUint32 sourceId, const std::vector<const Bytes *> &packets)
      : payloads(packets.size()) {
    ZelH264SvcPlugInInitialize();
    ZelSourceConstruct(&source, 0, sourceId, ZelAllocatorGetDefault());
    ZelMediaConstruct(&media, 96, name, ZelAllocatorGetDefault());
    media.clockRate = 90000;
    for (size_t i = 0; i < packets.size(); i++) {
      ZelMediaPayloadConstruct(&payloads[i], ZelAllocatorGetDefault());
      ZelDataBuffer data;
      ZelDataBufferConstructWithBytes(&data, packets[i]->data(), (ZelUint32)packets[i]->size(),
                                      ZelAllocatorGetDefault());
      ZelMediaPayloadDescription d;
      ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &data);
      ZelMediaPayloadInsert(&payloads[i], ZEL_MEDIA_PAYLOAD_PKT, &d);
      ZelMediaPayloadDescriptionDestruct(&d);
      ZelDataBufferDestruct(&data);
    }
  }
  ~PlugInFixture() {
    for (ZelMediaPayload &p : payloads) ZelMediaPayloadDestruct(&p);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelH264SvcPlugInUninitialize();
  }
  ZelCodecInstanceHead *Create() {
    return ZelH264SvcDecoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
  }
};

// The plug-in's side of the per-packet comparison: one decoder instance
// whose decode call does nothing, each pass the whole sequence given and
// waited for.
struct PlugInSide {
  const std::vector<RtpPacket> &packets;
  std::vector<const Bytes *> bytes;
  PlugInFixture fixture;
  ZelCodecInstanceHead *head;
  ZelSvcDecoder *decoder;
  ZelUint16 seq = 0;
  ZelUint32 base = 0;

  static std::vector<const Bytes *> Payloads(const std::vector<RtpPacket> &packets) {
    std::vector<const Bytes *> out;
    for (const RtpPacket &p : packets) out.push_back(&p.payload);
    return out;
  }
  explicit PlugInSide(const std::vector<RtpPacket> &p)
      : packets(p), fixture("H264", 1, Payloads(p)), head(fixture.Create()),
        decoder(&((ZelH264SvcDecoderPlugIn *)head)->decoder) {
    ZelSvcDecoderSetDecodeFunction(decoder, NullDecode);
  }
  ~PlugInSide() { ZelH264SvcDecoderPlugInGetOps()->destroy(head); }
  bool Pass() {
    for (size_t i = 0; i < packets.size(); i++) {
      ZelRtpHeader header{};
      header.sequenceNumber = seq++;
      header.timestamp = base + packets[i].tsOffset;
      ZelH264SvcDecoderPlugInGetOps()->decode(head, &header, &fixture.payloads[i]);
    }
    ZelSvcDecoderWaitIdle(decoder);
    base += packets.back().tsOffset + 3000;
    return true;
  }
};

// The peer's side: appsrc ! rtph264depay ! appsink, each pass the whole
// sequence pushed and every access unit pulled.
struct GstSide {
  const std::vector<RtpPacket> &packets;
  GstElement *pipeline = nullptr;
  GstAppSrc *src = nullptr;
  GstAppSink *sink = nullptr;
  size_t units = 0;
  ZelUint16 seq = 0;
  ZelUint32 base = 0;
  GstClockTime pts = 0;

  explicit GstSide(const std::vector<RtpPacket> &p) : packets(p) {
    gst_init(nullptr, nullptr);
    pipeline = gst_parse_launch(
        "appsrc name=src format=time is-live=false "
        "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 "
        "! rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=sink sync=false",
        nullptr);
    if (pipeline == nullptr) return;
    src = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
    sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (const RtpPacket &packet : packets) units += packet.marker ? 1 : 0;
  }
  ~GstSide() {
    if (pipeline == nullptr) return;
    gst_app_src_end_of_stream(src);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
  }
  bool Ready() const { return pipeline != nullptr; }
  bool Pass() {
    for (size_t i = 0; i < packets.size(); i++) {
      const RtpPacket &p = packets[i];
      GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 12 + p.payload.size(), nullptr);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_WRITE);
      ZelUint32 ts = base + p.tsOffset;
      unsigned char header[12] = {0x80, (unsigned char)((p.marker ? 0x80 : 0) | 96), (unsigned char)(seq >> 8),
                                  (unsigned char)seq, (unsigned char)(ts >> 24), (unsigned char)(ts >> 16),
                                  (unsigned char)(ts >> 8), (unsigned char)ts, 0x12, 0x34, 0x56, 0x78};
      std::copy(header, header + 12, map.data);
      std::copy(p.payload.begin(), p.payload.end(), map.data + 12);
      gst_buffer_unmap(buffer, &map);
      GST_BUFFER_PTS(buffer) = pts + p.tsOffset * (GST_SECOND / 90000);
      seq++;
      gst_app_src_push_buffer(src, buffer);
    }
    for (size_t k = 0; k < units; k++) {
      GstSample *sample = gst_app_sink_pull_sample(sink);
      if (sample == nullptr) return false;
      gst_sample_unref(sample);
    }
    base += packets.back().tsOffset + 3000;
    pts += (GstClockTime)(packets.back().tsOffset + 3000) * (GST_SECOND / 90000);
    return true;
  }
};

// The per-packet medians BM_PerPacket found, for the ratio lines.
struct PerPacketMedians {
  double oursWall = 0, peerWall = 0, oursCpu = 0, peerCpu = 0;
} g_perPacket;

// The two receive paths side by side in one process and the same minutes:
// both built and run once through the sequence before anything is timed
// (their threads started, their pools and caches filled), then passes of
// the whole sequence alternating one side and the other, in the order
// ABBA so that neither always follows the other. Each pass is timed alone,
// on the wall clock (up to the last unit handed on) and on the process's
// processor clock (every thread); a side's figure is the median of its
// passes, which leaves out the passes a scheduler's delay or another
// process's burst happened to hit. The time per pass is the time for the
// same packets on both sides, so the ratio of the medians is the
// per-packet ratio.
void BM_PerPacket(benchmark::State &state) {
  const std::vector<RtpPacket> &packets = Sequence();
  PlugInSide ours(packets);
  GstSide peer(packets);
  if (!peer.Ready()) {
    state.SkipWithError("no rtph264depay");
    return;
  }
  const int rounds = (int)state.range(0);
  auto pass = [&](size_t side) { return side == 0 ? ours.Pass() : peer.Pass(); };  // ours, peer, peer, ours, ...
  std::vector<PassTimes> times;
  g_decoded = 0;
  bool warm = WarmUpSides(2, pass);
  const long decodedBefore = g_decoded.exchange(0);
  for (auto _ : state) warm = warm && TimeInterleavedPasses(2, rounds, pass, &times);
  if (!warm) {
    state.SkipWithError("rtph264depay stopped");
    return;
  }
  const double n = (double)packets.size() * 1e-6;  // microseconds per packet
  g_perPacket = {Median(times[0].wall) / n, Median(times[1].wall) / n, Median(times[0].cpu) / n,
                 Median(times[1].cpu) / n};
  state.counters["ours_us"] = g_perPacket.oursWall;
  state.counters["peer_us"] = g_perPacket.peerWall;
  state.counters["ours_cpu_us"] = g_perPacket.oursCpu;
  state.counters["peer_cpu_us"] = g_perPacket.peerCpu;
  // NAL units that reached the decoder call a pass: every unit of the
  // sequence, or the receive path dropped something.
  state.counters["units"] = (double)decodedBefore;
  state.counters["units_timed"] =
      times[0].wall.empty() ? 0 : (double)g_decoded.exchange(0) / (double)times[0].wall.size();
  state.counters["packets"] = (double)packets.size();
}

// ---- A receiver's load: two-layer 720p at 30 pictures a second ----

constexpr int kVideoPictures = 60;
constexpr int kVideoRate = 30;

struct SentPayload {
  ZelUint32 timestamp;
  Bytes payload;
};

struct LayeredStream {
  std::vector<SentPayload> payloads;
  std::vector<size_t> pictureEnds;  // payloads sent when each picture was done
  std::vector<Bytes> accessUnits;   // Annex B, one a picture
  int topWidth = 0, topHeight = 0, layers = 0;
};

// A textured I420 picture that moves with n.
std::vector<unsigned char> MovingPicture(int w, int h, int n) {
  std::vector<unsigned char> yuv((size_t)w * h * 3 / 2);
  ZelUint32 seed = 777;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      seed = seed * 1103515245u + 12345u;
      yuv[(size_t)y * w + x] = (unsigned char)(((x + 3 * n) * 2 + y * 3) % 190 + ((seed >> 16) & 15));
    }
  unsigned char *u = yuv.data() + (size_t)w * h, *v = u + (size_t)w * h / 4;
  for (int y = 0; y < h / 2; y++)
    for (int x = 0; x < w / 2; x++) {
      u[(size_t)y * w / 2 + x] = (unsigned char)(90 + (x + n) % 50);
      v[(size_t)y * w / 2 + x] = (unsigned char)(150 - (y + x) % 30);
    }
  return yuv;
}

// The NAL units of RTP payloads in Annex B (RFC 6184 and 6190): STAP-A
// taken apart, FU-A put together, the PACSI left out as a decoder has no use
// for it.
void Depacketise(const Bytes &p, Bytes *fragment, Bytes *out) {
  static const unsigned char kStart[] = {0, 0, 0, 1};
  auto emit = [&](const unsigned char *nal, size_t n) {
    if (n == 0 || (nal[0] & 0x1F) == 30) return;
    out->insert(out->end(), kStart, kStart + 4);
    out->insert(out->end(), nal, nal + n);
  };
  if (p.empty()) return;
  const unsigned type = p[0] & 0x1F;
  if (type == 24) {
    for (size_t at = 1; at + 2 <= p.size();) {
      const size_t n = (size_t)p[at] << 8 | p[at + 1];
      at += 2;
      if (at + n > p.size()) return;
      emit(p.data() + at, n);
      at += n;
    }
  } else if (type == 28) {
    if (p.size() < 2) return;
    if (p[1] & 0x80) fragment->assign(1, (unsigned char)((p[0] & 0xE0) | (p[1] & 0x1F)));
    if (fragment->empty()) return;
    fragment->insert(fragment->end(), p.begin() + 2, p.end());
    if (p[1] & 0x40) {
      emit(fragment->data(), fragment->size());
      fragment->clear();
    }
  } else {
    emit(p.data(), p.size());
  }
}

// libopenh264's encoder codes the two layers (1280x720 over 640x360, every
// slice at most 1100 bytes, as a sender fits slices to its packets); the
// payloads are those of this system's own sender: each slice a STAP-A of a
// PACSI (RFC 6190 4.9) and the slice, a base slice with its prefix unit,
// the parameter sets and SEI messages in front of each picture's first.
Bytes Pacsi(const unsigned char *svcHeader, bool first, bool last, unsigned tl0PicIdx, unsigned idrPicId) {
  Bytes p = {(unsigned char)((svcHeader[0] & 0x60) | 30), svcHeader[1], svcHeader[2], svcHeader[3]};
  p.push_back((unsigned char)(0x40 | (first ? 0x02 : 0) | (last ? 0x01 : 0)));  // Y, S, E
  p.push_back((unsigned char)tl0PicIdx);
  p.push_back((unsigned char)(idrPicId >> 8));
  p.push_back((unsigned char)idrPicId);
  return p;
}

// Exp-Golomb numbers from a parameter set's first bytes (no emulation
// prevention comes so early).
struct UeReader {
  const Bytes &nal;
  size_t bit;
  unsigned Bit() {
    const size_t at = bit++;
    return at / 8 < nal.size() ? (nal[at / 8] >> (7 - at % 8)) & 1u : 1u;
  }
  unsigned Ue() {
    int zeros = 0;
    while (!Bit()) zeros++;
    unsigned v = 0;
    for (int i = 0; i < zeros; i++) v = v << 1 | Bit();
    return (1u << zeros) - 1 + v;
  }
};

// The scalability message (SEI payload 24) a sender puts before each IDR
// picture, announcing the two layers.
Bytes ScalabilitySei(const std::vector<Bytes> &units, int width, int height) {
  ZelH264ScalabilityLayerSource layers[2] = {};
  for (const Bytes &u : units) {
    const unsigned type = u[0] & 0x1F;
    if (type == 7 || type == 15) layers[type == 15].spsId = (ZelUint8)UeReader{u, 32}.Ue();
  }
  // Each layer's first PPS: the first that names its parameter set.
  bool found[2] = {false, false};
  for (const Bytes &u : units) {
    if ((u[0] & 0x1F) != 8) continue;
    UeReader r{u, 8};
    const unsigned pps = r.Ue(), sps = r.Ue();
    for (int l = 0; l < 2; l++)
      if (!found[l] && sps == layers[l].spsId) {
        layers[l].ppsId = (ZelUint8)pps;
        found[l] = true;
        break;
      }
  }
  for (int l = 0; l < 2; l++) {
    layers[l].dependencyId = (ZelUint8)l;
    layers[l].widthInMbs = (ZelUint16)((width >> (1 - l)) / 16);
    layers[l].heightInMbs = (ZelUint16)((height >> (1 - l)) / 16);
  }
  ZelH264ScalabilityInfo info;
  if (!ZelH264ScalabilityInfoConstruct(&info, ZEL_H264_MAX_SCALABILITY_LAYERS, ZelAllocatorGetDefault()) ||
      !ZelH264ScalabilityInfoFill(&info, layers, 2, kVideoRate))
    std::abort();
  Bytes rbsp(4096);
  ZelH264BitReader w;
  ZelH264BitReaderConstruct(&w, rbsp.data(), (ZelUint32)rbsp.size());
  ZelH264BitWriterPutBits(&w, 24, 8);
  if (ZelH264ScalabilityInfoWrite(&w, &info) == 0) std::abort();
  ZelH264BitWriterTrailingBits(&w);
  rbsp.resize(ZelH264BitWriterBytes(&w));
  ZelH264ScalabilityInfoClear(&info);
  Bytes nal = {0x06};
  int zeros = 0;
  for (unsigned char b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

Bytes StapA(const std::vector<const Bytes *> &units) {
  unsigned char nri = 0;
  for (const Bytes *u : units) nri = std::max(nri, (unsigned char)((*u)[0] & 0x60));
  Bytes out = {(unsigned char)(nri | 24)};
  for (const Bytes *u : units) {
    out.push_back((unsigned char)(u->size() >> 8));
    out.push_back((unsigned char)u->size());
    out.insert(out.end(), u->begin(), u->end());
  }
  return out;
}

const LayeredStream &TwoLayerStream() {
  static LayeredStream stream = [] {
    LayeredStream s;
    ISVCEncoder *encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) std::abort();
    // Its notes on slices that outgrow the size asked for are no news here.
    int traceLevel = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    const int w = 1280, h = 720;
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = w;
    p.iPicHeight = h;
    p.fMaxFrameRate = kVideoRate;
    p.iRCMode = RC_OFF_MODE;
    p.iTargetBitrate = 2500000;
    p.iSpatialLayerNum = 2;
    p.iTemporalLayerNum = 1;
    p.bSimulcastAVC = false;
    p.bPrefixNalAddingCtrl = true;
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    p.uiIntraPeriod = 0;
    for (int i = 0; i < 2; i++) {
      SSpatialLayerConfig &l = p.sSpatialLayers[i];
      l.iVideoWidth = w >> (1 - i);
      l.iVideoHeight = h >> (1 - i);
      l.fFrameRate = kVideoRate;
      l.iSpatialBitrate = i == 0 ? 600000 : 1900000;
      l.iMaxSpatialBitrate = 4000000;
      l.iDLayerQp = 30;
      l.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
      l.sSliceArgument.uiSliceSizeConstraint = 1100;
    }
    p.uiMaxNalSize = 1100;
    if (encoder->InitializeExt(&p) != 0) std::abort();
    s.layers = 2;
    s.topWidth = w;
    s.topHeight = h;
    unsigned tl0 = 0, idrs = 0;
    for (int f = 0; f < kVideoPictures; f++) {
      std::vector<unsigned char> yuv = MovingPicture(w, h, f);
      SSourcePicture picture{};
      picture.iColorFormat = videoFormatI420;
      picture.iPicWidth = w;
      picture.iPicHeight = h;
      picture.iStride[0] = w;
      picture.iStride[1] = picture.iStride[2] = w / 2;
      picture.pData[0] = yuv.data();
      picture.pData[1] = yuv.data() + (size_t)w * h;
      picture.pData[2] = picture.pData[1] + (size_t)w * h / 4;
      picture.uiTimeStamp = (long long)f * 1000 / kVideoRate;
      SFrameBSInfo info{};
      if (encoder->EncodeFrame(&picture, &info) != 0) std::abort();
      std::vector<Bytes> units;
      for (int layer = 0; layer < info.iLayerNum; layer++) {
        const SLayerBSInfo &l = info.sLayerInfo[layer];
        const unsigned char *at = l.pBsBuf;
        for (int n = 0; n < l.iNalCount; n++) {
          // Each unit behind its four-byte start code.
          units.emplace_back(at + 4, at + l.pNalLengthInByte[n]);
          at += l.pNalLengthInByte[n];
        }
      }
      if (units.empty()) continue;
      const bool idr = std::any_of(units.begin(), units.end(), [](const Bytes &u) { return (u[0] & 0x1F) == 5; });
      if (idr) {
        idrs++;
        auto firstCoded = std::find_if(units.begin(), units.end(), [](const Bytes &u) {
          const unsigned t = u[0] & 0x1F;
          return t == 14 || t == 1 || t == 5 || t == 20;
        });
        const Bytes sei = ScalabilitySei(units, w, h);
        units.insert(firstCoded, sei);
      }
      const ZelUint32 ts = (ZelUint32)f * (90000 / kVideoRate);
      Bytes au;
      std::vector<const Bytes *> lead;
      for (size_t i = 0; i < units.size(); i++) {
        static const unsigned char kStart[] = {0, 0, 0, 1};
        au.insert(au.end(), kStart, kStart + 4);
        au.insert(au.end(), units[i].begin(), units[i].end());
        const unsigned type = units[i][0] & 0x1F;
        if (type != 1 && type != 5 && type != 20) {
          // Parameter sets, SEI and prefix units go with the slice after them.
          lead.push_back(&units[i]);
          continue;
        }
        // The layer's first and last slices, from the units around it.
        auto layerOf = [&](size_t k) -> int {
          const unsigned t = units[k][0] & 0x1F;
          return t == 20 ? (units[k][2] >> 4) & 7 : (t == 1 || t == 5) ? 0 : -1;
        };
        int before = -1, after = -1;
        for (size_t k = i; k-- > 0;)
          if ((before = layerOf(k)) >= 0) break;
        for (size_t k = i + 1; k < units.size(); k++)
          if ((after = layerOf(k)) >= 0) break;
        const int mine = layerOf(i);
        const Bytes *prefix = type == 20 ? &units[i] : (i > 0 && (units[i - 1][0] & 0x1F) == 14 ? &units[i - 1] : nullptr);
        if (prefix == nullptr) std::abort();
        Bytes pacsi = Pacsi(prefix->data(), before != mine, after != mine, tl0 & 0xFF, idrs);
        std::vector<const Bytes *> parts = {&pacsi};
        parts.insert(parts.end(), lead.begin(), lead.end());
        parts.push_back(&units[i]);
        s.payloads.push_back({ts, StapA(parts)});
        lead.clear();
      }
      tl0++;
      s.pictureEnds.push_back(s.payloads.size());
      s.accessUnits.push_back(std::move(au));
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return s;
  }();
  return stream;
}

// Runs picture(k) for every picture at the camera's pace and answers the
// processor time the process took per second of video, with finish() (the
// wait for the last picture) inside the measurement.
//
// A camera held up goes on at its pace from where it is: the pictures it
// missed are not sent at once. A burst of them is no camera's load, and it
// runs the stream's clock at several times 90 kHz against the time its
// pictures are shown (the plug-in, its clock check on, showed 59 of 60
// pictures when the process was stopped for 100 ms, 57 or 58 for 150 ms).
template <typename Picture, typename Finish>
double PacedCpuPerSecond(size_t pictures, Picture picture, Finish finish) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kInterval = std::chrono::microseconds(1000000 / kVideoRate);
  auto start = Clock::now();
  const double cpu = ProcessCpuSeconds();
  for (size_t k = 0; k < pictures; k++) {
    const Clock::time_point due = start + std::chrono::microseconds((long long)k * 1000000 / kVideoRate);
    std::this_thread::sleep_until(due);
    // A late wake-up of a few milliseconds keeps the schedule; a stall
    // moves it.
    const Clock::duration late = Clock::now() - due;
    if (late > kInterval / 2) start += late;
    picture(k);
  }
  finish();
  return (ProcessCpuSeconds() - cpu) / ((double)pictures / kVideoRate);
}

// The engine's side of the decoding instance: it counts the pictures and
// hands no pool, as the media session does.
struct CountingReceiver {
  // Top-layer pictures, the lower-layer pictures the decoder gives before
  // the top one of a frame, and the decoded pictures the plug-in's display
  // rules held back (too old, a clock measured too fast, ...).
  std::atomic<int> pictures{0}, lowerPictures{0}, notShown{0}, intraRequests{0};
  int topWidth;
  ZelCodecOwnerOps ops{};
  explicit CountingReceiver(int width) : topWidth(width) {
    ops.deliverFrame = [](ZelCodecInstanceHead *h, const ZelMediaSample *sample) {
      const ZelVideoFrame *vf = (const ZelVideoFrame *)sample;
      const ZelYuv420Image *image = (const ZelYuv420Image *)ZelVideoFrameGetImage(vf);
      if ((int)ZelYuv420ImageGetWidth(image) == Self(h)->topWidth)
        Self(h)->pictures++;
      else
        Self(h)->lowerPictures++;
    };
    ops.frameSkipped = [](ZelCodecInstanceHead *h, ZelBool) { Self(h)->notShown++; };
    ops.addBytes = [](ZelCodecInstanceHead *, ZelUint32, ZelUint32) {};
    ops.getThreadPool = [](ZelCodecInstanceHead *) -> void * { return nullptr; };
    ops.requestIntra = [](ZelCodecInstanceHead *h) { Self(h)->intraRequests++; };
    ops.clearIntraRequest = [](ZelCodecInstanceHead *) {};
    ops.packetNeeded = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_TRUE; };
    ops.packetNotNeeded = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_TRUE; };
    ops.isPacketRequested = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_FALSE; };
    ops.getPresentationTime = [](ZelCodecInstanceHead *, ZelUint32) -> ZelTime { return ZEL_TIME_INFINITE; };
    ops.getElapsedTime = [](ZelCodecInstanceHead *, ZelUint32 ts) -> ZelTime {
      return (ZelTime)ts * 1000000000 / 90000;
    };
    ops.addLostPackets = [](ZelCodecInstanceHead *, ZelUint32) {};
    ops.addConcealedFrames = [](ZelCodecInstanceHead *, ZelUint32) {};
    ops.getDecoderPlugIn = [](ZelCodecInstanceHead *, ZelUint32, ZelMedia *, ZelUint32 *,
                              const ZelDecoderPlugInOps **) -> ZelBool { return ZEL_FALSE; };
  }
  static CountingReceiver *Self(ZelCodecInstanceHead *h) { return static_cast<CountingReceiver *>(h->owner); }
};

void BM_PlugInTwoLayers720p(benchmark::State &state) {
  const LayeredStream &s = TwoLayerStream();
  std::vector<const Bytes *> bytes;
  for (const SentPayload &p : s.payloads) bytes.push_back(&p.payload);
  PlugInFixture f("H264-SVC", 9, bytes);
  // The stream's clock runs at exactly 90 kHz, so here the check for a
  // sender whose clock runs fast can only misfire. It measures against the
  // time each picture is shown: when one is decoded late (the first of a new
  // instance takes longest, the more so on a loaded machine), those queued
  // behind it are shown in quick succession, and with the check on the
  // plug-in now and then held back the fourth picture of a stream. The
  // rates are still measured, as in a call.
  const ZelBool clockRateCheck = ZelH264SvcDecoderPlugInGetClockRateCheck();
  ZelH264SvcDecoderPlugInSetClockRateCheck(ZEL_FALSE);
  ZelUint16 seq = 100;
  ZelUint32 base = 0;
  int lowerPictures = 0;
  for (auto _ : state) {
    CountingReceiver receiver(s.topWidth);
    ZelCodecInstanceHead *head = f.Create();
    if (head == nullptr) {
      state.SkipWithError("no decoder");
      break;
    }
    head->owner = &receiver;
    head->ownerOps = &receiver.ops;
    ZelSvcDecoder *decoder = &((ZelH264SvcDecoderPlugIn *)head)->decoder;
    const double perSecond = PacedCpuPerSecond(
        s.pictureEnds.size(),
        [&](size_t k) {
          for (size_t i = k == 0 ? 0 : s.pictureEnds[k - 1]; i < s.pictureEnds[k]; i++) {
            ZelRtpHeader header{};
            header.sequenceNumber = seq++;
            header.timestamp = base + s.payloads[i].timestamp;
            ZelH264SvcDecoderPlugInGetOps()->decode(head, &header, &f.payloads[i]);
          }
        },
        [&] { ZelSvcDecoderWaitIdle(decoder); });
    ZelH264SvcDecoderPlugInGetOps()->destroy(head);
    base += s.payloads.back().timestamp + 90000 / kVideoRate;
    // A receiver that shows fewer pictures did less work.
    if (receiver.pictures.load() != (int)s.pictureEnds.size() || receiver.intraRequests.load() != 0) {
      state.SkipWithError(("the plug-in showed " + std::to_string(receiver.pictures.load()) + " of " +
                           std::to_string(s.pictureEnds.size()) + " top-layer pictures (" +
                           std::to_string(receiver.notShown.load()) + " held back by its display rules), " +
                           std::to_string(receiver.intraRequests.load()) + " intra requests")
                              .c_str());
      break;
    }
    lowerPictures = receiver.lowerPictures.load();
    state.SetIterationTime(perSecond);
  }
  ZelH264SvcDecoderPlugInSetClockRateCheck(clockRateCheck);
  state.counters["lower"] = lowerPictures;
  state.counters["layers"] = s.layers;
  state.counters["width"] = s.topWidth;
  state.counters["height"] = s.topHeight;
}

// libopenh264 decoding to the top layer, a whole access unit per call, with
// the payloads taken apart in the loop when depacketise is set.
void Openh264TwoLayers(benchmark::State &state, bool depacketise) {
  const LayeredStream &s = TwoLayerStream();
  for (auto _ : state) {
    ISVCDecoder *decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
      state.SkipWithError("no libopenh264");
      break;
    }
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    param.uiTargetDqLayer = 0xFF;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    decoder->Initialize(&param);
    int pictures = 0;
    ZelUint32 sum = 0;
    Bytes fragment, au;
    auto decode = [&](const Bytes &unit) {
      unsigned char *planes[3] = {nullptr, nullptr, nullptr};
      SBufferInfo info{};
      if (decoder->DecodeFrameNoDelay(unit.data(), (int)unit.size(), planes, &info) == 0 &&
          info.iBufferStatus == 1) {
        pictures++;
        sum += planes[0][0];
        if (info.UsrData.sSystemBuffer.iWidth != s.topWidth) pictures = -1000;
      }
    };
    const double perSecond = PacedCpuPerSecond(
        s.accessUnits.size(),
        [&](size_t k) {
          if (!depacketise) return decode(s.accessUnits[k]);
          au.clear();
          for (size_t i = k == 0 ? 0 : s.pictureEnds[k - 1]; i < s.pictureEnds[k]; i++)
            Depacketise(s.payloads[i].payload, &fragment, &au);
          decode(au);
        },
        [] {});
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    benchmark::DoNotOptimize(sum);
    if (pictures != (int)s.accessUnits.size()) {
      state.SkipWithError("libopenh264 dropped pictures or showed a lower layer");
      break;
    }
    state.SetIterationTime(perSecond);
  }
}

void BM_Openh264TwoLayers720p(benchmark::State &state) { Openh264TwoLayers(state, false); }
void BM_Openh264DepacketisedTwoLayers720p(benchmark::State &state) { Openh264TwoLayers(state, true); }

// 400 rounds: about 0.4 s of each side.
BENCHMARK(BM_PerPacket)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each iteration is two seconds of video at its own pace; the time given is
// processor seconds per second of video.
BENCHMARK(BM_PlugInTwoLayers720p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Openh264TwoLayers720p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Openh264DepacketisedTwoLayers720p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians of the interleaved passes, per packet.
  const PerPacketMedians &m = g_perPacket;
  if (m.peerWall > 0) {
    std::printf("per packet, wall clock       plug-in %.3f us, rtph264depay %.3f us\n", m.oursWall, m.peerWall);
    std::printf("per packet, processor time   plug-in %.3f us, rtph264depay %.3f us\n", m.oursCpu, m.peerCpu);
    RatioReporter::PrintRatioLine("svc_depacketiser per packet", m.oursWall, m.peerWall);
    RatioReporter::PrintRatioLine("svc_depacketiser per packet, processor", m.oursCpu, m.peerCpu);
  }
  // Processor milliseconds per second of two-layer 720p video received at
  // 30 pictures a second.
  for (const char *name : {"BM_PlugInTwoLayers720p", "BM_Openh264TwoLayers720p", "BM_Openh264DepacketisedTwoLayers720p"}) {
    auto t = reporter.Times().find(name);
    if (t != reporter.Times().end()) std::printf("processor time per second %-36s %.1f ms\n", name, t->second);
  }
  reporter.PrintRatio("BM_PlugInTwoLayers720p", "BM_Openh264TwoLayers720p", "plug-in 720p two layers vs libopenh264");
  reporter.PrintRatio("BM_PlugInTwoLayers720p", "BM_Openh264DepacketisedTwoLayers720p",
                      "plug-in 720p two layers vs depacketised");
  benchmark::Shutdown();
  return 0;
}
