// The picture placement layer (see PictureLayer.h).
#include "PictureLayer.h"

#include <algorithm>

#include "CanvasLayers.h"
#include "GraphicsCanvas.h"
#include "PictureOperation.h"
#include "VoravadiWnd.h"

namespace Layers {

namespace {
// Carries one placed picture from creation to its end as an interactive layer. x, y, width, height
// and transform are the whole placement; Placement and Box derive the geometry from them on
// demand, and drawing, hit boxes and repaints go through these two. The adjust frame sends its
// drags as records to OnAdjust, which changes the placement, drops the cache when the picture's
// pixels change, and repaints the old and new boxes. The end runs through the page's
// CloseFloatLayer, and OnFinish then leaves either a paint operation or a record for
// RunPictureCommit, which must live without the layer.
const deskpane::InteractMapEntry kPictureLayerEntries[] = {
    deskpane::InteractOn<102, &CPictureLayer::OnHitTest>(deskpane::kMsgHitTest),
    deskpane::InteractOn<20, &CPictureLayer::OnAdjust>(kMsgAdjustRecord),
    deskpane::InteractOn<20, &CPictureLayer::OnFinish>(deskpane::kMsgFloatComplete),
    deskpane::InteractOn<100, &CPictureLayer::OnLButtonDown>(deskpane::kMsgLButtonDown),
    deskpane::InteractOn<20, &CPictureLayer::OnWheel>(deskpane::kMsgMouseWheel),
};

// One past the codes ResizeSigns knows, so a knob record resizes nothing, and a record with
// another code turns by 0 degrees.
constexpr int32_t kKnobDirection = 9;

// The signs a resize handle moves the edges by (direction codes 0-8, row
// by row; the middle and anything else move nothing).
struct Signs {
  int32_t x, y;
};
// A drag times its sign is growth: the left handle (3) pulled by dx = -20 gives -20 * -1 = +20. A
// sign of 0 leaves that axis alone.
Signs ResizeSigns(int32_t direction) {
  static const Signs kSigns[9] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  return direction >= 0 && direction < 9 ? kSigns[direction] : Signs{0, 0};
}
}  // namespace

DESKPANE_MESSAGE_MAP(CPictureLayer, deskpane::CInteractLayer, kPictureLayerEntries);

bool CPictureLayer::CParamObserver::Update(deskpane::ISubject* subject) {
  // The top byte of the colour is its alpha: 0x80FF0000 gives an opacity of 128.
  if (auto* params = dynamic_cast<deskpane::CPaintParam*>(subject); params != nullptr && owner != nullptr)
    owner->opacity = uint8_t(params->color >> 24);
  return true;
}

CPictureLayer::CPictureLayer() = default;

// The observer leaves the page's parameters first, or they would keep a pointer into a dead layer.
// The frame goes too, since its target is this layer.
CPictureLayer::~CPictureLayer() {
  Detach();
  if (deskpane::CInteractLayer* live = LiveFrame()) delete live;
  frame = nullptr;
}

deskpane::CVoravadiFactory* CPictureLayer::Page() const {
  return dynamic_cast<deskpane::CVoravadiFactory*>(factory);
}

// The frame can be deleted by others, which leaves the pointer dangling. It is therefore only
// compared through IsLayer here, and must not be dereferenced before this check.
deskpane::CInteractLayer* CPictureLayer::LiveFrame() const {
  return frame != nullptr && factory != nullptr && factory->IsLayer(frame) ? frame : nullptr;
}

void CPictureLayer::Attach() {
  deskpane::CVoravadiFactory* page = Page();
  // A second call does nothing, so ShowAdjustFrame may call this each time without attaching the
  // observer twice.
  if (page == nullptr || attachedTo != nullptr) return;
  attachedTo = &page->GetPaintParam();
  attachedTo->Attach(&observer);
  // Pulled once by hand, so opacity is right before the first change is announced.
  observer.Update(attachedTo);
}

void CPictureLayer::Detach() {
  if (attachedTo != nullptr) attachedTo->Detach(&observer);
  attachedTo = nullptr;
}

// Takes ownership of the bitmap. Null is accepted and gives a size of 0 by 0; position and
// transform stay as they were.
void CPictureLayer::SetPicture(Gdiplus::Bitmap* bitmap) {
  cache.reset();
  image.reset(bitmap);
  width = image != nullptr ? int32_t(image->GetWidth()) : 0;
  height = image != nullptr ? int32_t(image->GetHeight()) : 0;
  ready = true;
}

void CPictureLayer::SetPictureFile(const std::u16string& file) {
  // Kept even when loading fails; in that case the earlier picture, size and ready flag stay
  // untouched.
  path = file;
  std::unique_ptr<Gdiplus::Bitmap> loaded(Gdiplus::Bitmap::FromFile(file.c_str()));
  if (loaded == nullptr) return;
  SetPicture(loaded.release());
}

Gdiplus::Matrix CPictureLayer::Placement() const {
  return Operations::PicturePlacement(width, height, x, y, &transform);
}

Gdiplus::RectF CPictureLayer::Box() const { return Operations::PictureBox(Placement(), width, height); }

// One pixel wider on each side than the box: a box at 10, 20 of 100 by 50 gives 9, 19, 111, 71.
RECT CPictureLayer::BoxRect(const Gdiplus::RectF& box) const {
  const long left = Operations::TruncateEdge(box.X), top = Operations::TruncateEdge(box.Y);
  return RECT{left - 1, top - 1, left + Operations::TruncateEdge(box.Width) + 1,
              top + Operations::TruncateEdge(box.Height) + 1};
}

void CPictureLayer::RepaintBox(const Gdiplus::RectF& box) { Invalidate(BoxRect(box)); }

Gdiplus::Graphics* CPictureLayer::CanvasGraphics() {
  RECT area{0, 0, 0, 0};
  deskpane::CInteractLayer* owner = nullptr;
  auto* canvasOwner = dynamic_cast<deskpane::CGraphicsCanvas*>(FindCanvasOwner(&area, nullptr, &owner, false));
  return canvasOwner != nullptr ? canvasOwner->GetGraphics() : nullptr;
}

// An existing cache is kept without checking that it still fits. Code that changes the transform
// or the image must therefore reset it first; a plain move need not, as it leaves the pixels
// alike.
void CPictureLayer::BuildCache(bool build) {
  if (!build) {
    cache.reset();
    return;
  }
  if (cache != nullptr) return;
  cache = Operations::RenderPictureCache(image, width, height, &transform, hasTransform, Box(),
                                         CanvasGraphics());
}

// Changes the position only; the caller repaints.
void CPictureLayer::MovePicture(int32_t dx, int32_t dy) {
  x += dx;
  y += dy;
}

void CPictureLayer::ShowAdjustFrame() {
  Attach();
  // While the frame lives, a further call leaves it as it is.
  if (LiveFrame() != nullptr || factory == nullptr) return;
  frame = factory->CreateLayer(deskpane::kLayerObjectAdjust, parent, deskpane::kLayerTopBand, 0);
  auto* adjust = dynamic_cast<CObjectAdjustLayer*>(frame);
  if (adjust == nullptr) return;
  adjust->SetTarget(this);
  adjust->SetBodyOptions(true, false);
  adjust->SetResizeMode(3);
  adjust->SetRotateMode(2);
  adjust->SetFinishOnDoubleClick(true);
  adjust->SetSizeLimits(1, 1, -1, -1);
  adjust->PlaceAround(x, y, long(x) + width, long(y) + height);
  auto* window = Page() != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(Page()->window) : nullptr;
  // Held in a member because ShowTip gets a bare pointer into it.
  tip = window != nullptr ? window->GetText(u"confirm_picture_adjusting") : std::u16string();
  adjust->ShowTip(true, tip.c_str());
}

void CPictureLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT& source) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr || graphicsCanvas->GetGraphics() == nullptr) return;
  const Gdiplus::RectF box = Box();
  // Nothing is drawn when the padded box misses the part being painted.
  if (deskpane::IsRectEmpty(deskpane::IntersectRect(BoxRect(box), source))) return;
  Operations::DrawPicture(*graphicsCanvas->GetGraphics(), cache.get(), image.get(), width, height, Placement(),
                          box);
}

