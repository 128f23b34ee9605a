// The spray operation (see SprayOperation.h).
#include "SprayOperation.h"

#include <algorithm>
#include <map>

#include "GraphicsCanvas.h"
#include "InteractWnd.h"
#include "StrokeOperations.h"
#include "VoravadiFactory.h"
#include "ZelTime.h"

namespace Operations {

namespace {

using deskpane::InteractOn;

// A press opens the first point, paints a burst and starts the timer, and each tick adds a burst
// there. A move closes that point's count and opens the next point. A release closes the last
// count, hands the spray back to its layer and publishes it; a right press drops everything.
// kMsgFinishSpray is turned into a release, so both endings run OnFinish.
const deskpane::InteractMapEntry kSprayEntries[] = {
    InteractOn<100, &OPSpray::OnStart>(deskpane::kMsgLButtonDown),
    InteractOn<100, &OPSpray::OnMove>(deskpane::kMsgMouseMove),
    InteractOn<100, &OPSpray::OnFinish>(deskpane::kMsgLButtonUp),
    InteractOn<100, &OPSpray::OnCancel>(deskpane::kMsgRButtonDown),
    InteractOn<1, &OPSpray::OnFinishFromOutside>(kMsgFinishSpray),
};

// Used on the canvas window's thread only.
int32_t g_burstCounter = 1;
// The timer callback receives just an id, so this map leads back to the spray. StopTimer erases
// the entry, and the destructor runs it because the map holds plain pointers.
std::map<uintptr_t, OPSpray*> g_timers;
uintptr_t g_nextTimer = 0x53500000;

}  // namespace

DESKPANE_MESSAGE_MAP(OPSpray, IOperation, kSprayEntries);

uint32_t SpraySeedSeconds() { return uint32_t(ZelTimeGetCurrentWallClockTime() / 1000000000); }

OPSpray::OPSpray() : seed_(SpraySeedSeconds()) {
  type = kSpray;
  g_burstCounter = 1;
}

OPSpray::~OPSpray() { StopTimer(); }

int32_t OPSpray::CurrentBurstCount() { return g_burstCounter; }

uint32_t OPSpray::SetLayer(deskpane::CInteractLayer* target, bool active) {
  layer = target;
  if (!active) {
    ReleaseCache();
    return 0;
  }
  if (target != nullptr)
    if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(target->factory)) {
      color = page->GetPaintParam().color;
      radius = std::clamp(page->GetPaintParam().spraySize, 1, kMaxSprayRadius);
    }
  return deskpane::kOperateWantsMouse;
}

deskpane::CInteractOperate* OPSpray::Clone() {
  auto* copy = new OPSpray;
  copy->counts = counts;
  copy->radius = radius;
  copy->density = density;
  copy->color = color;
  copy->period = period;
  // The constructor has just taken the current seconds; without the source's seed the copy would
  // paint other dots.
  copy->seed_ = seed_;
  CopyTo(copy);
  return copy;
}

RECT OPSpray::GetBoundRect() const {
  if (points.empty()) return RECT{0, 0, 0, 0};
  RECT box{points.front().x, points.front().y, points.front().x, points.front().y};
  for (const POINT& p : points)
    box = RECT{std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
  // The radius is margin enough. With radius 12 a dot needs dx of at least -11 to fall inside the
  // circle, and it is painted one pixel further left, at centre.x - 12.
  return RECT{box.left - radius, box.top - radius, box.right + radius, box.bottom + radius};
}

// The burst samples dy and the replay y itself; both come to the same
// numbers.
void OPSpray::PaintDots(Gdiplus::Graphics* graphics, POINT centre) {
  const int32_t r = std::max(radius, 1), half = std::max(density / 2, 1);
  // Density 40 gives 20 plus 0 to 19, so 20 to 39 tries. A try outside the circle paints nothing
  // but still uses up two random numbers. The order and number of Next() calls must stay the same
  // for live bursts and replays to agree.
  const int32_t n = density / 2 + random_.Next() % half;
  const Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  for (int32_t i = 0; i < n; i++) {
    const int64_t x = random_.Next() % (2 * r) + int64_t(centre.x) - r;
    const int64_t dy = random_.Next() % (2 * r) - r;
    const int64_t dx = x - centre.x;
    if (dy * dy + dx * dx - int64_t(r) * r + 1 <= 0)
      graphics->FillRectangle(&brush, int32_t(x - 1), int32_t(centre.y + dy - 1), 1, 1);
  }
}

void OPSpray::Burst() {
  if (layer == nullptr || points.empty()) return;
  const POINT centre = points.back();
  const int32_t r = radius;
  RECT area{centre.x - r, centre.y - r, centre.x + r - 1, centre.y + r - 1};
  deskpane::CInteractLayer* owner = nullptr;
  auto* canvas = dynamic_cast<deskpane::CGraphicsCanvas*>(layer->FindCanvasOwner(&area, nullptr, &owner, false));
  if (canvas == nullptr || canvas->GetGraphics()->GetLastStatus() != Gdiplus::Ok) return;
  canvas->Lock();
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeDefault);
  PaintDots(graphics, centre);
  graphics->EndContainer(saved);
  canvas->Unlock();
  canvas->MarkPresent(RECT{area.left - 10, area.top - 10, area.right + 10, area.bottom + 10});
}

