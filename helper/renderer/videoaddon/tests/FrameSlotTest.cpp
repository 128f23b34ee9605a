// Frames from the engine's callback into the render slots: conversion
// against ffmpeg, the checks that drop a frame, slot assignment and release,
// and the one-frame-per-poll rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AddonTestSupport.h"
#include "ConfCallback.h"
#include "EngineIds.h"
#include "SarvoSupportImpl.h"
#include "StringHelpers.h"
#include "TestFiles.h"

namespace quorvel::videoaddon {
namespace {

using testing::FrameBlock;
using testing::FrameShape;
using testing::LogCapture;

class FrameSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue().resetStatus(false);
    queue().DeliverFrames(nullptr, nullptr);  // frees what earlier tests left
    queue().resetStatus(true);
  }
  void TearDown() override {
    queue().resetStatus(false);
    queue().DeliverFrames(nullptr, nullptr);
  }
  static ConfCallback& queue() { return ConfCallback::Instance(); }
  static SarvoSupportImpl& driver() { return SarvoSupportImpl::GetInstance(); }
  static void Send(std::vector<uint8_t> block, uint32_t id = kOutWatchedSourceFrame) {
    OnSarvoClientEvent(id, block.data(), static_cast<uint32_t>(block.size()), &driver());
  }
  static RenderFrame* Slot(const std::string& uri, int32_t kind) {
    const int index = queue().FindFrameSlot(renderer::HashString(uri.c_str()), kind);
    return index == kNoFrameSlot ? nullptr : &queue().SlotForTest(index);
  }
};

// What ffmpeg makes of the test planes of width x height, as BGRA bytes.
std::vector<uint8_t> FfmpegBgra(int32_t width, int32_t height) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("addon_frame_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> planes = testing::Planes(width, height, 0);
  std::ofstream((dir / "in.yuv").string(), std::ios::binary).write(reinterpret_cast<const char*>(planes.data()),
                                                                    static_cast<std::streamsize>(planes.size()));
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string command = std::string(FFMPEG_PATH) + " -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                              " -i " + (dir / "in.yuv").string() +
                              " -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt bgra " + (dir / "out.raw").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> expected = quorveltest::ReadFileBytes((dir / "out.raw").string());
  std::filesystem::remove_all(dir);
  return expected;
}

size_t WorstDifference(const std::vector<uint8_t>& expected, const uint8_t* got) {
  size_t worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const size_t diff = static_cast<size_t>(std::abs(int(expected[i]) - int(got[i])));
    if (diff > worst) worst = diff;
  }
  return worst;
}

TEST_F(FrameSlotTest, ConvertedFrameMatchesFfmpegBgra) {
  const std::string uri = "alice@conference";
  queue().onSarvoUserEnter(renderer::HashString(uri.c_str()), "Alice");
  FrameShape shape{uri, 1920, 1080, 0};
  Send(FrameBlock(shape));
  RenderFrame* slot = Slot(uri, 0);
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->hasFrame);
  EXPECT_EQ(slot->byteCount, 1920u * 1080 * 4);
  EXPECT_EQ(slot->capacity, kMinFrameBufferBytes);
  const std::vector<uint8_t> expected = FfmpegBgra(1920, 1080);
  ASSERT_EQ(expected.size(), slot->byteCount);
  EXPECT_LE(WorstDifference(expected, slot->pixels), 2u);
}

