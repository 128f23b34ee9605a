// One RTP packet sequence (libx264 at 640x360, RFC 6184 single NAL units,
// STAP-A and FU-A at an MTU of 1200) through the SVC decoder plug-in's
// receive path up to the decoder call, with a decoder that does nothing, and
// through GStreamer's rtph264depay (appsrc ! rtph264depay ! appsink) in the
// same run. Both sides hand each packet to another thread: the plug-in to
// its worker, appsrc to its streaming thread. Prints the per-packet ratio.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "ZelCodecPlugIn.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"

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

void BM_PlugIn(benchmark::State &state) {
  const std::vector<RtpPacket> &packets = Sequence();
  ZelH264SvcPlugInInitialize();
  ZelSource source;
  ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
  ZelMedia media;
  ZelMediaConstruct(&media, 96, "H264", ZelAllocatorGetDefault());
  media.clockRate = 90000;
  ZelCodecInstanceHead *head =
      ZelH264SvcDecoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
  ZelSvcDecoder *decoder = &((ZelH264SvcDecoderPlugIn *)head)->decoder;
  ZelSvcDecoderSetDecodeFunction(decoder, NullDecode);
  // The payloads as the engine hands them: a media payload per packet.
  std::vector<ZelMediaPayload> payloads(packets.size());
  for (size_t i = 0; i < packets.size(); i++) {
    ZelMediaPayloadConstruct(&payloads[i], ZelAllocatorGetDefault());
    ZelDataBuffer data;
    ZelDataBufferConstructWithBytes(&data, packets[i].payload.data(), (ZelUint32)packets[i].payload.size(),
                                    ZelAllocatorGetDefault());
    ZelMediaPayloadDescription d;
    ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &data);
    ZelMediaPayloadInsert(&payloads[i], ZEL_MEDIA_PAYLOAD_PKT, &d);
    ZelMediaPayloadDescriptionDestruct(&d);
    ZelDataBufferDestruct(&data);
  }
  ZelUint16 seq = 0;
  ZelUint32 base = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < packets.size(); i++) {
      ZelRtpHeader header{};
      header.sequenceNumber = seq++;
      header.timestamp = base + packets[i].tsOffset;
      ZelH264SvcDecoderPlugInGetOps()->decode(head, &header, &payloads[i]);
    }
    ZelSvcDecoderWaitIdle(decoder);
    base += packets.back().tsOffset + 3000;
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)packets.size());
  // NAL units that reached the decoder call per iteration: every unit of
  // the sequence, or the receive path dropped something.
  state.counters["units"] = state.iterations() ? (double)g_decoded.exchange(0) / (double)state.iterations() : 0;
  for (ZelMediaPayload &p : payloads) ZelMediaPayloadDestruct(&p);
  ZelH264SvcDecoderPlugInGetOps()->destroy(head);
  ZelMediaDestruct(&media);
  ZelSourceDestruct(&source);
  ZelH264SvcPlugInUninitialize();
}

void BM_Rtph264depay(benchmark::State &state) {
  const std::vector<RtpPacket> &packets = Sequence();
  gst_init(nullptr, nullptr);
  GstElement *pipeline = gst_parse_launch(
      "appsrc name=src format=time is-live=false "
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 "
      "! rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=sink sync=false",
      nullptr);
  if (pipeline == nullptr) {
    state.SkipWithError("no rtph264depay");
    return;
  }
  GstAppSrc *src = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
  GstAppSink *sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  size_t units = 0;
  for (size_t i = 0; i < packets.size(); i++) units += packets[i].marker ? 1 : 0;
  ZelUint16 seq = 0;
  ZelUint32 base = 0;
  GstClockTime pts = 0;
  for (auto _ : state) {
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
      if (sample == nullptr) {
        state.SkipWithError("rtph264depay stopped");
        break;
      }
      gst_sample_unref(sample);
    }
    base += packets.back().tsOffset + 3000;
    pts += (GstClockTime)(packets.back().tsOffset + 3000) * (GST_SECOND / 90000);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)packets.size());
  gst_app_src_end_of_stream(src);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

BENCHMARK(BM_PlugIn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rtph264depay)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both runs carry the same packets per iteration, so the ratio of the
  // iteration times is the per-packet ratio.
  reporter.PrintRatio("BM_PlugIn/real_time", "BM_Rtph264depay/real_time", "svc_depacketiser per packet");
  benchmark::Shutdown();
  return 0;
}
