// The paint layer (see CanvasLayers.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Base64.h"
#include "CanvasLayers.h"
#include "DrawingOperations.h"
#include "OperationRecord.h"
#include "PictureOperation.h"
#include "VoravadiWnd.h"
#include "ZelTime.h"
#include "win/Window.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

// Keeps a drawing twice over: as operations in drawn, which Draw can replay, and as pixels on the
// layer's own canvas. A press starts a gesture in OnButtonDown, and ReleaseOperate stores it and
// pushes a checkpoint; pictures and operations read from XML go through Commit instead. Both ways
// lead to InsertOperation, which from time to time replaces the oldest operations by a base image.
// Undo and Redo move whole canvas images between two checkpoint lists and shift the operations
// alongside. Changes to drawn and undone are made under operationsLock.
const deskpane::InteractMapEntry kPaintEntries[] = {
    InteractOn<102, &CPaintLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<20, &CPaintLayer::OnButtonDown>(deskpane::kMsgLButtonDown),
    InteractOn<100, &CPaintLayer::OnRightButtonUp>(deskpane::kMsgRButtonUp),
    InteractOn<100, &CPaintLayer::OnDoubleClick>(deskpane::kMsgLButtonDblClk),
    InteractOn<100, &CPaintLayer::OnSetCursor>(deskpane::kMsgSetCursor),
    InteractOn<150, &CPaintLayer::OnKey>(deskpane::kMsgKeyDown),
    InteractOn<150, &CPaintLayer::OnKeyUp>(deskpane::kMsgKeyUp),
    InteractOn<20, &CPaintLayer::OnUpdate>(deskpane::kMsgLayerUpdate),
    InteractOn<20, &CPaintLayer::OnPaintElement>(deskpane::kMsgOperationLoad),
    InteractOn<20, &CPaintLayer::OnCommand>(deskpane::kMsgLayerCommand),
    InteractOn<50, &CPaintLayer::OnPublish>(1830),
    InteractOn<20, &CPaintLayer::OnSetId>(deskpane::kMsgSetLayerId),
    InteractOn<20, &CPaintLayer::OnGetId>(deskpane::kMsgGetLayerId),
    InteractOn<20, &CPaintLayer::OnSetTimestamp>(1837),
    InteractOn<20, &CPaintLayer::OnStampNow>(1838),
    InteractOn<20, &CPaintLayer::OnSetOwner>(1839),
    InteractOn<20, &CPaintLayer::OnGetOwner>(1840),
    InteractOn<1, &CPaintLayer::OnCreated>(deskpane::kMsgCreate),
};

// The operation each drawing tool starts; tools without one start nothing.
struct ToolOperation {
  uint32_t tool;
  uint32_t operation;
};
constexpr ToolOperation kToolOperations[] = {
    {4097, Operations::kPen},       {4098, Operations::kLine},        {4101, Operations::kEraser},
    {4102, Operations::kVectorShape}, {4103, Operations::kFishEye},   {4105, Operations::kSpray},
    {4106, Operations::kRectangle}, {4107, Operations::kEllipse},     {4108, Operations::kArrow},
};

// The tool cursors in the host's resources, by tool.
struct ToolCursor {
  uint32_t tool;
  uintptr_t resource;
};
constexpr ToolCursor kToolCursors[] = {{4097, 213}, {4101, 211}, {4102, 215}, {4103, 212}, {4105, 214}};

// The right and bottom edges lie outside: in {0, 0, 10, 10} the point (9, 9) counts and (10, 9)
// does not. An empty rectangle holds no point.
bool PointIn(const RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Needs exactly four numbers, in the order left, top, right, bottom. On failure out keeps its old
// value.
bool DecodeRect(const std::u16string& text, RECT& out) {
  const std::vector<int32_t> values = Operations::DecodeIntArray(text);
  if (values.size() != 4) return false;
  out = RECT{values[0], values[1], values[2], values[3]};
  return true;
}

// A header value of an operation element: its attribute, or where the
// element has none the child of that name (the form the operation record
// writer gives), so that records this engine writes read back.
bool ReadHeader(const XmlElement& element, const std::u16string& name, std::u16string& out) {
  if (VoravadiXmlHelper::GetAttribute(element, name, out, true)) return true;
  XmlElement child;
  if (!element.HasChild(name, &child)) return false;
  out = child.GetText();
  return true;
}

// False means only that the header is missing. Base 0 accepts decimal and 0x forms, so 0x1001
// gives 4097, and a leading 0 reads as octal. Values up to UINT32_MAX pass and wrap, so 4294967295
// becomes -1. Text without a number, or a value out of range, gives 0 and still returns true.
bool ReadHeaderInt(const XmlElement& element, const std::u16string& name, int32_t& out) {
  std::u16string text;
  if (!ReadHeader(element, name, text)) return false;
  const std::string narrow(text.begin(), text.end());
  errno = 0;
  const long long value = std::strtoll(narrow.c_str(), nullptr, 0);
  out = errno != 0 || value < INT32_MIN || value > UINT32_MAX ? 0 : int32_t(uint32_t(value));
  return true;
}

}  // namespace

