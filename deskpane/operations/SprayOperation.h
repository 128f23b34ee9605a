// The spray: random single-pixel dots inside a circle around the pointer,
// in timed bursts while the button is held. Each point keeps how many
// bursts were made there; a replay makes them again from the seed the
// spray started with (the clock's seconds then), so every redraw paints
// the same dots. The stored record has no room for the seed: a spray read
// from a record takes the seconds it was read in, and keeps them for the
// session.
#pragma once

#include <cstdint>
#include <vector>

#include "Operation.h"
#include "gdi/Gdiplus.h"

namespace Operations {

inline constexpr uint32_t kMsgFinishSpray = 1875;
// The bounds on a received record: radius, and bursts over all points.
inline constexpr int32_t kMaxSprayRadius = 256;
inline constexpr int64_t kMaxSprayBursts = 1 << 16;

// The spray's pseudo-random numbers: a linear congruential generator
// giving 15-bit values.
class SprayRandom {
 public:
  void Seed(uint32_t seed) { state_ = seed; }
  int32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return int32_t((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_ = 1;
};

// The clock's time in whole seconds (the wall clock, or the hook a test
// installs in its place).
uint32_t SpraySeedSeconds();

class OPSpray : public IOperation {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Sets the process-wide burst counter to 1.
  OPSpray();
  ~OPSpray() override;

  uint32_t SetLayer(deskpane::CInteractLayer* target, bool active) override;
  uint32_t DoOperate(deskpane::CInteractLayer* target, bool active) { return SetLayer(target, active); }
  deskpane::CInteractOperate* Clone() override;
  int Draw(deskpane::CGraphicsCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
           bool final) override;
  void ReleaseCache() {}
  RECT GetBoundRect() const;
  void GetBounds(RECT& out) const override { out = GetBoundRect(); }
  void Publish();
  void ToRecordData(OperationRecordData& data) const override;
  void FromRecordData(const OperationRecordData& data) override;
  bool AcceptRecordData(const OperationRecordData& data) const override;

  // One burst at the last point, painted straight into the live image.
  void Burst();
  // The burst counter of the point being sprayed.
  static int32_t CurrentBurstCount();

  std::vector<int32_t> counts;
  int32_t radius = 12;
  int32_t density = 40;
  uint32_t color = 0xFF000000;
  uint32_t period = 50;
  uintptr_t timer = 0;

  // The map's handlers.
  void OnStart(uintptr_t keys, int32_t x, int32_t y);
  void OnMove(uintptr_t keys, int32_t x, int32_t y);
  void OnFinish(uintptr_t keys, int32_t x, int32_t y);
  void OnCancel(uintptr_t keys, int32_t x, int32_t y);
  void OnFinishFromOutside();

 private:
  static void OnTimer(uintptr_t id);
  void StartTimer();
  void StopTimer();
  void CloseCount();
  // Paints one burst's dots around the centre.
  void PaintDots(Gdiplus::Graphics* graphics, POINT centre);

  deskpane::CInteractWnd* timerWindow_ = nullptr;
  SprayRandom random_;
  uint32_t seed_;
};

void RegisterSprayOperation(deskpane::CInteractLayerFactory& factory);

}  // namespace Operations
