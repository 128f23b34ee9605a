// A paint-layer stand-in with its own canvas for the operation tests, and
// helpers to drive an operation and look at its pixels.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "GraphicsCanvas.h"
#include "Interact.h"
#include "Operation.h"
#include "VoravadiFactory.h"
#include "win/Text.h"

namespace deskpane::test {

// Answers the tick-count message, records the releases and what is
// published to it.
class OperationTestLayer : public CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  void ReleaseOperate(CInteractOperate* operation, int flag) override {
    released.push_back(flag);
    CInteractLayer::ReleaseOperate(operation, flag);
  }
  intptr_t OnTick(InteractMsg&) { return 4321; }
  std::vector<int> released;
};

struct OperationFixture : ::testing::Test {
  static constexpr int kWidth = 200, kHeight = 160;

  OperationFixture() {
    factory.RegisterLayerCreator(77, [](uint32_t, intptr_t) -> CInteractLayer* { return new OperationTestLayer; });
    layer = static_cast<OperationTestLayer*>(factory.CreateLayer(77, nullptr, 0, 0));
    layer->canvas = new CGraphicsCanvas;
    layer->SetBounds(0, 0, kWidth, kHeight, false);
  }
  CGraphicsCanvas& Canvas() { return *static_cast<CGraphicsCanvas*>(layer->canvas); }
  uint32_t Pixel(int x, int y) { return Canvas().GetBitmap()->Pixels().at(x, y); }
  // The committed image the live drawing starts from.
  void Fill(uint32_t argb) {
    Canvas().GetGraphics()->Clear(Gdiplus::Color(argb));
    Canvas().RefreshCache();
  }
  static void Send(CInteractOperate& op, uint32_t message, int32_t x, int32_t y) {
    InteractMsg msg;
    msg.message = message;
    msg.x = x;
    msg.y = y;
    op.ProcessEvent(msg);
  }
  // Start, moves, finish.
  static void Stroke(CInteractOperate& op, const std::vector<POINT>& path) {
    Send(op, kMsgLButtonDown, path.front().x, path.front().y);
    for (size_t i = 1; i < path.size(); i++) Send(op, kMsgMouseMove, path[i].x, path[i].y);
    Send(op, kMsgLButtonUp, path.back().x, path.back().y);
  }
  // Writes the canvas as a PNG under $TMPDIR/deskpane_ops_png/ for review.
  void SavePng(const std::string& name) {
    std::string png;
    for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
      if (encoder.mimeType == u"image/png") png = encoder.clsid;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/deskpane_ops_png";
    mkdir(folder.c_str(), 0755);
    const std::u16string path = win::Utf8ToUtf16(folder + "/" + name + ".png");
    EXPECT_EQ(Canvas().GetBitmap()->Save(path.c_str(), png), Gdiplus::Ok);
  }

  CVoravadiFactory factory{nullptr, kWidth, kHeight};
  OperationTestLayer* layer = nullptr;
};

// A second, independent board for tests that draw the same thing two ways.
struct OperationBoard : OperationFixture {
  void TestBody() override {}
  // Commits the picture `at` gives for every pixel.
  template <class At>
  void Commit(At at) {
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) Canvas().GetBitmap()->SetPixel(x, y, Gdiplus::Color(at(x, y)));
    Canvas().RefreshCache();
  }
  bool SamePixels(OperationBoard& other) {
    return Canvas().GetBitmap()->Pixels().pixels == other.Canvas().GetBitmap()->Pixels().pixels;
  }
};

}  // namespace deskpane::test