DESKPANE_MESSAGE_MAP(CPaintLayer, deskpane::CInteractLayer, kPaintEntries);

// The layer owns this canvas until its destructor. Draw compares its target with it to tell
// whether it is painting its own bitmap.
CPaintLayer::CPaintLayer() {
  canvas = new deskpane::CGraphicsCanvas;
  name = u"PaintLayer";
}

CPaintLayer::~CPaintLayer() {
  // The qualified call goes past this class's ReleaseOperate, which would store the unfinished
  // gesture and push a checkpoint while the layer is being torn down.
  if (operate != nullptr) CInteractLayer::ReleaseOperate(operate, 0);
  delete canvas;
  canvas = nullptr;
  delete keptOperation;
  keptOperation = nullptr;
  baseImageA.reset();
  baseImageB.reset();
  DeleteOperations();
  undoCheckpoints.clear();
  redoCheckpoints.clear();
}

// Null while the layer has no page or the window is of another type, so callers test it before
// use.
deskpane::CVoravadiWnd* CPaintLayer::Window() const {
  return factory != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(factory->window) : nullptr;
}

deskpane::CVoravadiFactory* CPaintLayer::Page() const { return dynamic_cast<deskpane::CVoravadiFactory*>(factory); }

void CPaintLayer::Notify(int32_t code, intptr_t parameter) const {
  if (deskpane::CVoravadiWnd* window = Window()) window->Notify(code, parameter);
}

// Both lists own their raw pointers, and Undo and Redo move an operation from one to the other, so
// none is deleted twice. The lock has to be recursive because ClearAll calls this while holding
// it.
void CPaintLayer::DeleteOperations() {
  std::lock_guard<std::recursive_mutex> guard(operationsLock);
  for (Operations::IOperation* op : drawn) delete op;
  for (Operations::IOperation* op : undone) delete op;
  drawn.clear();
  undone.clear();
  keptAlive.clear();
}

// While a tool that wants the mouse is chosen, a layer whose id is not kPaintLayerId lets the
// pointer through, so that the gesture lands on the layer that has this id.
intptr_t CPaintLayer::OnHitTest(int32_t, int32_t) {
  const deskpane::CVoravadiFactory* page = Page();
  const uint32_t tool = page != nullptr ? page->GetTool() : 0;
  return (tool & deskpane::kOperateWantsMouse) && id != deskpane::kPaintLayerId ? deskpane::kHitTransparent
                                                                                 : deskpane::kHitClient;
}

// A gesture needs a tool that wants the mouse and a press inside the clip layer's selection; any
// other press is ignored.
intptr_t CPaintLayer::OnButtonDown(InteractMsg& msg) {
  deskpane::CVoravadiFactory* page = Page();
  if (page == nullptr) return 0;
  const uint32_t tool = page->GetTool();
  if (!(tool & deskpane::kOperateWantsMouse)) return 0;
  auto* clip = dynamic_cast<IClipSelection*>(page->GetClipLayer());
  if (clip == nullptr) return 0;
  const RECT selection = clip->GetSelection();
  if (!PointIn(selection, msg.x, msg.y)) return 0;
  for (const ToolOperation& row : kToolOperations) {
    if (row.tool != tool) continue;
    if (deskpane::CInteractOperate* made = page->CreateOperation(row.operation, 0, 0)) SetOperate(made);
    break;
  }
  // This may be the operation just set or, for a tool without a row, one that was there before.
  // The clamp is set first, so it already holds when the operation handles the press.
  if (operate != nullptr) {
    operate->clampRect = selection;
    msg.result = 0;
    operate->ProcessEvent(msg);
  }
  return 0;
}

void CPaintLayer::OnRightButtonUp(uintptr_t, int32_t x, int32_t y) {
  Notify(deskpane::kNotifyRightButtonUp, win::MakeLParam(x, y));
}

void CPaintLayer::OnDoubleClick(uintptr_t, int32_t, int32_t) { Notify(deskpane::kNotifyDoubleClick, 0); }