// Multiplies the size by the drag relative to record.start. With a start 100 wide, the right
// handle (5) and dx = 20, fx is 20 / 100 + 1 = 1.2, fy stays 1 and x moves by 10. An empty start
// rectangle is refused, as it would divide by zero.
intptr_t CPictureLayer::Scale(AdjustRecord& record) {
  const long rw = record.start.right - record.start.left, rh = record.start.bottom - record.start.top;
  if (rw <= 0 || rh <= 0) return -1;
  const Signs s = ResizeSigns(record.direction);
  float fx = float(record.dx * s.x) / float(rw) + 1, fy = float(record.dy * s.y) / float(rh) + 1;
  // A factor of exactly 0 would flatten the matrix for good, as no later scaling could bring the
  // size back.
  if (fx == 0) fx = 1;
  if (fy == 0) fy = 1;
  // The old box is invalidated before the transform changes, because Box could not give it
  // afterwards.
  RepaintBox(Box());
  cache.reset();
  transform.Scale(fx, fy, Gdiplus::MatrixOrderAppend);
  // Scaling about the centre moves the edge by the whole drag only when the
  // centre follows by half of it.
  if (s.x != 0) x += record.dx / 2;
  if (s.y != 0) y += record.dy / 2;
  const Gdiplus::RectF box = Box();
  // The record gets the new box, so that a further step using it is measured against the present
  // size and not the one before.
  record.start = RECT{Operations::TruncateEdge(box.X), Operations::TruncateEdge(box.Y),
                      Operations::TruncateEdge(double(box.X) + box.Width),
                      Operations::TruncateEdge(double(box.Y) + box.Height)};
  RepaintBox(box);
  return 0;
}