// Odd edges keep their chroma column and row: the block holds
// w x h + 2 x ((w + 1) / 2) x ((h + 1) / 2) bytes, and a block of only
// w x h x 3 / 2 bytes does not hold its planes.
TEST_F(FrameSlotTest, OddSizedFramesUseRoundedUpChromaPlanes) {
  const std::string uri = "odd@conference";
  queue().onSarvoUserEnter(renderer::HashString(uri.c_str()), "Odd");
  struct Case {
    int32_t width, height;
  };
  // Large enough that the test pattern's chroma ramps are smooth: ffmpeg
  // interpolates chroma where libyuv repeats it.
  const Case cases[] = {{641, 361}, {641, 360}, {640, 361}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    queue().DeliverFrames(nullptr, nullptr);  // takes the last case's frame
    const int64_t truncated = int64_t(c.width) * c.height * 3 / 2;
    // The count and the block as large as the truncated size: dropped.
    Send(FrameBlock({uri, c.width, c.height, 0, "I420", truncated, 0, truncated}));
    RenderFrame* slot = Slot(uri, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->hasFrame);
    // The whole planes: converted as ffmpeg converts them.
    Send(FrameBlock({uri, c.width, c.height, 0}));
    ASSERT_TRUE(slot->hasFrame);
    const std::vector<uint8_t> expected = FfmpegBgra(c.width, c.height);
    ASSERT_EQ(expected.size(), slot->byteCount);
    EXPECT_LE(WorstDifference(expected, slot->pixels), 3u);  // one more for the interpolation
  }
}

TEST_F(FrameSlotTest, FramesThatDoNotHoldTheirPlanesAreDropped) {
  const std::string uri = "bob@conference";
  queue().onSarvoUserEnter(renderer::HashString(uri.c_str()), "Bob");
  struct Case {
    const char* what;
    FrameShape shape;
  };
  const Case cases[] = {
      {"ARGB format", {uri, 64, 48, 0, "ARGB"}},
      {"byte count below the planes", {uri, 64, 48, 0, "I420", 64 * 48}},
      {"zero width", {uri, 0, 48, 0, "I420", 4608}},
      {"negative height", {uri, 64, -48, 0, "I420", 4608}},
      {"four bytes a pixel overflow 32 bits", {uri, 40000, 40000, 0, "I420", 0x7FFFFFFF, 0, 16}},
      {"block shorter than its count", {uri, 64, 48, 0, "I420", 64 * 48 * 3 / 2, 0, 100}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Send(FrameBlock(c.shape));
    RenderFrame* slot = Slot(uri, 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->hasFrame) << c.what;
    EXPECT_EQ(slot->pixels, nullptr) << c.what;
  }
  // A zero byte count delivers nothing and logs nothing.
  LogCapture log;
  Send(FrameBlock({uri, 64, 48, 0, "I420", 0}));
  EXPECT_FALSE(Slot(uri, 0)->hasFrame);
  EXPECT_TRUE(log.Lines().empty());
  // The first drop of a kind is logged once, not for every frame.
  LogCapture repeated;
  for (int i = 0; i < 3; ++i) Send(FrameBlock({uri, 32, 16, 0, "RGBA"}));
  EXPECT_EQ(repeated.Count("Video frame dropped: format \"RGBA\", 32x16"), 1u);
}

TEST_F(FrameSlotTest, SlotsGoOnePerSourceAndKindUpToSixteen) {
  for (int i = 0; i < 16; ++i) queue().onSarvoUserEnter(renderer::HashString(("p" + std::to_string(i)).c_str()), "p");
  queue().onShareAdd(renderer::HashString("p17"));
  EXPECT_EQ(Slot("p17", 1), nullptr);
  Send(FrameBlock({"p17", 16, 16, 1}));
  for (int i = 0; i < kFrameSlots; ++i) EXPECT_FALSE(queue().SlotForTest(i).hasFrame);

  // Camera and share of one participant are two slots.
  queue().onSarvoUserLeave(renderer::HashString("p3"), "p");
  queue().onSarvoUserLeave(renderer::HashString("p4"), "p");
  queue().onShareAdd(renderer::HashString("p0"));
  ASSERT_NE(Slot("p0", 1), nullptr);
  EXPECT_NE(Slot("p0", 1), Slot("p0", 0));
}

TEST_F(FrameSlotTest, ReleasedSlotTakesNoLateFrame) {
  const uint32_t id = renderer::HashString("late");
  queue().onShareAdd(id);
  RenderFrame* slot = Slot("late", 1);
  ASSERT_NE(slot, nullptr);
  queue().onShareLeave(id);
  EXPECT_EQ(Slot("late", 1), nullptr);
  Send(FrameBlock({"late", 16, 16, 1}));
  EXPECT_FALSE(slot->inUse);
  EXPECT_FALSE(slot->hasFrame);
}

TEST_F(FrameSlotTest, SecondFrameBeforeThePollIsDropped) {
  queue().onShareAdd(renderer::HashString("s"));
  Send(FrameBlock({"s", 16, 16, 1, "I420", -1, 10}));
  RenderFrame* slot = Slot("s", 1);
  ASSERT_TRUE(slot && slot->hasFrame);
  std::vector<uint8_t> first(slot->pixels, slot->pixels + slot->byteCount);
  Send(FrameBlock({"s", 16, 16, 1, "I420", -1, 90}));
  EXPECT_EQ(std::vector<uint8_t>(slot->pixels, slot->pixels + slot->byteCount), first);
  // Without a page function the poll discards the frame, and the next one is taken.
  queue().DeliverFrames(nullptr, nullptr);
  EXPECT_FALSE(slot->hasFrame);
  Send(FrameBlock({"s", 16, 16, 1, "I420", -1, 90}));
  EXPECT_TRUE(slot->hasFrame);
  EXPECT_NE(std::vector<uint8_t>(slot->pixels, slot->pixels + slot->byteCount), first);
}

TEST_F(FrameSlotTest, LargeFrameGetsABufferOfItsOwnSize) {
  queue().onShareAdd(renderer::HashString("wide"));
  LogCapture log;
  Send(FrameBlock({"wide", 2048, 1080, 1}));
  RenderFrame* slot = Slot("wide", 1);
  ASSERT_TRUE(slot && slot->hasFrame);
  EXPECT_EQ(slot->capacity, 8847360u);
  EXPECT_EQ(log.Count("Large frame buffer bytes: old(8388608), new(8847360), s(8847360)"), 1u);
}

TEST_F(FrameSlotTest, DisablingFreesEverySlot) {
  queue().onShareAdd(renderer::HashString("a"));
  Send(FrameBlock({"a", 16, 16, 1}));
  queue().resetStatus(false);
  for (int i = 0; i < kFrameSlots; ++i) EXPECT_FALSE(queue().SlotForTest(i).inUse);
  queue().resetStatus(true);
  queue().DeliverFrames(nullptr, nullptr);
  for (int i = 0; i < kFrameSlots; ++i) EXPECT_EQ(queue().SlotForTest(i).pixels, nullptr);
  Send(FrameBlock({"a", 16, 16, 1}));
  EXPECT_EQ(Slot("a", 1), nullptr);
}

}  // namespace
}  // namespace quorvel::videoaddon

