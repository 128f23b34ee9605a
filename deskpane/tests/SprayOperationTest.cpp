/*
 * Drives the spray operation with mouse messages and a hand-advanced timer, then compares the
 * painted pixels with dots computed here from the same generator. The random dots are seeded from
 * the wall clock's seconds, so the fixture installs a fixed clock before any spray starts and
 * removes it at the end. A press paints one burst and each timer tick another; a move closes the
 * count of the current point and starts the next. The recorded counts, replayed by the operation
 * or its copy, must give back the same picture. Records are also written and loaded, with values
 * out of range refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "InteractWnd.h"
#include "OperationsSupport.h"
#include "SprayOperation.h"
#include "ZelTime.h"

namespace {

using namespace Operations;
using deskpane::test::OperationFixture;

constexpr uint32_t kInk = 0xFF202080;
constexpr int64_t kSeconds = 1700000000;

// The test's wall clock: kSeconds plus what a test moves it on by.
int64_t g_later = 0;
// ZelTime counts nanoseconds, hence the factor. Moving g_later by 1 already gives a different
// seed.
ZelTime FixedWallClock(void*) { return ZelTime(kSeconds + g_later) * 1000000000; }

// The dots of `bursts` bursts at (cx, cy) of radius r and density 40, from
// the generator's definition: x = n % 2r + cx - r, dy = n % 2r - r, painted
// one up and left when inside the circle.
std::set<std::pair<int, int>> ExpectedDots(int cx, int cy, int r, int bursts) {
  // Seeded once: the sequence runs on from burst to burst, so each burst differs from the one
  // before.
  uint32_t state = uint32_t(kSeconds);
  auto next = [&] {
    // The product is meant to wrap at 32 bits, which unsigned arithmetic guarantees.
    state = state * 214013u + 2531011u;
    return int((state >> 16) & 0x7FFF);
  };
  std::set<std::pair<int, int>> dots;
  for (int b = 0; b < bursts; b++) {
    // Between 20 and 39 tries: half the density, plus up to one less than that half.
    const int n = 20 + next() % 20;
    for (int i = 0; i < n; i++) {
      // x has to be drawn before dy, as swapping them would give other dots. A try that falls
      // outside the circle has still used up two numbers.
      const int x = next() % (2 * r) + cx - r, dy = next() % (2 * r) - r;
      // Strictly inside the circle: for r = 12 the squares may add up to 143, while dx = -12, dy =
      // 0 gives 144 and is dropped. The set merges dots that fall on the same pixel.
      if (dy * dy + (x - cx) * (x - cx) - r * r + 1 <= 0) dots.insert({x - 1, cy + dy - 1});
    }
  }
  return dots;
}

struct Spray : OperationFixture {
  Spray() {
    EXPECT_TRUE(window.Create(nullptr, RECT{0, 0, 400, 300}));
    factory.window = &window;
    ZelTimeSetWallClockHook(&FixedWallClock, nullptr);
    // A canvas of zeros lets Painted take every other value for ink.
    Fill(0);
  }
  ~Spray() override {
    ZelTimeSetWallClockHook(nullptr, nullptr);
    g_later = 0;
    factory.window = nullptr;
  }
  std::unique_ptr<OPSpray> Attach() {
    auto op = std::make_unique<OPSpray>();
    EXPECT_EQ(op->SetLayer(layer, true), deskpane::kOperateWantsMouse);
    op->color = kInk;
    op->radius = 12;
    return op;
  }
  void Tick() {
    win::AdvanceTimersForTesting(50);
    // The timer's burst arrives as a message, so advancing the time paints nothing until the queue
    // is emptied. The last argument, 1, removes each message as it is read; otherwise the loop
    // would find the same one again.
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, 1)) win::DispatchMessageA(&msg);
  }
  std::set<std::pair<int, int>> Painted() {
    std::set<std::pair<int, int>> dots;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        if (Pixel(x, y) != 0) {
          EXPECT_EQ(Pixel(x, y), kInk);
          dots.insert({x, y});
        }
    return dots;
  }

  deskpane::CInteractWnd window;
};

TEST_F(Spray, HeldStillItCountsTimerBurstsAndReplaysThem) {
  auto op = Attach();
  Send(*op, deskpane::kMsgLButtonDown, 100, 80);
  for (int i = 0; i < 5; i++) Tick();
  // One burst from the press and five from the ticks.
  EXPECT_EQ(OPSpray::CurrentBurstCount(), 6);
  Send(*op, deskpane::kMsgLButtonUp, 100, 80);
  EXPECT_EQ(layer->released.back(), 0);
  ASSERT_EQ(op->counts, std::vector<int32_t>{6});
  EXPECT_EQ(op->timer, 0u);
  SavePng("spray");

  const auto live = Painted();
  EXPECT_EQ(live, ExpectedDots(100, 80, 12, 6));
  // Adding 1 undoes the shift up and left; 143 is 12 x 12 - 1, the largest sum inside the circle.
  for (const auto& [x, y] : live) EXPECT_LE((x + 1 - 100) * (x + 1 - 100) + (y + 1 - 80) * (y + 1 - 80), 143);
  // The timer is gone: more ticks paint nothing.
  Tick();
  EXPECT_EQ(Painted(), live);

  // Replayed within the same second, the six bursts come out the same.
  Fill(0);
  std::unique_ptr<OPSpray> copy(static_cast<OPSpray*>(op->Clone()));
  EXPECT_EQ(copy->Draw(&Canvas(), 0, 0, kWidth, kHeight, true), 1);
  EXPECT_EQ(Painted(), live);

  // Redrawn later, by itself and by its copy (an undo redraws the page),
  // the committed spray is still the same.
  for (const int64_t later : {1, 3600}) {
    // Seeds taken anew from the clock would differ at both steps, so the operation and its copy
    // must each hold on to theirs.
    g_later = later;
    for (OPSpray* drawn : {op.get(), copy.get()}) {
      Fill(0);
      EXPECT_EQ(drawn->Draw(&Canvas(), 0, 0, kWidth, kHeight, true), 1);
      EXPECT_EQ(Painted(), live) << later << " s later";
    }
  }
}

TEST_F(Spray, MovesStartPointsAndTheRightButtonOrMessage1875EndIt) {
  auto op = Attach();
  Send(*op, deskpane::kMsgLButtonDown, 50, 50);
  Tick();
  Send(*op, deskpane::kMsgMouseMove, 51, 50);
  // The first point had its press and one tick. The point just begun has no entry yet: its count
  // is stored when it ends.
  EXPECT_EQ(op->counts, std::vector<int32_t>{2});
  EXPECT_EQ(op->points.size(), 2u);
  EXPECT_FALSE(Painted().empty());
  Send(*op, deskpane::kMsgRButtonDown, 60, 60);
  // -1 reports a discarded operation, 0 a kept one.
  EXPECT_EQ(layer->released.back(), -1);
  EXPECT_TRUE(op->points.empty());
  EXPECT_TRUE(Painted().empty());
  Tick();  // the timer stopped with it
  EXPECT_TRUE(Painted().empty());

  auto other = Attach();
  Send(*other, deskpane::kMsgLButtonDown, 30, 30);
  deskpane::InteractMsg finish;
  finish.message = kMsgFinishSpray;
  EXPECT_TRUE(other->ProcessEvent(finish));
  EXPECT_EQ(layer->released.back(), 0);
  EXPECT_EQ(other->counts, std::vector<int32_t>{1});
  EXPECT_EQ(other->timer, 0u);
}

TEST_F(Spray, RecordsRoundTripAndOversizedOnesAreRefused) {
  struct Case {
    int32_t radius;
    std::vector<int32_t> times;
    intptr_t result;
  };
  // The counts of the last case add up to one more than kMaxSprayBursts.
  const Case cases[] = {{12, {3, 1}, 0},
                        {0, {1}, -1},
                        {kMaxSprayRadius + 1, {1}, -1},
                        {12, {-1}, -1},
                        {12, {int32_t(kMaxSprayBursts), 1}, -1}};
  for (const Case& c : cases) {
    OPSpray written;
    written.radius = c.radius;
    written.color = 0xFF00FF00;
    written.points = {{10, 10}, {20, 20}};
    written.counts = c.times;
    XmlDocument doc;
    XmlElement data = written.WriteRecord(doc).FindChild(u"data");
    OPSpray read;
    deskpane::InteractMsg load;
    load.message = kMsgLoadData;
    // The message carries only the element's address, so data must stay alive until ProcessEvent
    // returns. The verdict comes back in load.result.
    load.wParam = reinterpret_cast<uintptr_t>(&data);
    read.ProcessEvent(load);
    EXPECT_EQ(load.result, c.result) << c.radius;
    if (c.result == 0) {
      EXPECT_EQ(read.counts, c.times);
      EXPECT_EQ(read.color, 0xFF00FF00u);
      // The rightmost point, 20, plus the radius of 12.
      EXPECT_EQ(read.GetBoundRect().right, 32);
    }
  }
}

}  // namespace
