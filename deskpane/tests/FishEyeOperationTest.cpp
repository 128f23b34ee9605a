#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "FishEyeOperation.h"
#include "OperationsSupport.h"

namespace {

using namespace Operations;
using deskpane::test::OperationFixture;

// Every pixel tells where it is.
uint32_t At(int x, int y) { return 0xFF000000u | uint32_t(x) << 12 | uint32_t(y); }

struct FishEye : OperationFixture {
  FishEye() {
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) Canvas().GetBitmap()->SetPixel(x, y, Gdiplus::Color(At(x, y)));
    Canvas().RefreshCache();
  }
  std::unique_ptr<OPFishEye> Attach(int32_t radius) {
    factory.GetPaintParam().fishEyeSize = radius;
    auto op = std::make_unique<OPFishEye>();
    EXPECT_EQ(op->SetLayer(layer, true), deskpane::kOperateWantsMouse);
    return op;
  }
};

TEST_F(FishEye, LensKeepsCentreAndRimAndMagnifiesBetween) {
  auto op = Attach(50);
  Send(*op, deskpane::kMsgLButtonDown, 100, 100);
  SavePng("fisheye");
  EXPECT_EQ(Pixel(100, 100), At(100, 100));
  EXPECT_EQ(Pixel(50, 100), At(50, 100));  // on the rim
  EXPECT_EQ(Pixel(100, 50), At(100, 50));
  EXPECT_EQ(Pixel(149, 149), At(149, 149));  // outside the circle
  EXPECT_EQ(Pixel(49, 100), At(49, 100));    // outside the square
  // Half the radius out: s = 50 / ln(6), rho = (e^(25 / s) - 1) / 0.1.
  const double rho = (std::sqrt(6.0) - 1) / double(0.1f);
  EXPECT_EQ(Pixel(125, 100), At(100 + int(rho), 100));
  EXPECT_EQ(Pixel(100, 75), At(100, 100 - int(rho)));
  // A pixel off the axes, computed the same way.
  const double dist = std::hypot(20.0, -30.0), s = 50 / std::log(0.1f * 50.0 + 1);
  const double r2 = (std::exp(dist / s) - 1) / double(0.1f), angle = std::atan2(-30.0, 20.0);
  EXPECT_EQ(Pixel(120, 70), At(100 + int(std::cos(angle) * r2), 100 + int(std::sin(angle) * r2)));

  // Moving the lens restores what it left.
  Send(*op, deskpane::kMsgMouseMove, 150, 100);
  EXPECT_EQ(Pixel(75, 100), At(75, 100));
  EXPECT_EQ(Pixel(150, 100), At(150, 100));
  // Finishing commits; a clone redraws the same pixels on the committed
  // image.
  Send(*op, deskpane::kMsgLButtonUp, 150, 100);
  EXPECT_EQ(layer->released.back(), 0);
  EXPECT_EQ(op->snapshot, nullptr);
  const gdi::Bitmap live = Canvas().GetBitmap()->Pixels();
  std::unique_ptr<OPFishEye> copy(static_cast<OPFishEye*>(op->Clone()));
  const RECT all{0, 0, kWidth, kHeight};
  Canvas().RestoreFromCache(&all);
  EXPECT_EQ(copy->Draw(&Canvas(), 0, 0, kWidth, kHeight, true), 1);
  EXPECT_TRUE(Canvas().GetBitmap()->Pixels().pixels == live.pixels);
  EXPECT_EQ(copy->snapshot, nullptr);
}

TEST_F(FishEye, LensAtTheCornerStaysOnTheCanvasAndUnderThePointer) {
  auto op = Attach(50);
  Send(*op, deskpane::kMsgLButtonDown, 10, 10);
  EXPECT_EQ(Pixel(10, 10), At(10, 10));
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++)
      if (x >= 60 || y >= 60) {
        ASSERT_EQ(Pixel(x, y), At(x, y)) << x << "," << y;
      }
  // Half the radius right of the centre, within the lens circle of the
  // full square (centre 50, 50 of its 100 x 100 extent).
  const double rho = (std::sqrt(6.0) - 1) / double(0.1f);
  EXPECT_EQ(Pixel(35, 10), At(10 + int(rho), 10));
  // Entirely off the canvas nothing is drawn and the result says so.
  op->points = {{-500, -500}};
  EXPECT_EQ(op->Draw(&Canvas(), 0, 0, kWidth, kHeight, false), 0);
}