namespace quorvel::videoaddon {
namespace {

TEST_F(FrameSlotTest, LongUrisAreCutBeforeHashing) {
  queue().onShareAdd(renderer::HashString(std::string(256, 'a').c_str()));
  Send(FrameBlock({std::string(300, 'a'), 16, 16, 1}));
  RenderFrame* slot = Slot(std::string(256, 'a'), 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->hasFrame);
}

TEST_F(FrameSlotTest, LogEntryKeepsItsNewestLinesWhileNoPagePolls) {
  queue().CallJSFunc(nullptr, nullptr, false);
  queue().resetStatus(false);  // the queue emptied; the entry is kept apart
  const std::string line(1000, 'x');
  for (int i = 0; i < 3000; ++i) queue().onSarvoLog(line + std::to_string(i) + "\n");
  queue().CallJSFunc(nullptr, nullptr, false);
  auto queued = queue().QueuedForTest();
  ASSERT_EQ(queued.size(), 1u);
  const std::string& entry = queued.front().second;
  EXPECT_EQ(queued.front().first, "onSarvoLog");
  EXPECT_LE(entry.size(), ConfCallback::kLogEntryLimit);
  EXPECT_NE(entry.find("\tVideoAddon\tearlier log lines dropped\n"), std::string::npos);
  EXPECT_LT(entry.find("earlier log lines dropped"), entry.find('x'));
  EXPECT_NE(entry.find(line + "2999\n"), std::string::npos);
  queue().resetStatus(true);
  queue().CallJSFunc(nullptr, nullptr, false);
}

}  // namespace
}  // namespace quorvel::videoaddon
