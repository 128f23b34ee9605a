#include "OperationRecord.h"

#include <charconv>
#include <cstring>

#include "Base64.h"
#include "win/Text.h"

namespace Operations {
namespace {

// The children of "data" per kind, in record order.
enum class Field {
  LineWidth, Color, Points, Path, Radius, TextRect, FaceName, FontSize, TextLines, Times, BgType, BgPath, UniqueId,
  OrgOffset, Matrix, HasTransform
};

struct Layout {
  uint32_t kinds[6];
  std::vector<Field> fields;
  bool colorAsText;  // "color" read with ReadTextChild (text, spray) rather than FindChild
  bool optional = false;  // every child may be missing (picture)
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {{kPen, kLine, kEraser, kRectangle, kEllipse, kArrow}, {Field::LineWidth, Field::Color, Field::Points}, false},
      {{kVectorShape}, {Field::Path, Field::Color, Field::Points}, false},
      {{kFishEye}, {Field::Radius, Field::Points}, false},
      {{kText}, {Field::TextRect, Field::Color, Field::FaceName, Field::FontSize, Field::TextLines}, true},
      {{kSpray}, {Field::Radius, Field::Color, Field::Points, Field::Times}, true},
      {{kBackground}, {Field::BgType, Field::BgPath, Field::UniqueId, Field::Color}, false},
      {{kPicture}, {Field::Path, Field::UniqueId, Field::OrgOffset, Field::Matrix, Field::HasTransform}, false, true},
  };
  return layouts;
}

const Layout* LayoutOf(uint32_t kind) {
  if (kind == 0) return nullptr;
  for (const Layout& layout : Layouts())
    for (uint32_t k : layout.kinds)
      if (k == kind) return &layout;
  return nullptr;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + strlen(text)); }

void PutLe32(std::vector<uint8_t>& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

int32_t Narrow(long value) { return static_cast<int32_t>(value); }

bool AddRectChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, const win::RECT& r) {
  const int32_t values[4] = {Narrow(r.left), Narrow(r.top), Narrow(r.right), Narrow(r.bottom)};
  return AddIntArrayChild(doc, parent, name, values, 4);
}

bool ParseRect(const std::u16string& text, win::RECT& r) {
  const std::vector<int32_t> values = DecodeIntArray(text);
  if (values.size() != 4) return false;
  r = win::RECT{values[0], values[1], values[2], values[3]};
  return true;
}

// A "line" child: "%d %d " then the text after the second blank.
TextLine ParseTextLine(const std::u16string& wide) {
  TextLine line;
  const std::string text = win::Utf16ToUtf8(wide);
  const char* p = text.data();
  const char* end = p + text.size();
  int32_t* targets[2] = {&line.width, &line.height};
  for (int32_t* target : targets) {
    while (p < end && *p == ' ') ++p;
    if (p < end && *p == '+') ++p;
    const auto [next, ec] = std::from_chars(p, end, *target);
    if (ec != std::errc()) return line;
    p = next;
  }
  const size_t first = text.find(' ');
  const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second != std::string::npos) line.text = win::Utf8ToUtf16(text.substr(second + 1));
  return line;
}

bool WriteField(Field field, XmlDocument& doc, XmlElement& data, const OperationRecordData& d) {
  switch (field) {
    case Field::LineWidth: return data.AddIntChild(doc, u"linewidth", d.lineWidth, true);
    case Field::Color: return AddColorChild(doc, data, u"color", d.color);
    case Field::Points: return AddPointsChild(doc, data, u"points", d.points);
    case Field::Path:
    case Field::BgPath: return data.AddTextChild(doc, u"path", d.path, true);
    case Field::Radius: return data.AddIntChild(doc, u"radius", d.radius, true);
    case Field::TextRect: return AddRectChild(doc, data, u"text_rect", d.textRect);
    case Field::FaceName: return data.AddTextChild(doc, u"face_name", d.faceName, true);
    case Field::FontSize: return data.AddIntChild(doc, u"font_size", d.fontSize, true);
    case Field::TextLines: {
      XmlElement vector = doc.CreateElement(u"text_line_vector");
      for (const TextLine& line : d.lines) {
        char numbers[32];
        const int n = snprintf(numbers, sizeof(numbers), "%d %d ", line.width, line.height);
        const std::u16string text = std::u16string(numbers, numbers + n) + line.text;
        vector.AddTextChild(doc, u"line", text, true);
      }
      return data.AppendChild(vector);
    }
    case Field::Times: return AddIntArrayChild(doc, data, u"times", d.times.data(), d.times.size());
    case Field::BgType: return data.AddTextChild(doc, u"type", d.backgroundType, true);
    case Field::UniqueId: return data.AddTextChild(doc, u"uniqueid", d.uniqueId, true);
    case Field::OrgOffset: return AddPointsChild(doc, data, u"org_offset", d.points);
    case Field::Matrix: return AddMatrixChild(doc, data, u"matrix", &d.matrix);
    case Field::HasTransform: return data.AddIntChild(doc, u"HasTransform", d.hasTransform, true);
  }
  return false;
}

