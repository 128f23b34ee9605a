// The background and select layers (see CanvasLayers.h).
#include <algorithm>
#include <filesystem>

#include "BackgroundOperation.h"
#include "StrokeOperations.h"
#include "CanvasLayers.h"
#include "OperationRecord.h"
#include "VoravadiWnd.h"
#include "ZelTime.h"
#include "win/Text.h"
#include "win/Window.h"

namespace Layers {

using deskpane::InteractOn;

namespace {

const deskpane::InteractMapEntry kBackgroundEntries[] = {
    InteractOn<102, &CBackgroundLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<1, &CBackgroundLayer::OnCreated>(deskpane::kMsgCreate),
    InteractOn<50, &CBackgroundLayer::OnPublish>(Operations::kMsgPublish),
    InteractOn<20, &CBackgroundLayer::OnNotification>(deskpane::kMsgBackgroundLoad),
    InteractOn<20, &CBackgroundLayer::OnSetId>(deskpane::kMsgSetLayerId),
    InteractOn<20, &CBackgroundLayer::OnGetId>(deskpane::kMsgGetLayerId),
    InteractOn<20, &CBackgroundLayer::OnSetTimestamp>(1837),
    InteractOn<20, &CBackgroundLayer::OnStampNow>(1838),
};

const deskpane::InteractMapEntry kSelectEntries[] = {
    InteractOn<102, &CSelectLayer::OnHitTest>(deskpane::kMsgHitTest),
    InteractOn<1, &CSelectLayer::OnCreated>(deskpane::kMsgCreate),
    InteractOn<100, &CSelectLayer::OnButtonDown>(deskpane::kMsgLButtonDown),
    InteractOn<20, &CSelectLayer::OnTrack>(deskpane::kMsgMouseTrack),
    InteractOn<100, &CSelectLayer::OnSetCursor>(deskpane::kMsgSetCursor),
};

bool SameText(const std::u16string& a, const char16_t* b) {
  const std::u16string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(other[i])) return false;
  }
  return true;
}

}  // namespace

DESKPANE_MESSAGE_MAP(CBackgroundLayer, deskpane::CInteractLayer, kBackgroundEntries);
DESKPANE_MESSAGE_MAP(CSelectLayer, deskpane::CInteractLayer, kSelectEntries);

CBackgroundLayer::CBackgroundLayer() { name = u"BackgroundLayer"; }

CBackgroundLayer::~CBackgroundLayer() {
  delete current;
  delete waiting;
}

deskpane::CVoravadiWnd* CBackgroundLayer::Window() const {
  return factory != nullptr ? dynamic_cast<deskpane::CVoravadiWnd*>(factory->window) : nullptr;
}

void CBackgroundLayer::Replace(Operations::OPBackground* next) {
  delete current;
  current = next;
  InvalidateAll();
}

void CBackgroundLayer::OnCreated() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory))
    page->GetPaintParam().backgroundPath = win::Utf8ToUtf16((folder / "Background.JPG").string());
  auto* made = new Operations::OPBackground(0);
  made->SetLayer(this, true);
  Replace(made);
}

void CBackgroundLayer::SetBackgroundKind(int kind) {
  auto* made = new Operations::OPBackground(int16_t(kind));
  made->SetLayer(this, true);
  // A picture that does not load leaves the background that is shown.
  if (kind == 1 && made->cachedPicture == nullptr) {
    delete made;
    return;
  }
  Replace(made);
}

void CBackgroundLayer::UsePicture(Operations::OPBackground* operation, const std::u16string& uniqueId) {
  if (operation == nullptr || operation != waiting) return;
  const std::u16string path = deskpane::CVoravadiWnd::FindLocalPicture(uniqueId);
  if (path.empty()) return;
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(path.c_str()));
  waiting = nullptr;
  operation->picturePath = path;
  if (picture == nullptr || operation->SetPicture(picture.get()) != Gdiplus::Ok) {
    // The file did not load: the background shown stays.
    delete operation;
    return;
  }
  Replace(operation);
}

void CBackgroundLayer::DropWaiting() {
  if (waiting == nullptr) return;
  if (deskpane::CVoravadiWnd* window = Window()) window->ForgetWaitingOperation(waiting);
  delete waiting;
  waiting = nullptr;
}

void CBackgroundLayer::Draw(deskpane::CBaseCanvas* target, const RECT&, const RECT&) {
  auto* graphicsCanvas = dynamic_cast<deskpane::CGraphicsCanvas*>(target);
  if (graphicsCanvas == nullptr) return;
  Gdiplus::Graphics* g = graphicsCanvas->GetGraphics();
  // A colour clears the whole canvas, over where the outline would lie
  // too: the outline is drawn only under a picture.
  if (current == nullptr) {
    g->Clear(Gdiplus::Color(0xFFFFFFFF));
    return;
  }
  if (current->cachedPicture != nullptr) {
    const Gdiplus::Pen outline(Gdiplus::Color(0xFFFFE4C4), 5.0f);
    g->DrawRectangle(&outline, 0, 0, width - 10, height - 10);
  }
  current->Draw(graphicsCanvas, 0, 0, width, height, false);
}