// The lens drawn the long way round: the square cropped out of the
// snapshot, each pixel worked out on its own, and the result drawn over the
// square cleared to transparency.
struct CroppingLens : OPFishEye {
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) override {
    if (snapshot == nullptr)
      snapshot = std::make_shared<Gdiplus::Bitmap>(canvas->cache->Pixels(), Gdiplus::PixelFormat32bppARGB);
    const int64_t x = points.front().x, y = points.front().y, w = snapshot->GetWidth(), h = snapshot->GetHeight();
    const int64_t left = std::max<int64_t>(x - radius, 0), top = std::max<int64_t>(y - radius, 0);
    const int64_t right = std::min<int64_t>(x + radius, w), bottom = std::min<int64_t>(y + radius, h);
    if (right <= left || bottom <= top) return 0;
    std::unique_ptr<Gdiplus::Bitmap> crop(snapshot->Clone(int32_t(left), int32_t(top), int32_t(right - left),
                                                          int32_t(bottom - top), Gdiplus::PixelFormat32bppARGB));
    // Each pixel of the crop from the point on its ray at (e^(dist / s) - 1)
    // / k, s = R / ln(k R + 1), about the full square's centre; what falls
    // off the crop is left zero.
    const int64_t cw = right - left, ch = bottom - top;
    const double s = radius / std::log(double(strength) * radius + 1);
    std::vector<uint32_t> out(size_t(cw * ch), 0);
    for (int64_t py = top; py < bottom; py++)
      for (int64_t px = left; px < right; px++) {
        const int64_t dx = px - x, dy = py - y;
        const double dist = std::sqrt(double(dx * dx + dy * dy));
        int64_t sx = px, sy = py;
        if (dist <= radius) {
          const double angle = std::atan2(double(dy), double(dx)), rho = (std::exp(dist / s) - 1) / double(strength);
          sx = int64_t(std::cos(angle) * rho) + x;
          sy = int64_t(std::sin(angle) * rho) + y;
        }
        if (sx >= left && sx < right && sy >= top && sy < bottom)
          out[size_t((py - top) * cw + px - left)] = crop->Pixels().at(int(sx - left), int(sy - top));
      }
    const auto lens = std::make_unique<Gdiplus::Bitmap>(gdi::Bitmap{int32_t(cw), int32_t(ch), std::move(out)},
                                                        Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics* graphics = canvas->GetGraphics();
    const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
    graphics->IntersectClip(
        Gdiplus::Rect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)));
    graphics->Clear(Gdiplus::Color(0x00FFFFFF));
    graphics->DrawImage(lens.get(), int32_t(left), int32_t(top));
    graphics->EndContainer(saved);
    return 1;
  }
};

// Moves over a committed image with translucent and transparent pixels,
// into the corners and out again: the lens gives the cropping lens's
// pixels after every move.
TEST(FishEyeMoves, EveryMoveGivesTheCroppedLenssPixels) {
  struct Case {
    int32_t radius;
    float strength;
  };
  const Case cases[] = {{50, 0.1f}, {30, 0.25f}, {1, 0.1f}, {90, 0.05f}};
  const POINT path[] = {{100, 80}, {101, 80}, {5, 7}, {0, 0}, {199, 159}, {190, 3}, {-20, 80}, {100, 200}, {60, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE("radius " + std::to_string(c.radius));
    deskpane::test::OperationBoard live, cropping;
    for (deskpane::test::OperationBoard* board : {&live, &cropping})
      board->Commit([](int x, int y) { return uint32_t((x * 3 + y * 7 + 1) % 6 * 51) << 24 | (At(x, y) & 0xFFFFFFu); });
    OPFishEye lens;
    CroppingLens reference;
    const std::pair<deskpane::test::OperationBoard*, OPFishEye*> pairs[] = {{&live, &lens}, {&cropping, &reference}};
    for (const auto& [board, op] : pairs) {
      ASSERT_EQ(op->SetLayer(board->layer, true), deskpane::kOperateWantsMouse);
      op->radius = c.radius;
      op->strength = c.strength;
    }
    for (const POINT& p : path) {
      lens.OnMove(0, p.x, p.y);
      reference.OnMove(0, p.x, p.y);
      ASSERT_TRUE(live.SamePixels(cropping)) << "at " << p.x << "," << p.y;
    }
    for (const auto& [board, op] : pairs) board->layer->ReleaseOperate(op, 0);
  }
}

TEST_F(FishEye, ReleasingTheSnapshotTakesAFreshOne) {
  auto op = Attach(30);
  Send(*op, deskpane::kMsgLButtonDown, 100, 80);
  ASSERT_NE(op->snapshot, nullptr);
  // The committed image changes; the kept snapshot still shows the old.
  Canvas().GetGraphics()->Clear(Gdiplus::Color(0xFF445566));
  Canvas().RefreshCache();
  Send(*op, deskpane::kMsgMouseMove, 101, 80);
  EXPECT_EQ(Pixel(101, 80), At(101, 80));
  deskpane::InteractMsg drop;
  drop.message = kMsgReleaseSnapshot;
  drop.result = 5;
  EXPECT_TRUE(op->ProcessEvent(drop));
  EXPECT_EQ(drop.result, 0);
  EXPECT_EQ(op->snapshot, nullptr);
  Send(*op, deskpane::kMsgMouseMove, 102, 80);
  EXPECT_EQ(Pixel(102, 80), 0xFF445566u);
  // The right button drops it and leaves the committed image.
  Send(*op, deskpane::kMsgRButtonDown, 102, 80);
  EXPECT_EQ(layer->released.back(), -1);
  EXPECT_TRUE(op->points.empty());
}

TEST_F(FishEye, RecordsOutsideTheBoundsAreRefused) {
  struct Case {
    int32_t radius;
    size_t points;
    intptr_t result;
  };
  const Case cases[] = {{60, 1, 0}, {0, 1, -1}, {-5, 1, -1}, {kMaxFishEyeRadius + 1, 1, -1}, {60, 2, -1}};
  for (const Case& c : cases) {
    OPFishEye written;
    written.radius = c.radius;
    written.points.assign(c.points, POINT{7, 9});
    XmlDocument doc;
    XmlElement record = written.WriteRecord(doc);
    XmlElement data = record.FindChild(u"data");
    OPFishEye read;
    deskpane::InteractMsg load;
    load.message = kMsgLoadData;
    load.wParam = reinterpret_cast<uintptr_t>(&data);
    read.ProcessEvent(load);
    EXPECT_EQ(load.result, c.result) << c.radius << " " << c.points;
    if (c.result == 0) {
      EXPECT_EQ(read.radius, c.radius);
      EXPECT_EQ(read.lastCentre.y, 9);
      RECT bounds = read.GetBoundRect();
      EXPECT_EQ(bounds.left, 7 - 61);
    } else {
      EXPECT_EQ(read.radius, 100);
    }
  }
}

}  // namespace
