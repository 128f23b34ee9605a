// Elements a notification hands the paint layer: an operation to create, a
// layer update or a command. The first byte picks the message, the rest is
// the element's XML text (the sender's).
#include <cstddef>
#include <cstdint>
#include <string>

#include "CanvasLayers.h"
#include "XmlDom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kMessages[] = {deskpane::kMsgOperationLoad, deskpane::kMsgLayerUpdate,
                                       deskpane::kMsgLayerCommand};
  deskpane::CVoravadiFactory page(nullptr, 64, 48, 0);
  Layers::RegisterCanvasLayers(page);
  page.BuildLayers();
  XmlDocument doc;
  if (!doc.LoadXmlUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1))) return 0;
  const XmlElement element = doc.GetDocumentElement();
  deskpane::InteractMsg msg;
  msg.message = kMessages[data[0] % 3];
  msg.wParam = reinterpret_cast<uintptr_t>(&element);
  if (deskpane::CInteractLayer* paint = page.GetPaintLayer()) {
    paint->ProcessEvent(msg);
    paint->InvalidateAll();
    page.FlushRegion(0, 0, 64, 48, nullptr);
  }
  return 0;
}