intptr_t CBackgroundLayer::OnNotification(InteractMsg& msg) {
  const auto* element = reinterpret_cast<const XmlElement*>(msg.wParam);
  if (element == nullptr || element->IsNull() || !SameText(element->GetNodeName(), u"operation")) return 0;
  XmlElement data, kind;
  if (!element->HasChild(u"data", &data) || !data.HasChild(u"type", &kind)) return 0;
  const std::u16string type = kind.GetText();
  if (type == u"color") {
    uint32_t colour = 0xFF000000;
    XmlElement colourElement;
    if (data.HasChild(u"color", &colourElement)) Operations::ParseColorText(colourElement.GetText(), colour);
    DropWaiting();
    auto* made = new Operations::OPBackground(0);
    made->AssignLayer(this);
    made->SetBackColor(colour);
    Replace(made);
  } else if (type == u"picture") {
    std::u16string uniqueId, path;
    if (!VoravadiXmlHelper::GetAttribute(data, u"uniqueid", uniqueId, true)) return 0;
    const bool known = !deskpane::CVoravadiWnd::FindLocalPicture(uniqueId).empty();
    if (!known && !VoravadiXmlHelper::GetAttribute(data, u"path", path, true)) return 0;
    auto* made = new Operations::OPBackground(1);
    made->AssignLayer(this);
    if (known) {
      DropWaiting();
      waiting = made;
      UsePicture(made, uniqueId);
    } else {
      if (deskpane::CVoravadiWnd* window = Window()) window->RequestResource(made, 2, uniqueId, path);
      DropWaiting();
      waiting = made;
    }
  }
  return 0;
}

intptr_t CBackgroundLayer::OnPublish(uintptr_t document, intptr_t element) {
  auto* doc = reinterpret_cast<XmlDocument*>(document);
  const auto* operation = reinterpret_cast<const XmlElement*>(element);
  auto* page = dynamic_cast<deskpane::CVoravadiFactory*>(factory);
  if (doc == nullptr || operation == nullptr || page == nullptr) return -1;
  XmlElement layerElement = doc->CreateElement(u"layer");
  layerElement.SetAttribute(u"action", u"background");
  layerElement.SetAttribute(u"id", id);
  layerElement.SetAttribute(u"type", u"backgroundlayer");
  VoravadiXmlHelper::SetAttributeInt(layerElement, u"timestamp", timestamp);
  VoravadiXmlHelper::SetAttributeInt(layerElement, u"owner", owner);
  layerElement.AppendChild(*operation);
  page->WrapNotification(*doc, layerElement);
  return 0;
}

intptr_t CBackgroundLayer::OnSetId(InteractMsg& msg) {
  if (const auto* text = reinterpret_cast<const std::u16string*>(msg.wParam)) id = *text;
  return 0;
}

intptr_t CBackgroundLayer::OnGetId(InteractMsg& msg) {
  auto* out = reinterpret_cast<std::u16string*>(msg.wParam);
  if (out == nullptr) return 0;
  *out = id;
  return 1;
}

intptr_t CBackgroundLayer::OnSetTimestamp(InteractMsg& msg) {
  timestamp = int32_t(msg.wParam);
  return 0;
}

intptr_t CBackgroundLayer::OnStampNow(InteractMsg&) {
  timestamp = int32_t(ZelTimeGetCurrentMonotonicTime() / 1000000);
  return timestamp;
}

// ---- Select layer ----

CSelectLayer::CSelectLayer() { name = u"SelectLayer"; }

void CSelectLayer::GetInnerRect(RECT* out) const {
  if (out != nullptr) *out = RECT{selection.left + 10, selection.top + 10, selection.right - 9, selection.bottom - 9};
}

void CSelectLayer::OnCreated() {
  if (factory == nullptr) return;
  adjustFrame = factory->CreateLayer(deskpane::kLayerObjectAdjust, this, 0, 0);
  if (adjustFrame != nullptr) adjustFrame->SetBounds(-1, -1, -1, -1, false);
}

void CSelectLayer::OnButtonDown(uintptr_t, int32_t x, int32_t y) {
  selection = RECT{0, 0, 0, 0};
  anchor = POINT{x, y};
  if (adjustFrame != nullptr && factory != nullptr && factory->IsLayer(adjustFrame)) {
    adjustFrame->SetBounds(-1, -1, -1, -1, false);
    adjustFrame->visible = false;
  }
  BeginMouseTrack(anchor);
}

intptr_t CSelectLayer::OnTrack(InteractMsg& msg) {
  const uint32_t kind = uint32_t(msg.wParam);
  const bool release = kind == deskpane::kMsgLButtonUp;
  if (kind != deskpane::kMsgMouseMove && !release) return 0;
  const POINT point{msg.x, msg.y};
  selection = RECT{std::min(anchor.x, point.x) - 10, std::min(anchor.y, point.y) - 20,
                   std::max(anchor.x, point.x) + 10, std::max(anchor.y, point.y) + 10};
  if ((point.x != anchor.x || point.y != anchor.y) && adjustFrame != nullptr && factory != nullptr &&
      factory->IsLayer(adjustFrame)) {
    adjustFrame->SetBoundsRect(selection, false);
    if (release) adjustFrame->SetVisible(true);
  }
  return release ? -1 : 0;
}

void CSelectLayer::OnSetCursor(uintptr_t, int32_t, int32_t) { win::SetCursor(win::LoadCursorA(nullptr, win::IDC_CROSS)); }

}  // namespace Layers