// Tools 4106 to 4108 get a crosshair, tools with a row get the host's cursor if a module is set,
// and the arrow stands in whenever that leaves nothing: 4098 has no row, so it shows the arrow.
void CPaintLayer::OnSetCursor(uintptr_t, int32_t, int32_t) {
  const deskpane::CVoravadiFactory* page = Page();
  const uint32_t tool = page != nullptr ? page->GetTool() : 0;
  win::HCURSOR cursor = nullptr;
  if (tool >= 4106 && tool <= 4108) cursor = win::LoadCursorA(nullptr, win::IDC_CROSS);
  for (const ToolCursor& row : kToolCursors)
    if (row.tool == tool && deskpane::CursorModule() != nullptr)
      cursor = win::LoadCursorA(deskpane::CursorModule(), reinterpret_cast<const char*>(row.resource));
  if (cursor == nullptr) cursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
  win::SetCursor(cursor);
}

// The flags are static and so apply to every rectangle or ellipse, not just the live one. The
// redraw shows the change at once, without waiting for the mouse to move.
void CPaintLayer::OnKey(uintptr_t key, int32_t, intptr_t) {
  const deskpane::CVoravadiFactory* page = Page();
  const uint32_t tool = page != nullptr ? page->GetTool() : 0;
  if (key != uintptr_t(win::VK_SHIFT) || !(tool & deskpane::kOperateWantsMouse)) return;
  if (tool == 4106) Operations::OPRectangle::constrain = true;
  if (tool == 4107) Operations::OPEllipse::constrain = true;
  RedrawCurrent();
}

void CPaintLayer::OnKeyUp(uintptr_t key, int32_t, intptr_t) {
  const deskpane::CVoravadiFactory* page = Page();
  const uint32_t tool = page != nullptr ? page->GetTool() : 0;
  if (key != uintptr_t(win::VK_SHIFT) || !(tool & deskpane::kOperateWantsMouse)) return;
  if (tool == 4106) Operations::OPRectangle::constrain = false;
  if (tool == 4107) Operations::OPEllipse::constrain = false;
  RedrawCurrent();
}

// Anything but a layer_data element with a four-number layer_rect gives -1 and leaves the bounds
// alone.
intptr_t CPaintLayer::OnUpdate(InteractMsg& msg) {
  const auto* element = reinterpret_cast<const XmlElement*>(msg.wParam);
  RECT bounds;
  if (element == nullptr || element->IsNull() || element->GetNodeName() != u"layer_data" ||
      !DecodeRect(element->GetAttribute(u"layer_rect"), bounds))
    return -1;
  SetBoundsRect(bounds, true);
  return 0;
}

intptr_t CPaintLayer::OnPaintElement(InteractMsg& msg) {
  const auto* element = reinterpret_cast<const XmlElement*>(msg.wParam);
  if (element == nullptr || element->IsNull() || element->GetNodeName() != u"operation") return -1;
  return CreateOperationFromXml(*element);
}

intptr_t CPaintLayer::OnCommand(InteractMsg& msg) {
  const auto* element = reinterpret_cast<const XmlElement*>(msg.wParam);
  if (element == nullptr || element->IsNull() || element->GetNodeName() != u"command_data" ||
      element->GetAttribute(u"type") != u"clear")
    return -1;
  ClearAll();
  return 0;
}

// Wraps one operation element in a layer element with this layer's id, timestamp and owner, and
// leaves the outer wrapping to the page. Both arguments are pointers passed as integers, so the
// sender must pass exactly these types.
intptr_t CPaintLayer::OnPublish(uintptr_t document, intptr_t element) {
  auto* doc = reinterpret_cast<XmlDocument*>(document);
  const auto* operation = reinterpret_cast<const XmlElement*>(element);
  deskpane::CVoravadiFactory* page = Page();
  if (doc == nullptr || operation == nullptr || page == nullptr) return -1;
  XmlElement layerElement = doc->CreateElement(u"layer");
  layerElement.SetAttribute(u"action", u"paint");
  layerElement.SetAttribute(u"id", id);
  layerElement.SetAttribute(u"type", u"paintlayer");
  VoravadiXmlHelper::SetAttributeInt(layerElement, u"timestamp", timestamp);
  VoravadiXmlHelper::SetAttributeInt(layerElement, u"owner", owner);
  layerElement.SetAttribute(u"data", u"");
  layerElement.AppendChild(*operation);
  page->WrapNotification(*doc, layerElement);
  return 0;
}

