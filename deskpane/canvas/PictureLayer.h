// The picture placement layer: an inserted, dropped or pasted picture shown
// above the page in an adjust frame, where the user moves it, scales it by
// its corners and edges and turns it by the knob, until the placement ends.
// Committed, it becomes a picture operation on the current paint layer (in
// the GIF maker, a picture on every page); cancelled, it is discarded.
//
// The page creates it (code 32779): flag bit 1 hands over a Gdiplus::Bitmap,
// else bit 0 names a file. The page ends the placement with message 1856,
// whose answer is RunPictureCommit and its record, run after the layer is
// deleted. Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AdjustLayer.h"
#include "Interact.h"
#include "PaintParam.h"
#include "VoravadiFactory.h"
#include "gdi/Gdiplus.h"

namespace deskpane {
class CVoravadiWnd;
}

namespace Layers {

// What the layer hands out when the placement ends with commit: in the GIF
// maker the position, a copy of the transform, the picture and the window;
// otherwise only the page whose tool is selected again.
struct PictureCommitRecord {
  int32_t x = 0;
  int32_t y = 0;
  Gdiplus::Matrix* transform = nullptr;  // owned; GIF maker only
  std::shared_ptr<const Gdiplus::Bitmap> bitmap;  // GIF maker only
  deskpane::CVoravadiWnd* window = nullptr;
  deskpane::CVoravadiFactory* owner = nullptr;
};

// Runs a record (the GIF maker's pages get the picture, or the owner's tool
// is selected again) and frees it with what it owns.
void RunPictureCommit(intptr_t record);

class CPictureLayer : public deskpane::CInteractLayer, public IPicturePlacement {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Follows the page's parameters: keeps the colour's alpha byte.
  class CParamObserver : public deskpane::IObserver {
   public:
    explicit CParamObserver(CPictureLayer* owner) : owner(owner) {}
    bool Update(deskpane::ISubject* subject) override;
    CPictureLayer* owner;
  };

  CPictureLayer();
  // Deletes the adjust frame when it is still there.
  ~CPictureLayer() override;

  // Takes the bitmap (replacing image and cache) and its size; ready.
  void SetPicture(Gdiplus::Bitmap* bitmap);
  // Reads the whole file, then decodes it; a file that does not read gives
  // no picture.
  void SetPictureFile(const std::u16string& file);
  void ShowAdjustFrame() override;
  void MovePicture(int32_t dx, int32_t dy) override;
  void StoreFlag(int32_t value) override { flag = value; }
  // Renders the cache when asked and there is none; drops it for false.
  void BuildCache(bool build);
  // Leaves a picture operation with this layer's picture on the page's
  // paint layer.
  void Commit();

  Gdiplus::Matrix Placement() const;
  Gdiplus::RectF Box() const;
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;

  CParamObserver observer{this};
  uint8_t opacity = 255;
  // Never changed once taken, so the cache and the committed picture may
  // share it.
  std::shared_ptr<const Gdiplus::Bitmap> image;
  std::unique_ptr<Gdiplus::CachedBitmap> cache;
  Gdiplus::Matrix transform;
  bool hasTransform = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool ready = false;
  std::u16string path;
  deskpane::CInteractLayer* frame = nullptr;
  bool gifMode = false;
  std::u16string tip;
  int32_t flag = 0;

  // The map's handlers.
  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitClient; }
  intptr_t OnAdjust(InteractMsg& msg);
  intptr_t OnFinish(InteractMsg& msg);
  void OnLButtonDown(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnWheel(InteractMsg&) { return 1; }

 private:
  deskpane::CVoravadiFactory* Page() const;
  deskpane::CInteractLayer* LiveFrame() const;
  Gdiplus::Graphics* CanvasGraphics();
  void RepaintBox(const Gdiplus::RectF& box);
  RECT BoxRect(const Gdiplus::RectF& box) const;
  intptr_t Scale(AdjustRecord& record);
  void Attach();
  void Detach();
  deskpane::CPaintParam* attachedTo = nullptr;
};

// Registers code 32779 with the page.
void RegisterPictureLayer(deskpane::CVoravadiFactory& page);

}  // namespace Layers
