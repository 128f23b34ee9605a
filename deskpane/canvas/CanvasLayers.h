// The layers of a drawing page that the canvas window builds on: the paint
// layer (the drawing, its undo history and base images), the background
// layer (a colour or a picture), the select layer (a rubber band, registered
// but never created by the system) and the animate layer (a multi-frame
// image on a timer).
//
// Everything runs on the canvas window's thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataCache.h"
#include "GraphicsCanvas.h"
#include "Interact.h"
#include "Operation.h"
#include "VoravadiFactory.h"
#include "XmlDom.h"
#include "gdi/FrameImage.h"

namespace deskpane {
class CVoravadiWnd;
}

namespace Operations {
class OPBackground;
}

namespace Layers {

using deskpane::InteractMsg;
using deskpane::POINT;
using deskpane::RECT;

// Registers the creators of these layers and every drawing operation with a
// page.
void RegisterCanvasLayers(deskpane::CVoravadiFactory& page);

class CPaintLayer : public deskpane::CInteractLayer, public IPaintLayerActions {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // Undo keeps at most this many canvas images.
  static constexpr size_t kMaxCheckpoints = 31;
  // A base image is taken every this many operations.
  static constexpr size_t kBaseInterval = 200;

  CPaintLayer();
  ~CPaintLayer() override;

  void ReleaseOperate(deskpane::CInteractOperate* operation, int code) override;
  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  // Takes ownership on success: -1 appends (and keeps the base images), any
  // other index from 0 to the size of `drawn` inserts there. False, the
  // caller keeping the operation, for an index out of range.
  virtual bool InsertOperation(Operations::IOperation* operation, int index);

  // Draws and stores an operation that did not come from the mouse; no undo
  // checkpoint.
  void Commit(Operations::IOperation* operation);
  void PushCheckpoint();
  void EnsureCheckpoint();
  void Undo() override;
  void Redo() override;
  void ClearAll() override;
  void SetAntialias(bool on) override { antialias = on; }
  RECT GetContentBounds() const override;
  void AddPicture(Gdiplus::PointF position, const Gdiplus::Matrix* transform,
                  std::unique_ptr<Gdiplus::Bitmap> bitmap) override;
  bool CanUndo() const;
  bool CanRedo() const { return !redoCheckpoints.empty(); }
  bool CanClear() const { return !drawn.empty(); }
  void RedrawCurrent();
  // Message 1826: 0 when the operation was made (or the action needs
  // nothing), -1 when the element is unusable.
  intptr_t CreateOperationFromXml(const XmlElement& element);
  deskpane::CGraphicsCanvas* OwnCanvas() const { return static_cast<deskpane::CGraphicsCanvas*>(canvas); }

  std::vector<Operations::IOperation*> drawn;
  std::vector<Operations::IOperation*> undone;
  bool antialias = false;
  std::u16string id;
  int32_t timestamp = 0;
  int32_t owner = 0;
  std::unique_ptr<Gdiplus::Bitmap> baseImageA;
  std::unique_ptr<Gdiplus::Bitmap> baseImageB;
  std::unique_ptr<Gdiplus::Bitmap>* baseImage = nullptr;
  int32_t baseCountA = 0;
  int32_t baseCountB = 0;
  bool inserted = false;
  deskpane::CInteractOperate* keptOperation = nullptr;
  std::list<std::unique_ptr<DataCache::CCacheableBitmap>> undoCheckpoints;
  std::list<std::unique_ptr<DataCache::CCacheableBitmap>> redoCheckpoints;
  bool undoBlocked = false;
  bool historyFromBlank = true;
  std::recursive_mutex operationsLock;
  // Operations that answered their load with "kept alive": not drawn, but
  // owned here so that they do not outlive the layer.
  std::vector<std::unique_ptr<Operations::IOperation>> keptAlive;