// Dispatches on the record's action: 0 scales, 1 only marks the transform as used, 2 turns, 3
// moves, 4 previews a turn and 5 ends the placement. A null record or another action answers -1.
// hasTransform matters later, since Commit hands the matrix on only when it is set.
intptr_t CPictureLayer::OnAdjust(InteractMsg& msg) {
  auto* record = reinterpret_cast<AdjustRecord*>(msg.wParam);
  if (record == nullptr) return -1;
  const float angle = record->direction == kKnobDirection ? record->angle : 0.0f;
  switch (record->action) {
    case 0: hasTransform = true; return Scale(*record);
    case 1: hasTransform = true; return 0;
    case 2: {
      hasTransform = true;
      // The cached pixels show the old angle. Until a move or the commit builds a new cache, Draw
      // passes a null cache along with the image.
      cache.reset();
      RepaintBox(Box());
      transform.Rotate(angle, Gdiplus::MatrixOrderAppend);
      const Gdiplus::RectF box = Box();
      record->start = RECT{Operations::TruncateEdge(box.X), Operations::TruncateEdge(box.Y),
                           Operations::TruncateEdge(double(box.X) + box.Width),
                           Operations::TruncateEdge(double(box.Y) + box.Height)};
      RepaintBox(box);
      return 0;
    }
    case 3: {
      const Gdiplus::RectF before = Box();
      x += record->dx;
      y += record->dy;
      // Built on the first move and kept through the following ones, so a drag does not render the
      // picture anew at each step.
      BuildCache(true);
      RepaintBox(before);
      RepaintBox(Box());
      return 0;
    }
    case 4: {
      // A preview: only the frame's outline follows the turn.
      Gdiplus::Matrix turned(transform);
      // Works on the copy, so the layer's transform, cache and picture on screen stay put.
      turned.Rotate(angle, Gdiplus::MatrixOrderAppend);
      Gdiplus::PointF corners[4] = {
          {0, 0}, {float(width), 0}, {float(width), float(height)}, {0, float(height)}};
      Operations::PicturePlacement(width, height, x, y, &turned).TransformPoints(corners, 4);
      // The corners go clockwise from the picture's own top left.
      for (int i = 0; i < 4; ++i)
        record->points[i] = POINT{Operations::TruncateEdge(corners[i].X), Operations::TruncateEdge(corners[i].Y)};
      return 0;
    }
    case 5: {
      // The placement ends here, and this layer with it: only locals after.
      deskpane::CVoravadiFactory* page = Page();
      if (page != nullptr && page->GetFloatLayer() == this) page->CloseFloatLayer(true);
      return 0;
    }
    default: return -1;
  }
}

