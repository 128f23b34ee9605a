// The model of one drawing page: the registry that turns creation codes into
// layers and operations, the fixed stack of the page's layers and the role
// each plays, the current tool and the one floating layer, the layers'
// identifiers that notifications address, and cropped copies and
// thumbnails of the page.
//
// Layers of other kinds register their creators with the factory
// (RegisterLayerCreator); a code nobody registered gives no layer, and the
// page is built from the layers that exist. The factory runs on the canvas
// window's thread and takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "GraphicsCanvas.h"
#include "Interact.h"
#include "PaintParam.h"
#include "XmlDom.h"

namespace Layers {

using deskpane::RECT;

// The page's root: the canvas into which the whole page is composed.
class CAppearanceLayer : public deskpane::CInteractLayer {
 public:
  CAppearanceLayer();
};

// A floating layer; with its own canvas when created with flag bit 0.
class CFloatLayer : public deskpane::CInteractLayer {
 public:
  explicit CFloatLayer(bool ownCanvas);
};

// What the page asks of its paint layer; the paint layer implements it.
class IPaintLayerActions {
 public:
  virtual ~IPaintLayerActions() = default;
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  // Clears the drawing (every operation and the canvas).
  virtual void ClearAll() = 0;
  virtual void SetAntialias(bool on) = 0;
  // The union of the drawn operations' bounds, erasing left out.
  virtual RECT GetContentBounds() const = 0;
  // Draws and stores a picture of the bitmap at the position (truncated
  // toward zero) with the transform (null: none), without an undo
  // checkpoint. The picture takes the bitmap; the transform stays the
  // caller's.
  virtual void AddPicture(Gdiplus::PointF, const Gdiplus::Matrix*, std::unique_ptr<Gdiplus::Bitmap>) {}
};

// What the page asks of a picture placement layer; the layer implements it.
class IPicturePlacement {
 public:
  virtual ~IPicturePlacement() = default;
  virtual void MovePicture(int32_t dx, int32_t dy) = 0;
  virtual void StoreFlag(int32_t flag) = 0;
  // Makes the adjust frame around the picture, once.
  virtual void ShowAdjustFrame() = 0;
};

// What the page asks of its clip layer: the selection that drawing is
// limited to. The clip layer implements it.
class IClipSelection {
 public:
  virtual ~IClipSelection() = default;
  virtual RECT GetSelection() const = 0;
  virtual void SetSelection(const RECT& rect) = 0;
};

// What the page asks of its mask layer; the mask layer implements it.
class IMaskActions {
 public:
  virtual ~IMaskActions() = default;
  // 1 takes the mouse (and shows the hole's frame); anything else lets it
  // through.
  virtual void SetActive(int value) = 0;
  // The rectangle left clear.
  virtual void SetHole(const deskpane::RECT& rect) = 0;
  virtual deskpane::RECT GetHole() const = 0;
  // Makes the frame the user moves and resizes the hole with, once.
  virtual void CreateFrame() = 0;
  // Shows or hides a tip with the text beside the hole's frame.
  virtual void ShowFrameTip(bool show, const char16_t* text) = 0;
};

// What the page asks of its text edit layer: the rectangle text may be
// placed in, given before editing begins. The text edit layer implements it.
class ITextEditBounds {
 public:
  virtual ~ITextEditBounds() = default;
  virtual void SetEditBounds(const deskpane::RECT& bounds) = 0;
};

// What the page asks of its background layer; the background layer
// implements it.
class IBackgroundActions {
 public:
  virtual ~IBackgroundActions() = default;
  // Replaces the background by a new one of the kind (0 colour, 1 picture)
  // taken from the page's paint parameters.
  virtual void SetBackgroundKind(int kind) = 0;
};

}  // namespace Layers

