// A received operation record loaded by every operation kind and drawn:
// arbitrary bytes as an XML document whose "data" element (or root) each
// kind's LoadData reads, followed by a draw onto a small canvas. A picture
// record whose identifier is "fuzz" finds a small picture file made once
// per run, so its placement and cache are drawn too.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BackgroundOperation.h"
#include "FishEyeOperation.h"
#include "GraphicsCanvas.h"
#include "PictureOperation.h"
#include "PictureResources.h"
#include "SprayOperation.h"
#include "StrokeOperations.h"
#include "TextOperation.h"
#include "VectorOperation.h"
#include "win/Text.h"

namespace {

std::unique_ptr<Operations::IOperation> Make(int index) {
  switch (index) {
    case 0: return std::make_unique<Operations::OPPen>();
    case 1: return std::make_unique<Operations::OPLine>();
    case 2: return std::make_unique<Operations::OPErase>();
    case 3: return std::make_unique<Operations::OPLineArrow>();
    case 4: return std::make_unique<Operations::OPRectangle>();
    case 5: return std::make_unique<Operations::OPEllipse>();
    case 6: return std::make_unique<Operations::OPSpray>();
    case 7: return std::make_unique<Operations::OPFishEye>();
    case 8: return std::make_unique<Operations::OPBackground>(1);
    case 9: return std::make_unique<Operations::OPVectorgraph>();
    case 10: return std::make_unique<Operations::OPText>();
    case 11: return std::make_unique<Operations::OPPicture>();
    default: return nullptr;
  }
}

void RegisterFuzzPicture() {
  static const bool made = [] {
    char folder[] = "/tmp/deskpane_fuzz_XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    Gdiplus::Bitmap picture(4, 3);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++) picture.SetPixel(x, y, Gdiplus::Color(uint32_t(0xFF102030u + x * 40 + y * 7)));
    const std::u16string path = win::Utf8ToUtf16(std::string(folder) + "/picture.png");
    for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
      if (encoder.mimeType == u"image/png" && picture.Save(path.c_str(), encoder.clsid) == Gdiplus::Ok) {
        deskpane::RegisterLocalPicture(u"fuzz", path);
        return true;
      }
    return false;
  }();
  (void)made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterFuzzPicture();
  XmlDocument doc;
  if (!doc.LoadXmlUtf8(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  XmlElement root = doc.GetDocumentElement();
  XmlElement dataElement = root.FindChild(u"data");
  if (dataElement.IsNull()) dataElement = root;

  deskpane::CInteractLayerFactory factory;
  deskpane::CInteractLayer* layer = factory.CreateLayer(1, nullptr, 0, 0);
  layer->canvas = new deskpane::CGraphicsCanvas;
  layer->SetBounds(0, 0, 64, 48, false);
  auto* canvas = static_cast<deskpane::CGraphicsCanvas*>(layer->canvas);
  for (int i = 0; auto op = Make(i); i++) {
    op->AssignLayer(layer);
    deskpane::InteractMsg load;
    load.message = Operations::kMsgLoadData;
    load.wParam = reinterpret_cast<uintptr_t>(&dataElement);
    op->ProcessEvent(load);
    win::RECT bounds;
    op->GetBounds(bounds);
    op->Draw(canvas, 0, 0, 64, 48, true);
  }
  delete layer;
  return 0;
}