void OPSpray::OnTimer(uintptr_t id) {
  auto found = g_timers.find(id);
  if (found == g_timers.end()) return;
  // The counter starts at 1 for the burst painted when the point was added, so a press followed by
  // three ticks stores 4.
  g_burstCounter++;
  found->second->Burst();
}

void OPSpray::StartTimer() {
  if (layer == nullptr || layer->factory == nullptr || layer->factory->window == nullptr) return;
  const uintptr_t id = ++g_nextTimer;
  if (!layer->factory->window->SetCallbackTimer(id, period, &OPSpray::OnTimer)) return;
  timer = id;
  // Kept apart from the layer, since SetLayer can replace the layer while the timer runs and the
  // kill must reach the window that set it.
  timerWindow_ = layer->factory->window;
  g_timers[id] = this;
}

void OPSpray::StopTimer() {
  if (timer == 0) return;
  g_timers.erase(timer);
  if (timerWindow_ != nullptr) timerWindow_->KillCallbackTimer(timer);
  timer = 0;
  timerWindow_ = nullptr;
}

// While a point is being sprayed, counts is one entry shorter than points; this brings them level.
void OPSpray::CloseCount() {
  counts.push_back(g_burstCounter);
  g_burstCounter = 1;
}

void OPSpray::OnStart(uintptr_t, int32_t x, int32_t y) {
  const POINT point{x, y};
  SetChangedArea(point, radius + 2);
  if (layer != nullptr) {
    RECT none{0, 0, 0, 0};
    deskpane::CInteractLayer* owner = nullptr;
    if (auto* canvas =
            dynamic_cast<deskpane::CGraphicsCanvas*>(layer->FindCanvasOwner(&none, nullptr, &owner, false)))
      canvas->ClearLiveRect(nullptr);
  }
  points.push_back(point);
  // Taken again at the press, since the object may have been created earlier. Draw reseeds with
  // this value and so repeats the live sequence from its first number.
  seed_ = SpraySeedSeconds();
  random_.Seed(seed_);
  Burst();
  StartTimer();
}

void OPSpray::OnMove(uintptr_t, int32_t x, int32_t y) {
  if (points.empty()) return;
  const POINT point{x, y};
  AddChangedPoint(point, radius + 2);
  StopTimer();
  CloseCount();
  points.push_back(point);
  Burst();
  StartTimer();
}

void OPSpray::OnFinish(uintptr_t, int32_t, int32_t) {
  StopTimer();
  if (points.empty()) return;
  CloseCount();
  if (layer != nullptr) layer->ReleaseOperate(this, 0);
  if (ShouldPublish(0)) Publish();
}

void OPSpray::OnCancel(uintptr_t, int32_t x, int32_t y) {
  points.push_back(POINT{x, y});
  StopTimer();
  // The box has to be taken before the points are cleared: without points it is empty and would
  // not cover the painted dots.
  RECT area = GetBoundRect();
  points.clear();
  counts.clear();
  ReleaseCancelled(area);
}

void OPSpray::OnFinishFromOutside() {
  deskpane::InteractMsg up;
  up.message = deskpane::kMsgLButtonUp;
  up.wParam = kMsgFinishSpray;
  if (!points.empty()) {
    up.x = points.back().x;
    up.y = points.back().y;
  }
  ProcessEvent(up);
}

int OPSpray::Draw(deskpane::CGraphicsCanvas* canvas, int32_t, int32_t, int32_t, int32_t, bool) {
  if (canvas == nullptr) return 1;
  Gdiplus::Graphics* graphics = canvas->GetGraphics();
  const Gdiplus::GraphicsContainer saved = graphics->BeginContainer();
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeDefault);
  // The seed the spray was made with: a committed spray looks the same at
  // every redraw and undo.
  random_.Seed(seed_);
  size_t i = 0;
  // Stops at the shorter of the two lists, so a point whose count is still open is left out.
  for (auto point = points.begin(); point != points.end() && i < counts.size(); ++point, ++i)
    for (int32_t burst = 0; burst < counts[i]; burst++) PaintDots(graphics, *point);
  graphics->EndContainer(saved);
  return 1;
}

void OPSpray::Publish() { PublishRecord(*this); }

void OPSpray::ToRecordData(OperationRecordData& data) const {
  IOperation::ToRecordData(data);
  data.radius = radius;
  data.color = color;
  data.times = counts;
}

void OPSpray::FromRecordData(const OperationRecordData& data) {
  IOperation::FromRecordData(data);
  radius = data.radius;
  color = data.color;
  // Density is not among the fields read, so a received spray keeps the default of 40.
  counts = data.times;
}

bool OPSpray::AcceptRecordData(const OperationRecordData& data) const {
  if (data.radius < 1 || data.radius > kMaxSprayRadius || data.points.size() > kMaxRecordPoints) return false;
  int64_t bursts = 0;
  for (int32_t count : data.times) {
    if (count < 0) return false;
    // Summed in 64 bits and checked at each step, so large counts cannot wrap below the limit. A
    // total of exactly 65536 passes; at density 40 that is at most 2,555,904 tries per redraw.
    bursts += count;
    if (bursts > kMaxSprayBursts) return false;
  }
  return true;
}

void RegisterSprayOperation(deskpane::CInteractLayerFactory& factory) {
  factory.RegisterOperationCreator(kSpray, [](intptr_t, intptr_t) -> deskpane::CInteractOperate* { return new OPSpray; });
}

}  // namespace Operations