namespace deskpane {

// The board options of a canvas window, which every page's layers read.
struct VoravadiOptions {
  uint16_t boardMode = 0;
  RECT drawRect{0, 0, 0, 0};
  uint32_t maskFlags = 0;
  uint32_t clipFlags = 0;
  int32_t imageX = 0;
  int32_t imageY = 0;
};

// A window that keeps board options (the canvas window).
class IBoardOptions {
 public:
  virtual ~IBoardOptions() = default;
  virtual VoravadiOptions& GetOptions() = 0;
};

// Layer and operation codes the page knows by number.
enum : uint32_t {
  kLayerAppearance = 10,
  kLayerBackground = 11,
  kLayerFloat = 12,
  kLayerPaint = 4096,
  kLayerPicture = 32779,
  kLayerObjectAdjust = 32780,
  kLayerTextEdit = 32782,
  kLayerMask = 32783,
  kLayerSelect = 32784,
  kLayerTooltips = 32785,
  kLayerGrayed = 32786,
  kLayerAnimate = 32787,
  kLayerClip = 32788,
  kLayerCaptureAdjust = 32789,
  kLayerCaptureTips = 32790,
};

// Tool codes with an action of their own (never stored as the tool).
enum : uint32_t { kToolText = 4104, kToolClear = 8191, kToolUndo = 37138, kToolRedo = 37139 };

// Messages between the page and its layers.
enum : uint32_t {
  kMsgLayerUpdate = 1825,       // wParam: the "layer_data" element
  kMsgOperationLoad = 1826,     // wParam: the "operation" element
  kMsgLayerCommand = 1827,      // wParam: the "command_data" element
  kMsgBackgroundLoad = 1833,    // wParam: the "operation" element
  kMsgSetLayerId = 1835,        // wParam: const std::u16string*
  kMsgGetLayerId = 1836,        // wParam: std::u16string* to fill; result non-zero when filled
  kMsgClipAdjust = 1855,        // lParam (and wParam): 6 start adjusting, 7 stop
  kMsgFloatComplete = 1856,     // result: void (*)(intptr_t), extra: its argument
};

inline constexpr char16_t kPaintLayerId[] = u"{21C51742-E1FD-4171-980D-9EC377286689}";
inline constexpr char16_t kBackgroundLayerId[] = u"{DA3280FA-5631-4EE2-B57A-0CF47F9F3DB7}";

class CVoravadiFactory : public CInteractLayerFactory {
 public:
  // The page size and board mode are the canvas window's.
  CVoravadiFactory(CInteractWnd* window, int32_t pageWidth, int32_t pageHeight, int boardMode = 1);
  ~CVoravadiFactory() override;
  void OnLayerDestroyed(CInteractLayer* layer) override;

  // Builds the page's stack from the layers whose codes are registered.
  void BuildLayers();
  void SetTool(uint32_t code);
  uint32_t GetTool() const { return currentTool; }
  void CloseFloatLayer(bool commit);

  // Closes the float layer with commit and places a picture layer for the
  // bitmap (which it takes over) at (x, y), with its adjust frame; null,
  // the caller keeping the bitmap, for a bitmap without area or when no
  // picture layer can be made.
  CInteractLayer* CreatePictureLayer(Gdiplus::Bitmap* bitmap, int32_t x, int32_t y, int32_t flag);
  // The paint layer's AddPicture; nothing without a paint layer.
  void AddPicture(Gdiplus::PointF position, const Gdiplus::Matrix* transform, std::unique_ptr<Gdiplus::Bitmap> bitmap);
  CInteractLayer* CreateTextEditLayer();
  CInteractLayer* CreateMaskLayer();
  CInteractLayer* CreateClipLayer();
  CInteractLayer* CreateTooltipsLayer(CInteractLayer* parent = nullptr);
  CInteractLayer* CreateCaptureTipsLayer(CInteractLayer* parent = nullptr);
  // Creates the clip layer when missing (in any board mode). With `store`
  // a non-negative `flags` and a non-null `rect` are saved in the window's
  // options (clipFlags, drawRect). Unless `noApply`, a non-negative `flags`
  // with bit 1 shows the layer, without hides it, and a rectangle becomes
  // its selection.
  void SetClipOptions(int32_t flags, const RECT* rect, bool noApply, bool store);
  // The same for the mask layer (maskFlags): bit 1 shows it, bit 0 makes
  // it take the mouse, and a rectangle becomes its hole.
  void SetMaskOptions(int32_t flags, const RECT* rect, bool noApply, bool store);
  // Passes the flag and text on to the mask layer's frame tip.
  void SetMaskText(bool flag, const char16_t* text);
  // What the mask layer reports: its state (maskFlags) when not negative,
  // and its hole as the window's rectangle when given.
  void SetMaskState(int32_t state, const RECT* rect);
  void SetBackgroundKind(int kind);