intptr_t CPaintLayer::OnSetId(InteractMsg& msg) {
  if (const auto* text = reinterpret_cast<const std::u16string*>(msg.wParam)) id = *text;
  return 0;
}

// The result tells whether the id was written: 1 if so, 0 when no string was given to write to.
intptr_t CPaintLayer::OnGetId(InteractMsg& msg) {
  auto* out = reinterpret_cast<std::u16string*>(msg.wParam);
  if (out == nullptr) return 0;
  *out = id;
  return 1;
}

intptr_t CPaintLayer::OnSetTimestamp(InteractMsg& msg) {
  timestamp = int32_t(msg.wParam);
  return 0;
}

// The new stamp, narrowed to 32 bits, is also the result of the message.
intptr_t CPaintLayer::OnStampNow(InteractMsg&) {
  timestamp = int32_t(ZelTimeGetCurrentMonotonicTime() / 1000000);
  return timestamp;
}

intptr_t CPaintLayer::OnSetOwner(InteractMsg& msg) {
  owner = int32_t(msg.wParam);
  return 0;
}

intptr_t CPaintLayer::OnGetOwner(InteractMsg&) { return owner; }

// Ends a gesture. Code -1 drops it; with any other code an IOperation that wants the mouse is
// stored in drawn, which owns it from then on. Code 128 is the one handed to ApplyToOtherPages
// below, and it leaves undo blocked.
void CPaintLayer::ReleaseOperate(deskpane::CInteractOperate* operation, int code) {
  if (operation == nullptr) return;
  auto* op = dynamic_cast<Operations::IOperation*>(operation);
  const bool wantsMouse = (operation->type & deskpane::kOperateWantsMouse) != 0;
  Operations::IOperation* committed = nullptr;
  if (code != -1 && wantsMouse && op != nullptr) {
    // The cache has to take in the finished gesture first. InsertOperation may restore the canvas
    // from it before cloning a base image, which would otherwise lack the new operation.
    if (auto* own = OwnCanvas()) own->RefreshCache();
    InsertOperation(op, -1);
    committed = op;
    PushCheckpoint();
    Notify(deskpane::kNotifyClearOn);
  }
  deskpane::CVoravadiWnd* window = Window();
  if (window != nullptr) {
    window->UpdateNow();
    const deskpane::CVoravadiFactory* page = Page();
    // In mode 3 a tool serves for a single gesture: the window goes back to tool 0 and the host is
    // told. A cancelled gesture or tool 4104 leaves the tool as it is.
    if (window->GetOptions().boardMode == 3 && code != -1 && page != nullptr && page->GetTool() != 4104) {
      window->SetTool(0);
      Notify(deskpane::kNotifyOperationEnded);
    }
  } else {
    RedrawAll();
  }
  CInteractLayer::ReleaseOperate(operation, code);
  // A locked operation is passed on to the other pages. The test for 128 keeps a release with that
  // code from being passed on in turn.
  if (committed != nullptr && committed->undoLock != 0 && code != 128 && window != nullptr) {
    int32_t index = -1;
    for (int32_t i = 0; i < window->GetPageCount(); ++i)
      if (window->GetPage(i) == Page()) index = i;
    window->ApplyToOtherPages(committed, 128, index);
  }
  // This has to follow PushCheckpoint, which may just have reported undo as available.
  if (code == 128) {
    Notify(deskpane::kNotifyUndoOff);
    undoBlocked = true;
  }
  deskpane::CInteractOperate* previous = keptOperation;
  keptOperation = nullptr;
  if (code == -1 || (wantsMouse && op == nullptr)) {
    // A cancelled gesture (or a foreign one) is kept until the next release.
    if (operation != previous) keptOperation = operation;
  }
  // The operation kept by the last release goes now, unless it has just been stored, since drawn
  // owns it then.
  if (previous != keptOperation && previous != committed) delete previous;
}

