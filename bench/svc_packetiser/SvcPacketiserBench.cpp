// The SVC encoder plug-in's packetiser against GStreamer's rtph264pay: the
// same NAL units (four 1280x720 pictures the plug-in's encoder made, an IDR
// picture first) cut into payloads of at most 1200 bytes by each, in the
// same run. Prints the plug-in's time per payload as a ratio of
// rtph264pay's.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "RatioReporter.h"
#include "ZelCodecPlugIn.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One NAL unit without a start code: BM_PlugIn hands it over as it is, while BM_Rtph264pay puts a
// start code before it.
struct Unit {
  Bytes nal;
  bool last;  // the picture's last slice
};

std::vector<Bytes> g_payloads;
size_t g_sent = 0;
// Each benchmark sets its own figure; one left at 0 means that benchmark did not run, and main
// then prints no ratio.
double g_ourPerPass = 0, g_peerPerPass = 0;  // payloads

// Copies the payload so the fixture can take it apart after sendFrame has returned.
ZelUint32 Keep(ZelCodecInstanceHead *, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *, void *,
               ZelBool) {
  const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
  g_payloads.emplace_back(d->data.data, d->data.data + d->data.length);
  return d->data.length;
}

// Takes Keep's place for the timed runs: it only counts, so no copying or vector growth is
// measured.
ZelUint32 Count(ZelCodecInstanceHead *, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *, void *,
                ZelBool) {
  g_sent++;
  return ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT)->data.length;
}

// Encodes the pictures once and holds the resulting units for both benchmarks. ownerOps is a
// member because head keeps a pointer to it for as long as the instance lives.
struct Fixture {
  ZelSource source;
  ZelMedia media;
  ZelCodecOwnerOps ownerOps{};
  ZelCodecInstanceHead *head = nullptr;
  std::vector<Unit> units;
  size_t payloads = 0;  // the plug-in's payloads per pass