// A point list child; a missing one that is not required reads as none.
bool ReadPointsChild(const XmlElement& data, const std::u16string& name, bool required,
                     std::vector<win::POINT>& points) {
  std::u16string text;
  if (!data.ReadTextChild(name, text, required)) return false;
  points.clear();
  ParsePoints(text, points);
  return true;
}

bool ReadField(Field field, const Layout& layout, const XmlElement& data, OperationRecordData& d) {
  std::u16string text;
  const bool required = !layout.optional;
  switch (field) {
    case Field::LineWidth: return data.ReadIntChild(u"linewidth", d.lineWidth, true);
    case Field::Color:
      if (layout.colorAsText) {
        if (!data.ReadTextChild(u"color", text, true)) return false;
      } else {
        XmlElement color = data.FindChild(u"color");
        if (color.IsNull()) return false;
        text = color.GetText();
      }
      ParseColor(text, d.color);  // an array of another length is ignored
      return true;
    case Field::Points: return ReadPointsChild(data, u"points", true, d.points);
    case Field::Path:
    case Field::BgPath: return data.ReadTextChild(u"path", d.path, required);
    case Field::Radius: return data.ReadIntChild(u"radius", d.radius, true);
    case Field::TextRect: return data.ReadTextChild(u"text_rect", text, true) && ParseRect(text, d.textRect);
    case Field::FaceName: return data.ReadTextChild(u"face_name", d.faceName, true);
    case Field::FontSize: return data.ReadIntChild(u"font_size", d.fontSize, true);
    case Field::TextLines: {
      XmlElement vector = data.FindChild(u"text_line_vector");
      if (vector.IsNull()) return false;
      std::vector<TextLine> lines;
      for (const XmlElement& line : vector.SelectChildren(u"line")) lines.push_back(ParseTextLine(line.GetText()));
      d.lines = std::move(lines);
      return true;
    }
    case Field::Times:
      if (!data.ReadTextChild(u"times", text, true)) return false;
      d.times = DecodeIntArray(text);
      return true;
    case Field::BgType: return data.ReadTextChild(u"type", d.backgroundType, true);
    case Field::UniqueId: return data.ReadTextChild(u"uniqueid", d.uniqueId, required);
    case Field::OrgOffset: return ReadPointsChild(data, u"org_offset", required, d.points);
    case Field::Matrix:
      if (!data.ReadTextChild(u"matrix", text, required)) return false;
      d.matrix = MatrixElements{};
      ParseMatrix(text, d.matrix);  // unreadable text leaves the identity
      return true;
    case Field::HasTransform: {
      // Unreadable counts as missing: no transform.
      int32_t flag = 0;
      d.hasTransform = data.ReadIntChild(u"HasTransform", flag, required) ? flag : 0;
      return true;
    }
  }
  return false;
}

bool EqualsNoCase(const std::u16string& a, const char* b) {
  const size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

}  // namespace

bool HasRecordLayout(uint32_t kind) { return LayoutOf(kind) != nullptr; }