// Stores the operation at the end for -1, otherwise before the given position; a position outside
// 0 to drawn.size() is refused. An appended operation must already be on the canvas or in its
// cache, because a base image may be cloned from there in this call.
bool CPaintLayer::InsertOperation(Operations::IOperation* operation, int index) {
  if (operation == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(operationsLock);
  if (index != -1) {
    if (index < 0 || size_t(index) > drawn.size()) return false;
    drawn.insert(drawn.begin() + index, operation);
    // The base counts describe a run from the front of the list, which an insertion can shift, so
    // no new base image is taken until ClearAll resets this flag.
    inserted = true;
    return true;
  }
  drawn.push_back(operation);
  const int32_t n = int32_t(drawn.size());
  const int32_t m = std::max(baseCountA, baseCountB);
  if (!inserted) {
    // Rounds the size down to whole intervals, so that an image is due only when a further
    // interval has filled. If the interval were 50, sizes 50 to 99 would give 50, and 100 would
    // give 100.
    const int32_t e = n / int32_t(kBaseInterval) * int32_t(kBaseInterval);
    if (e > m) {
      deskpane::CGraphicsCanvas* own = OwnCanvas();
      // Takes a half-drawn gesture off the canvas, so that it does not become part of the base
      // image.
      if (own != nullptr) own->RestoreFromCache(nullptr);
      std::unique_ptr<Gdiplus::Bitmap>* slot = nullptr;
      int32_t* count = nullptr;
      // The two slots are filled by turns, and baseImage points at the older image, whose
      // operations are dropped further down. The first image has no partner yet, so baseImage
      // stays null and Draw still replays the whole list.
      if (baseImage == nullptr) {
        if (baseImageA == nullptr) {
          slot = &baseImageA;
          count = &baseCountA;
        } else {
          slot = &baseImageB;
          count = &baseCountB;
          baseImage = &baseImageA;
        }
      } else if (baseImage == &baseImageA) {
        slot = &baseImageA;
        count = &baseCountA;
        baseImage = &baseImageB;
      } else if (baseImage == &baseImageB) {
        slot = &baseImageB;
        count = &baseCountB;
        baseImage = &baseImageA;
      } else {
        return false;
      }
      *count = e;
      slot->reset();
      if (own != nullptr && own->GetBitmap() != nullptr) {
        Gdiplus::Bitmap* bitmap = own->GetBitmap();
        slot->reset(bitmap->Clone(0, 0, int32_t(bitmap->GetWidth()), int32_t(bitmap->GetHeight()),
                                  bitmap->GetPixelFormat()));
      }
      // A gesture in progress goes back over the canvas; the operation being
      // stored is already there (drawn twice its soft edges would darken).
      if (auto* live = dynamic_cast<Operations::IOperation*>(operate);
          live != nullptr && live != operation && own != nullptr) {
        own->Lock();
        live->Draw(own, 0, 0, width, height, false);
        own->Unlock();
      }
    }
  }
  // Drops the operations that the older image already holds. With an interval of N, the images are
  // taken at N and 2N operations; at 2N the smaller count is N, so the first N operations go and
  // the counts become 0 and N. They shrink with the list because they are positions in it.
  const int32_t k = std::min(baseCountA, baseCountB);
  if (n >= int32_t(2 * kBaseInterval) && n >= k + int32_t(kBaseInterval) && k > 0) {
    for (int32_t i = 0; i < k; ++i) delete drawn[size_t(i)];
    drawn.erase(drawn.begin(), drawn.begin() + k);
    baseCountA -= k;
    baseCountB -= k;
  }
  return true;
}

void CPaintLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT& source) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  g->SetSmoothingMode(antialias ? Gdiplus::SmoothingModeAntiAlias : Gdiplus::SmoothingModeDefault);
  // Another target may already hold what lies beneath this layer, so only the layer's own canvas
  // is wiped.
  if (target == canvas) g->Clear(Gdiplus::Color(0));
  // The base image comes first because it stands for the operations already deleted from the front
  // of drawn, which lie under the rest.
  if (baseImage != nullptr && *baseImage != nullptr) g->DrawImage(baseImage->get(), 0, 0);
  std::lock_guard<std::recursive_mutex> guard(operationsLock);
  for (Operations::IOperation* op : drawn) {
    RECT bounds;
    op->GetBounds(bounds);
    if (deskpane::IsRectEmpty(deskpane::IntersectRect(bounds, source))) continue;
    op->Draw(graphicsCanvas, 0, 0, width, height, true);
  }
}