  // The map's handlers.
  intptr_t OnHitTest(int32_t x, int32_t y);
  intptr_t OnButtonDown(InteractMsg& msg);
  void OnRightButtonUp(uintptr_t keys, int32_t x, int32_t y);
  void OnDoubleClick(uintptr_t keys, int32_t x, int32_t y);
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);
  void OnKey(uintptr_t key, int32_t x, intptr_t flags);
  void OnKeyUp(uintptr_t key, int32_t x, intptr_t flags);
  intptr_t OnUpdate(InteractMsg& msg);
  intptr_t OnPaintElement(InteractMsg& msg);
  intptr_t OnCommand(InteractMsg& msg);
  intptr_t OnPublish(uintptr_t document, intptr_t element);
  intptr_t OnSetId(InteractMsg& msg);
  intptr_t OnGetId(InteractMsg& msg);
  intptr_t OnSetTimestamp(InteractMsg& msg);
  intptr_t OnStampNow(InteractMsg& msg);
  intptr_t OnSetOwner(InteractMsg& msg);
  intptr_t OnGetOwner(InteractMsg& msg);
  void OnCreated() {}

 private:
  deskpane::CVoravadiWnd* Window() const;
  deskpane::CVoravadiFactory* Page() const;
  void Notify(int32_t code, intptr_t parameter = 0) const;
  void ShowImage(Gdiplus::Bitmap* image);
  void ShowCheckpoint(DataCache::CCacheableBitmap& checkpoint);
  void ClearCanvas(uint32_t argb);
  void DeleteOperations();
};

class CBackgroundLayer : public deskpane::CInteractLayer, public IBackgroundActions {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  CBackgroundLayer();
  ~CBackgroundLayer() override;

  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  void SetBackgroundKind(int kind) override;
  // Applies a waiting picture whose file has arrived under the identifier.
  void UsePicture(Operations::OPBackground* operation, const std::u16string& uniqueId);
  void DropWaiting();

  Operations::OPBackground* current = nullptr;
  Operations::OPBackground* waiting = nullptr;
  std::u16string id;
  int32_t timestamp = 0;
  int32_t owner = 0;

  // The map's handlers.
  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitClient; }
  void OnCreated();
  intptr_t OnPublish(uintptr_t document, intptr_t element);
  intptr_t OnNotification(InteractMsg& msg);
  intptr_t OnSetId(InteractMsg& msg);
  intptr_t OnGetId(InteractMsg& msg);
  intptr_t OnSetTimestamp(InteractMsg& msg);
  intptr_t OnStampNow(InteractMsg& msg);

 private:
  deskpane::CVoravadiWnd* Window() const;
  void Replace(Operations::OPBackground* next);
};

class CSelectLayer : public deskpane::CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  CSelectLayer();
  // `selection` less the frame margins (10 left and top, 9 right and bottom).
  void GetInnerRect(RECT* out) const;

  deskpane::CInteractLayer* adjustFrame = nullptr;
  RECT selection{0, 0, 0, 0};
  POINT anchor{0, 0};

  // The map's handlers.
  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitClient; }
  void OnCreated();
  void OnButtonDown(uintptr_t keys, int32_t x, int32_t y);
  intptr_t OnTrack(InteractMsg& msg);
  void OnSetCursor(uintptr_t keys, int32_t x, int32_t y);
};

class CAnimateLayer : public deskpane::CInteractLayer {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  static constexpr uintptr_t kTimerId = 1001;

  CAnimateLayer();
  ~CAnimateLayer() override;

  void Draw(deskpane::CBaseCanvas* canvas, const RECT& destination, const RECT& source) override;
  bool LoadAnimation(const char16_t* path);
  void Start();
  void Stop();
  bool IsRunning() const { return timer; }
  int32_t GetAnimationWidth() const { return int32_t(image.GetWidth()); }
  int32_t GetAnimationHeight() const { return int32_t(image.GetHeight()); }
  void ReleaseFrames() { image.ReleaseImage(); }
  void NextFrame();

  bool timer = false;
  gdi::FrameImage image;
  uint32_t frame = 0;
  int32_t delay = 100;

  // The map's handlers.
  intptr_t OnHitTest(int32_t, int32_t) { return deskpane::kHitTransparent; }
  void OnTimer(uintptr_t, intptr_t) { NextFrame(); }
};

}  // namespace Layers
