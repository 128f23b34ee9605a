// An operation record from another endpoint, read by every kind's loader:
// arbitrary bytes as an XML document whose "data" element (or root) is
// handed to each kind in turn, as the operation loader does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "OperationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument doc;
  if (!doc.LoadXmlUtf8(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  XmlElement root = doc.GetDocumentElement();
  XmlElement dataElement = root.FindChild(u"data");
  if (dataElement.IsNull()) dataElement = root;
  static const uint32_t kKinds[] = {Operations::kPen,     Operations::kLine,       Operations::kEraser,
                                    Operations::kVectorShape, Operations::kFishEye, Operations::kText,
                                    Operations::kSpray,   Operations::kRectangle,  Operations::kEllipse,
                                    Operations::kArrow,   Operations::kBackground, 37137};
  for (uint32_t kind : kKinds) {
    Operations::OperationRecordData record;
    Operations::LoadRecordData(kind, dataElement, record);
    // What was read writes back as a record of its kind.
    XmlDocument out;
    Operations::WriteOperationRecord(out, Operations::OperationRecordHeader{u"x", kind, 0, 0, {}}, record);
  }
  uint32_t uvalue = 0;
  int32_t value = 0;
  std::u16string text;
  root.ReadUIntChild(u"type", uvalue, true);
  root.ReadIntChild(u"owner", value, true);
  root.ReadTextChild(u"id", text, true);
  Operations::MatrixElements matrix;
  Operations::ParseMatrix(root.GetText(), matrix);
  root.GetAttribute(u"action");
  return 0;
}