// Takes ownership of a finished operation that did not come from a gesture here, such as a picture
// or one read from XML. The order is restore, draw, refresh the cache, store, and then put the
// live gesture back on top. It pushes no checkpoint.
void CPaintLayer::Commit(Operations::IOperation* operation) {
  if (operation == nullptr) return;
  RECT bounds;
  operation->GetBounds(bounds);
  deskpane::CGraphicsCanvas* own = OwnCanvas();
  // The operation is drawn before it is stored, so that a base image taken
  // as it is stored holds it.
  if (own != nullptr) {
    own->Lock();
    // Removes the live gesture's pixels, which RefreshCache would otherwise save as part of the
    // drawing.
    own->RestoreFromCache(nullptr);
    Gdiplus::Graphics* g = own->GetGraphics();
    // The container limits the clip to this one operation; EndContainer brings back the former
    // state.
    const Gdiplus::GraphicsContainer saved = g->BeginContainer();
    g->SetClip(Gdiplus::Rect(int32_t(bounds.left), int32_t(bounds.top), int32_t(bounds.right - bounds.left),
                             int32_t(bounds.bottom - bounds.top)));
    operation->Draw(own, 0, 0, width, height, true);
    g->EndContainer(saved);
    own->RefreshCache();
    own->Unlock();
  }
  InsertOperation(operation, -1);
  // The restore above took the live gesture off the canvas, so it is refreshed and drawn again
  // over the new operation.
  if (auto* live = dynamic_cast<Operations::IOperation*>(operate); live != nullptr && own != nullptr) {
    InteractMsg refresh;
    refresh.message = 1924;
    live->ProcessEvent(refresh);
    own->Lock();
    live->Draw(own, 0, 0, width, height, false);
    own->Unlock();
  }
  Redraw(bounds);
  Notify(deskpane::kNotifyClearOn);
}

// Saves the canvas as it looks after an action, so undoing that action means showing the image
// before it. Mode 2 stores no images.
void CPaintLayer::PushCheckpoint() {
  deskpane::CVoravadiWnd* window = Window();
  deskpane::CGraphicsCanvas* own = OwnCanvas();
  if (window != nullptr && window->GetOptions().boardMode != 2 && own != nullptr && own->GetBitmap() != nullptr) {
    Gdiplus::Bitmap* bitmap = own->GetBitmap();
    std::unique_ptr<Gdiplus::Bitmap> copy(bitmap->Clone(0, 0, int32_t(bitmap->GetWidth()),
                                                        int32_t(bitmap->GetHeight()), Gdiplus::PixelFormat32bppARGB));
    if (copy != nullptr) {
      // A new action ends redo, because the images waiting there no longer follow from the present
      // canvas.
      redoCheckpoints.clear();
      auto checkpoint = std::make_unique<DataCache::CCacheableBitmap>();
      checkpoint->AttachBitmap(std::move(copy));
      checkpoint->Unlock(true);
      undoCheckpoints.push_back(std::move(checkpoint));
      if (undoCheckpoints.size() > kMaxCheckpoints) undoCheckpoints.pop_front();
      // Once the list is full, its oldest image takes the place of the blank canvas as the point
      // where Undo stops.
      if (undoCheckpoints.size() >= kMaxCheckpoints) historyFromBlank = false;
    }
  }
  Notify(deskpane::kNotifyRedoOff);
  // A locked operation at the end bars undo even when an image has just been stored.
  if (!drawn.empty() && drawn.back()->undoLock != 0) {
    Notify(deskpane::kNotifyUndoOff);
    undoBlocked = true;
  } else if (!undoCheckpoints.empty()) {
    Notify(deskpane::kNotifyUndoOn);
    undoBlocked = false;
  }
}

// Gives a drawing its first image when it has operations but no history, as after Commit alone.
void CPaintLayer::EnsureCheckpoint() {
  if (!drawn.empty() && undoCheckpoints.empty()) PushCheckpoint();
}

// An empty drawn does not bar undo, since the images carry the step by themselves.
bool CPaintLayer::CanUndo() const {
  return !undoBlocked && !undoCheckpoints.empty() && (drawn.empty() || drawn.back()->undoLock == 0);
}

void CPaintLayer::ClearCanvas(uint32_t argb) {
  deskpane::CGraphicsCanvas* own = OwnCanvas();
  if (own == nullptr) return;
  own->Lock();
  Gdiplus::Graphics* g = own->GetGraphics();
  // A clip left on the graphics must not confine the clear to a part of the canvas.
  g->ResetClip();
  g->Clear(Gdiplus::Color(argb));
  own->Unlock();
}

// The clear to transparent comes first because an image with transparent parts would blend with
// the old pixels. A null image leaves the canvas blank.
void CPaintLayer::ShowImage(Gdiplus::Bitmap* image) {
  deskpane::CGraphicsCanvas* own = OwnCanvas();
  if (own == nullptr) return;
  own->Lock();
  Gdiplus::Graphics* g = own->GetGraphics();
  g->ResetClip();
  g->Clear(Gdiplus::Color(0));
  if (image != nullptr) g->DrawImage(image, 0, 0);
  own->Unlock();
}