  void RegisterLayerId(CInteractLayer* layer, const std::u16string& id);
  CInteractLayer* FindLayerById(const std::u16string& id) const;
  // Applies an incoming notification document; malformed input, a wrong
  // root or type, missing elements and unknown layers change nothing.
  void ApplyNotification(const std::u16string& text);
  // Makes `notify` (type "voravadi", version "1.0") > `factory` (id "") >
  // the layer's element the document's content. Returns 0.
  int WrapNotification(XmlDocument& document, const XmlElement& layerElement);

  // Renders what of the rectangle the root canvas must show again; the
  // part found goes to `out`.
  void FlushRegion(long left, long top, long right, long bottom, RECT* out);
  // A 32-bit ARGB copy of the page inside the rectangle (cut to the
  // canvas, written to `out`); null when empty.
  std::unique_ptr<Gdiplus::Bitmap> CopyCanvasRegion(const RECT& rect, RECT* out);
  // The area scaled to fit width x height, centred on opaque white.
  std::unique_ptr<Gdiplus::Bitmap> MakeThumbnail(const RECT& rect, int32_t width, int32_t height);
  void SetThumbnail(const RECT& rect, int32_t width, int32_t height);
  void RefreshThumbnail();
  RECT GetContentBounds() const;
  // The area drawing may use: the clip selection in board mode 3, else the
  // mask's hole, else the paint layer's whole size.
  RECT GetWorkRect() const;

  void CenterLayer(const RECT& rect, CInteractLayer* layer);
  void CenterLayers(const RECT& rect);
  void AddCentredLayer(CInteractLayer* layer) { centredLayers.insert(layer); }
  void RemoveCentredLayer(CInteractLayer* layer) { centredLayers.erase(layer); }
  CInteractLayer* GetSelectLayer() const;

  CInteractLayer* GetRootLayer() const { return rootLayer; }
  CInteractLayer* GetBackgroundLayer() const { return backgroundLayer; }
  CInteractLayer* GetPaintLayer() const { return paintLayer; }
  CInteractLayer* GetClipLayer() const { return clipLayer; }
  CInteractLayer* GetMaskLayer() const { return maskLayer; }
  CInteractLayer* GetGrayedLayer() const { return grayedLayer; }
  CInteractLayer* GetAnimateLayer() const { return animateLayer; }
  CInteractLayer* GetFloatLayer() const { return floatLayer; }
  Gdiplus::Bitmap* GetThumbnail() const { return thumbnail.get(); }
  CPaintParam& GetPaintParam() { return paintParam; }
  CGraphicsCanvas* GetRootCanvas() const;
  Gdiplus::Bitmap* GetRootBitmap() const;

  int32_t pageWidth;
  int32_t pageHeight;
  int boardMode;

  CInteractLayer* rootLayer = nullptr;
  CInteractLayer* backgroundLayer = nullptr;
  CInteractLayer* paintLayer = nullptr;
  CInteractLayer* tooltipsLayer = nullptr;
  CInteractLayer* floatLayer = nullptr;
  CInteractLayer* maskLayer = nullptr;
  CInteractLayer* grayedLayer = nullptr;
  CInteractLayer* animateLayer = nullptr;
  CInteractLayer* clipLayer = nullptr;
  CPaintParam paintParam;
  std::map<std::u16string, CInteractLayer*> layersById;
  uint32_t currentTool = 0;
  std::set<CInteractLayer*> centredLayers;
  int32_t thumbnailWidth = 0;
  int32_t thumbnailHeight = 0;
  RECT thumbnailRect{0, 0, 0, 0};
  std::unique_ptr<Gdiplus::Bitmap> thumbnail;

 private:
  Layers::IPaintLayerActions* PaintActions() const;
  CInteractLayer* CreateOverlay(uint32_t code, CInteractLayer* parent);
};

}  // namespace deskpane