  Fixture() {
    ZelH264SvcPlugInInitialize();
    ZelSourceConstruct(&source, 0, 1, ZelAllocatorGetDefault());
    ZelMediaConstruct(&media, 96, "H264-SVC", ZelAllocatorGetDefault());
    head = ZelH264SvcEncoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
    ownerOps.sendEncodedFrame = Keep;
    head->ownerOps = &ownerOps;
    ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)head;
    ZelH264SvcEncoderPlugInSetDirectMode(p, ZEL_TRUE);
    const ZelUint32 w = 1280, h = 720;
    for (int n = 0; n < 4; n++) {
      ZelYuv420Image image;
      ZelYuv420ImageConstruct(&image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
      // The seed restarts for each picture, so the noise stays put while the gradient moves 3
      // pixels a picture. At x = y = 0 the noise is 12, giving luma 12 for n = 0 and 21 for n = 1.
      // The highest sum is 199 + 31 = 230, which fits a byte.
      ZelUint32 seed = 7;
      for (ZelUint32 y = 0; y < h; y++)
        for (ZelUint32 x = 0; x < w; x++) {
          seed = seed * 1103515245u + 12345u;
          ZelYuv420ImageGetY(&image)[y * ZelYuv420ImageGetYPitch(&image) + x] =
              (ZelUint8)(((x + 3 * n) * 3 + y) % 200 + ((seed >> 16) & 31));
        }
      for (ZelUint32 y = 0; y < h / 2; y++)
        for (ZelUint32 x = 0; x < w / 2; x++) {
          ZelYuv420ImageGetU(&image)[y * ZelYuv420ImageGetUPitch(&image) + x] = (ZelUint8)(100 + x % 50);
          ZelYuv420ImageGetV(&image)[y * ZelYuv420ImageGetVPitch(&image) + x] = (ZelUint8)(150 - y % 40);
        }
      ZelVideoFrame frame;
      ZelVideoFrameConstruct(&frame, &image, 1, 1, 1000000000ll + n * 33333333ll, 0, ZelAllocatorGetDefault());
      g_payloads.clear();
      // The loop below reads g_payloads straight away, so Keep must have had the whole picture by
      // the time this returns.
      ZelH264SvcEncoderPlugInGetOps()->sendFrame(head, &frame.sample);
      ZelVideoFrameDestruct(&frame);
      ZelYuv420ImageDestruct(&image);
      // The encoder's own units back out of the STAP-As: PACSI and prefix
      // units are the packetiser's to add.
      for (const Bytes &payload : g_payloads) {
        ZelDataBuffer packet;
        ZelDataBufferConstructWithBytes(&packet, payload.data(), (ZelUint32)payload.size(), ZelAllocatorGetDefault());
        ZelVector_ZelDataBuffer parts;
        ZelVector_ZelDataBufferConstructDefault(&parts, ZelAllocatorGetDefault());
        ZelH264RtpPacketParseStapA(&packet, &parts);
        for (const ZelDataBuffer *u = parts.begin; u != parts.end; ++u) {
          // The low five bits of the first byte are the NAL unit type: 0x65 gives 5 and is kept,
          // 0x6E gives 14 and is dropped. Bytes copies the unit before parts and packet are
          // destructed.
          const int type = u->data[0] & 0x1F;
          if (type != 30 && type != 14) units.push_back(Unit{Bytes(u->data, u->data + u->length), false});
        }
        ZelVector_ZelDataBufferDestruct(&parts);
        ZelDataBufferDestruct(&packet);
      }
      // Needs at least one unit in the list, and must follow the loop so that it marks this
      // picture's final slice.
      units.back().last = true;
    }
    // head already points at ownerOps, so this assignment alone redirects the packetiser's output.
    ownerOps.sendEncodedFrame = Count;
  }
  // Tears down in reverse order: the instance goes before the media and source it was created
  // with, and the plug-in's global state last.
  ~Fixture() {
    ZelH264SvcEncoderPlugInGetOps()->stop(head);
    ZelH264SvcEncoderPlugInGetOps()->destroy(head);
    ZelMediaDestruct(&media);
    ZelSourceDestruct(&source);
    ZelH264SvcPlugInUninitialize();
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so encoding is
// never timed.
Fixture &Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_PlugIn(benchmark::State &state) {
  Fixture &f = Shared();
  ZelH264SvcEncoderPlugIn *p = (ZelH264SvcEncoderPlugIn *)f.head;
  // The library may call this function several times with different iteration counts, so the count
  // starts afresh and the last run's figure stands.
  g_sent = 0;
  for (auto _ : state)
    for (const Unit &u : f.units)
      ZelH264SvcEncoderPlugInPacketise(p, u.nal.data(), (ZelUint32)u.nal.size(), 0, u.last ? ZEL_TRUE : ZEL_FALSE);
  g_ourPerPass = state.iterations() ? (double)g_sent / (double)state.iterations() : 0;
  state.counters["payloads"] = g_ourPerPass;
  state.SetItemsProcessed((int64_t)g_sent);
}

void BM_Rtph264pay(benchmark::State &state) {
  Fixture &f = Shared();
  // One access unit per picture, as a byte stream.
  std::vector<Bytes> accessUnits(1);
  for (const Unit &u : f.units) {
    accessUnits.back().insert(accessUnits.back().end(), {0, 0, 0, 1});
    accessUnits.back().insert(accessUnits.back().end(), u.nal.begin(), u.nal.end());
    // Opens the next access unit, which leaves an empty one after the last picture; the pop_back
    // below removes it.
    if (u.last) accessUnits.emplace_back();
  }
  accessUnits.pop_back();
  gst_init(nullptr, nullptr);
  // The mtu counts the 12-byte RTP header, so 1212 leaves 1200 bytes of payload. With sync=false
  // the sink hands over packets at once instead of waiting for their timestamps.
  GstElement *pipeline = gst_parse_launch(
      "appsrc name=src format=time is-live=false "
      "caps=video/x-h264,stream-format=byte-stream,alignment=au "
      "! rtph264pay mtu=1212 config-interval=0 ! appsink name=sink sync=false",
      nullptr);
  if (pipeline == nullptr) {
    state.SkipWithError("no rtph264pay");
    return;
  }
  GstAppSrc *src = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
  GstAppSink *sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Runs on across passes, so timestamps keep rising though the same pictures repeat.
  GstClockTime pts = 0;
  size_t sent = 0;
  for (auto _ : state) {
    for (const Bytes &au : accessUnits) {
      GstBuffer *buffer = gst_buffer_new_allocate(nullptr, au.size(), nullptr);
      gst_buffer_fill(buffer, 0, au.data(), au.size());
      GST_BUFFER_PTS(buffer) = pts;
      pts += GST_SECOND / 30;
      // Takes ownership of the buffer, so it is not unreferenced here.
      gst_app_src_push_buffer(src, buffer);
      // Every payload of the access unit, up to the one with the marker.
      for (;;) {
        // Blocks until a packet arrives, so one access unit is finished before the next is pushed.
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
          state.SkipWithError("rtph264pay stopped");
          break;
        }
        GstMapInfo map;
        GstBuffer *out = gst_sample_get_buffer(sample);
        gst_buffer_map(out, &map, GST_MAP_READ);
        // The marker is the top bit of the RTP header's second byte: 0xE0 has it set, 0x60 does
        // not.
        const bool marker = map.size > 1 && (map.data[1] & 0x80) != 0;
        gst_buffer_unmap(out, &map);
        gst_sample_unref(sample);
        sent++;
        if (marker) break;
      }
    }
  }
  g_peerPerPass = state.iterations() ? (double)sent / (double)state.iterations() : 0;
  state.counters["payloads"] = g_peerPerPass;
  state.SetItemsProcessed((int64_t)sent);
  gst_app_src_end_of_stream(src);
  // The pipeline must be in the NULL state before its last reference goes. src and sink hold
  // references of their own from gst_bin_get_by_name.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// Wall-clock time is needed because GStreamer works in its own threads, which the calling thread's
// CPU time would miss. It also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_PlugIn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rtph264pay)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both passes cut the same units into different numbers of payloads
  // (STAP-A aggregation against none): the ratio is per payload.
  const auto &times = reporter.Times();
  auto ours = times.find("BM_PlugIn/real_time"), peer = times.find("BM_Rtph264pay/real_time");
  // A filter on the command line can leave either benchmark out, hence the checks. For example,
  // 120 microseconds a pass over 40 payloads counts as 3 per payload.
  if (ours != times.end() && peer != times.end() && g_ourPerPass > 0 && g_peerPerPass > 0)
    RatioReporter::PrintRatioLine("svc_packetiser per payload", ours->second / g_ourPerPass,
                                  peer->second / g_peerPerPass);
  benchmark::Shutdown();
  return 0;
}