// The bitmap is used only between Lock and Unlock; by the unlock its pixels have been drawn onto
// the canvas.
void CPaintLayer::ShowCheckpoint(DataCache::CCacheableBitmap& checkpoint) {
  checkpoint.Lock();
  ShowImage(checkpoint.AccessBitmap());
  checkpoint.Unlock(true);
}

void CPaintLayer::Undo() {
  // Undo runs only while it is reported available: past the oldest image
  // it would drop an operation and an image without changing the canvas.
  if (!CanUndo() || (!drawn.empty() && drawn.back()->undoLock == 1)) return;
  {
    std::lock_guard<std::recursive_mutex> guard(operationsLock);
    if (!drawn.empty()) {
      undone.push_back(drawn.back());
      drawn.pop_back();
    }
  }
  // The last image shows the present state, so it moves to the redo list and the one before it is
  // shown. With images 1, 2 and 3, the first undo shows 2 and the next shows 1. A third gives the
  // blank canvas if the history began there; if not, undo is blocked as soon as 1 is shown.
  redoCheckpoints.push_back(std::move(undoCheckpoints.back()));
  undoCheckpoints.pop_back();
  const size_t r = undoCheckpoints.size();
  if (r == 0) {
    if (historyFromBlank) {
      ClearCanvas(0);
      Notify(deskpane::kNotifyUndoOff);
      undoBlocked = true;
    }
  } else if (r == 1 && !historyFromBlank) {
    ShowCheckpoint(*undoCheckpoints.back());
    Notify(deskpane::kNotifyUndoOff);
    undoBlocked = true;
  } else {
    ShowCheckpoint(*undoCheckpoints.back());
  }
  // Sent only as the redo list goes from empty to one image; further undos change nothing for the
  // host.
  if (redoCheckpoints.size() == 1) Notify(deskpane::kNotifyRedoOn);
  RedrawAll();
  // The cache has to follow the canvas, or the next RestoreFromCache would bring the undone
  // picture back.
  if (auto* own = OwnCanvas()) own->RefreshCache();
}

// The image taken back shows the state after the step, so it is shown as it is and no operation is
// replayed. A locked operation at the end of undone stops the redo.
void CPaintLayer::Redo() {
  if (redoCheckpoints.empty() || (!undone.empty() && undone.back()->undoLock == 1)) return;
  {
    std::lock_guard<std::recursive_mutex> guard(operationsLock);
    if (!undone.empty()) {
      drawn.push_back(undone.back());
      undone.pop_back();
    }
  }
  undoCheckpoints.push_back(std::move(redoCheckpoints.back()));
  redoCheckpoints.pop_back();
  ShowCheckpoint(*undoCheckpoints.back());
  RedrawAll();
  if (auto* own = OwnCanvas()) own->RefreshCache();
  undoBlocked = false;
}

// Empties operations, base images and history, but a gesture in progress lives on and is drawn
// again on the blank canvas.
void CPaintLayer::ClearAll() {
  {
    std::lock_guard<std::recursive_mutex> guard(operationsLock);
    DeleteOperations();
    baseImageA.reset();
    baseImageB.reset();
    // Null makes the two slots start their rotation afresh with the next base image.
    baseImage = nullptr;
    baseCountA = baseCountB = 0;
    inserted = false;
  }
  Notify(deskpane::kNotifyClearOff);
  // These tests read the checkpoint lists, so they must run before the lists are emptied below.
  if (!undoCheckpoints.empty() || historyFromBlank) Notify(deskpane::kNotifyUndoOff);
  if (!redoCheckpoints.empty()) Notify(deskpane::kNotifyRedoOff);
  // Alpha 0 makes this white fully transparent, so it hides nothing beneath the layer.
  ClearCanvas(0x00FFFFFF);
  undoCheckpoints.clear();
  redoCheckpoints.clear();
  historyFromBlank = true;
  deskpane::CGraphicsCanvas* own = OwnCanvas();
  if (own != nullptr) own->DropCache();
  if (auto* live = dynamic_cast<Operations::IOperation*>(operate); live != nullptr && own != nullptr) {
    InteractMsg refresh;
    refresh.message = 1924;
    live->ProcessEvent(refresh);
    own->Lock();
    live->Draw(own, 0, 0, width, height, false);
    own->Unlock();
  }
  RedrawAll();
}