XmlElement WriteOperationRecord(XmlDocument& doc, const OperationRecordHeader& header,
                                const OperationRecordData& data) {
  const Layout* layout = LayoutOf(header.type);
  if (!layout) return {};
  XmlElement op = doc.CreateElement(u"operation");
  op.SetAttribute(u"action", u"create");
  op.AddTextChild(doc, u"id", header.id, true);
  op.AddUIntChild(doc, u"type", header.type, true);
  op.AddUIntChild(doc, u"timestamp", header.timestamp, true);
  op.AddIntChild(doc, u"owner", header.owner, true);
  AddRectChild(doc, op, u"bound_rect", header.boundRect);
  XmlElement dataElement = doc.CreateElement(u"data");
  for (Field field : layout->fields) WriteField(field, doc, dataElement, data);
  op.AppendChild(dataElement);
  return op;
}

int LoadRecordData(uint32_t kind, const XmlElement& dataElement, OperationRecordData& data) {
  const Layout* layout = LayoutOf(kind);
  if (!layout || !EqualsNoCase(dataElement.GetNodeName(), "data")) return -1;
  for (Field field : layout->fields)
    if (!ReadField(field, *layout, dataElement, data)) return -1;
  return 0;
}

bool AddIntArrayChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, const int32_t* values,
                      size_t count) {
  std::vector<uint8_t> bytes;
  bytes.reserve(count * 4);
  for (size_t i = 0; values && i < count; ++i) PutLe32(bytes, values[i]);
  std::u16string text;
  CBase64().EncodeToText(bytes.data(), bytes.size(), static_cast<int>(bytes.size()), text);
  return parent.AddTextChild(doc, name, text, true);
}

bool AddColorChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, uint32_t argb) {
  const int32_t values[4] = {static_cast<int32_t>(argb >> 24), static_cast<int32_t>((argb >> 16) & 0xFF),
                             static_cast<int32_t>((argb >> 8) & 0xFF), static_cast<int32_t>(argb & 0xFF)};
  return AddIntArrayChild(doc, parent, name, values, 4);
}

bool AddPointsChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name,
                    const std::vector<win::POINT>& points) {
  std::vector<int32_t> values;
  values.reserve(points.size() * 2);
  for (const win::POINT& p : points) {
    values.push_back(Narrow(p.x));
    values.push_back(Narrow(p.y));
  }
  return AddIntArrayChild(doc, parent, name, values.data(), values.size());
}

bool AddMatrixChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, const MatrixElements* matrix) {
  if (!matrix) return false;
  std::string text;
  for (float element : matrix->m) {
    // "%f" in the C locale: fixed notation, six decimals.
    char number[64];
    const auto [end, ec] = std::to_chars(number, number + sizeof(number), static_cast<double>(element),
                                         std::chars_format::fixed, 6);
    if (ec != std::errc()) return false;
    text.append(number, end);
    text.push_back(' ');
  }
  return parent.AddTextChild(doc, name, Ascii(text.c_str()), true);
}

std::vector<int32_t> DecodeIntArray(const std::u16string& text) {
  const std::vector<uint8_t> bytes = CBase64().DecodeText(text);
  std::vector<int32_t> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* b = &bytes[i * 4];
    values[i] = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                     uint32_t{b[3]} << 24);
  }
  return values;
}

bool ParseColor(const std::u16string& text, uint32_t& argb) {
  const std::vector<int32_t> v = DecodeIntArray(text);
  if (v.size() != 4) return false;
  auto low = [](int32_t x) { return static_cast<uint32_t>(x) & 0xFF; };
  argb = low(v[0]) << 24 | low(v[1]) << 16 | low(v[2]) << 8 | low(v[3]);
  return true;
}

void ParsePoints(const std::u16string& text, std::vector<win::POINT>& points) {
  const std::vector<int32_t> v = DecodeIntArray(text);
  for (size_t i = 0; i + 1 < v.size(); i += 2) points.push_back(win::POINT{v[i], v[i + 1]});
}

bool ParseMatrix(const std::u16string& text, MatrixElements& matrix) {
  const std::string narrow = win::Utf16ToUtf8(text);
  const char* p = narrow.data();
  const char* end = p + narrow.size();
  MatrixElements read;
  for (float& element : read.m) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    if (p < end && *p == '+') ++p;
    const auto [next, ec] = std::from_chars(p, end, element);
    if (ec != std::errc()) return false;
    p = next;
  }
  matrix = read;
  return true;
}

}  // namespace Operations