// Answers with a function and, in msg.extra, its argument. Since both outlive the layer, the GIF
// branch copies the transform and moves the image out. The other branch commits at once and leaves
// only the page.
intptr_t CPictureLayer::OnFinish(InteractMsg& msg) {
  auto* record = new PictureCommitRecord;
  if (gifMode) {
    record->x = x;
    record->y = y;
    record->transform = new Gdiplus::Matrix(transform);
    record->bitmap = std::move(image);
    record->window = Page() != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(Page()->window) : nullptr;
    cache.reset();
  } else {
    Commit();
    record->owner = Page();
  }
  msg.extra = reinterpret_cast<intptr_t>(record);
  return reinterpret_cast<intptr_t>(&RunPictureCommit);
}

void CPictureLayer::OnLButtonDown(uintptr_t, int32_t, int32_t) {
  // The frame goes before the page closes this layer, while the members can still be used.
  if (deskpane::CInteractLayer* live = LiveFrame()) delete live;
  frame = nullptr;
  deskpane::CVoravadiFactory* page = Page();
  // Closing deletes this layer: only locals after.
  if (page != nullptr && page->GetFloatLayer() == this) page->CloseFloatLayer(true);
}

// Does nothing without a page or a picture.
void CPictureLayer::Commit() {
  deskpane::CVoravadiFactory* page = Page();
  if (page == nullptr || image == nullptr) return;
  deskpane::CInteractOperate* made = page->CreateOperation(Operations::kPicture, 0, 0);
  auto* picture = dynamic_cast<Operations::OPPicture*>(made);
  deskpane::CInteractLayer* paint = page->GetPaintLayer();
  if (picture == nullptr || paint == nullptr) {
    // Deletes through made and not picture, because picture is null when the cast failed.
    delete made;
    return;
  }
  // Must come before Init, which takes the cache by move; the image is shared instead and stays
  // with the layer.
  BuildCache(true);
  picture->AssignLayer(paint);
  picture->Init(image, std::move(cache), x, y, hasTransform ? &transform : nullptr, true);
  picture->path = path;
  paint->SetOperate(picture);
  paint->ReleaseOperate(picture, 0);
}

void RunPictureCommit(intptr_t argument) {
  // Takes the record over, so it is freed on each path out and an argument must be run only once.
  std::unique_ptr<PictureCommitRecord> record(reinterpret_cast<PictureCommitRecord*>(argument));
  if (record == nullptr) return;
  // The record holds a bare pointer and would not free the matrix itself.
  std::unique_ptr<Gdiplus::Matrix> transform(record->transform);
  if (record->window != nullptr && record->bitmap != nullptr)
    record->window->InsertPicturePages(Gdiplus::PointF{float(record->x), float(record->y)}, transform.get(),
                                       record->bitmap.get());
  if (record->owner != nullptr) record->owner->SetTool(record->owner->GetTool());
}

void RegisterPictureLayer(deskpane::CVoravadiFactory& page) {
  page.RegisterLayerCreator(deskpane::kLayerPicture, [](uint32_t flags, intptr_t parameter) -> deskpane::CInteractLayer* {
    if (parameter == 0) return nullptr;
    // Tested before bit 0, so flags of 3 read the parameter as a bitmap. A zero parameter or
    // neither bit creates no layer.
    if (flags & 2) {
      auto* layer = new CPictureLayer;
      layer->SetPicture(reinterpret_cast<Gdiplus::Bitmap*>(parameter));
      return layer;
    }
    if (flags & 1) {
      auto* layer = new CPictureLayer;
      layer->SetPictureFile(reinterpret_cast<const char16_t*>(parameter));
      return layer;
    }
    return nullptr;
  });
}

}  // namespace Layers