// Joins the bounds of the operations, leaving out erasers, which add no content, and empty bounds:
// {10, 10, 50, 50} and {40, 0, 90, 30} give {10, 0, 90, 50}. With nothing to join, the result is
// all zeros.
RECT CPaintLayer::GetContentBounds() const {
  RECT all{0, 0, 0, 0};
  for (const Operations::IOperation* op : drawn) {
    if (op->type == Operations::kEraser) continue;
    RECT r;
    op->GetBounds(r);
    if (deskpane::IsRectEmpty(r)) continue;
    all = deskpane::IsRectEmpty(all) ? r
                                     : RECT{std::min(all.left, r.left), std::min(all.top, r.top),
                                            std::max(all.right, r.right), std::max(all.bottom, r.bottom)};
  }
  return all;
}

void CPaintLayer::AddPicture(Gdiplus::PointF position, const Gdiplus::Matrix* transform,
                             std::unique_ptr<Gdiplus::Bitmap> bitmap) {
  deskpane::CVoravadiFactory* page = Page();
  if (page == nullptr || bitmap == nullptr) return;
  deskpane::CInteractOperate* made = page->CreateOperation(Operations::kPicture, 0, 0);
  auto* picture = dynamic_cast<Operations::OPPicture*>(made);
  if (picture == nullptr) {
    // Whatever was made is not a picture and has no other owner, so it is freed here; deleting
    // null does nothing.
    delete made;
    return;
  }
  picture->AssignLayer(this);
  picture->Init(std::move(bitmap), nullptr, int32_t(Operations::TruncateEdge(position.X)),
                int32_t(Operations::TruncateEdge(position.Y)), transform, true);
  Commit(picture);
}

// Does nothing without a live operation. The operation redraws itself on the canvas first, and
// then the same area is repainted on screen.
void CPaintLayer::RedrawCurrent() {
  auto* live = dynamic_cast<Operations::IOperation*>(operate);
  if (live == nullptr) return;
  RECT bounds;
  live->GetBounds(bounds);
  live->Redraw(bounds, false);
  Redraw(bounds);
}

// Only create builds an operation. The actions undo, redo and ongoing are accepted with 0 and
// change nothing, while an unknown action or a missing type gives -1.
intptr_t CPaintLayer::CreateOperationFromXml(const XmlElement& element) {
  const std::u16string action = element.GetAttribute(u"action");
  if (action == u"undo" || action == u"redo" || action == u"ongoing") return 0;
  if (action != u"create") return -1;
  deskpane::CVoravadiFactory* page = Page();
  int32_t code = 0;
  if (page == nullptr || !ReadHeaderInt(element, u"type", code)) return -1;
  deskpane::CInteractOperate* made = page->CreateOperation(uint32_t(code), 0, 0);
  auto* op = dynamic_cast<Operations::IOperation*>(made);
  if (op == nullptr) {
    delete made;
    return -1;
  }
  // From here on an early return frees the operation through the holder.
  std::unique_ptr<Operations::IOperation> holder(op);
  int32_t stamp = 0, ownerValue = 0;
  const bool hasStamp = ReadHeaderInt(element, u"timestamp", stamp);
  // The owner is read only if a timestamp is there, and once both are present bound_rect and data
  // become mandatory. An element without a timestamp still loads, with zeros for stamp, owner and
  // bounds.
  const bool hasOwner = hasStamp && ReadHeaderInt(element, u"owner", ownerValue);
  XmlElement data;
  const bool hasData = element.HasChild(u"data", &data);
  RECT bounds{0, 0, 0, 0};
  std::u16string boundText, idText;
  if (hasOwner && (!ReadHeader(element, u"bound_rect", boundText) || !DecodeRect(boundText, bounds) || !hasData))
    return -1;
  ReadHeader(element, u"id", idText);
  op->AssignLayer(this);
  op->id = idText;
  op->owner = ownerValue;
  op->timestamp = uint32_t(stamp);
  op->bounds = bounds;
  // The layer and header fields are filled in before this message, so the operation can use them
  // while it loads its data.
  InteractMsg load;
  load.message = Operations::kMsgLoadData;
  load.wParam = reinterpret_cast<uintptr_t>(hasData ? &data : nullptr);
  if (!op->ProcessEvent(load)) return -1;
  if (load.result == 0) {
    // Result 0 means the operation is ready to draw; release hands it to Commit, so the holder no
    // longer frees it.
    Commit(holder.release());
    return 0;
  }
  // Such an operation is owned by keptAlive and never enters drawn here, so Draw and Undo do not
  // see it. Any other result frees it.
  if (load.result == Operations::kLoadKeptAlive) {
    keptAlive.push_back(std::move(holder));
    return 0;
  }
  return -1;
}

}  // namespace Layers
