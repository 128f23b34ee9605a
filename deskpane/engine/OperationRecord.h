// The operation record: the XML element "operation" with which every drawing
// operation describes itself, and the "data" element its LoadData reads back.
//
// Integer arrays (rectangles, point lists, colours, burst counts) are 32-bit
// little-endian values concatenated and Base64-encoded with CBase64, whose
// line length is the byte count encoded. A colour is the array alpha, red,
// green, blue. A matrix is six "%f " numbers in the C locale.
//
// Operations map their fields onto OperationRecordData; one writer and one
// reader serve every kind, so each kind's child order lives in one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XmlDom.h"
#include "win/Window.h"

namespace Operations {

// Operation kinds (also the drawing board's tool codes).
enum OperationKind : uint32_t {
  kPen = 4097,
  kLine = 4098,
  kEraser = 4101,
  kVectorShape = 4102,
  kFishEye = 4103,
  kText = 4104,
  kSpray = 4105,
  kRectangle = 4106,
  kEllipse = 4107,
  kArrow = 4108,
  kBackground = 20481,
  kPicture = 37137,
};

struct TextLine {
  int32_t width = 0;
  int32_t height = 0;
  std::u16string text;
  bool operator==(const TextLine&) const = default;
};

// The six elements of a 2-D affine matrix: m11, m12, m21, m22, dx, dy.
struct MatrixElements {
  float m[6] = {1, 0, 0, 1, 0, 0};
};

// The kind's own data; each kind reads and writes only its own fields.
struct OperationRecordData {
  int32_t lineWidth = 0;              // strokes and shapes
  uint32_t color = 0;                 // 32-bit ARGB
  std::vector<win::POINT> points;     // strokes, shapes, vector shape, fish-eye, spray
  std::u16string path;                // vector shape's file name; background picture path
  int32_t radius = 0;                 // fish-eye, spray
  win::RECT textRect{};               // text
  std::u16string faceName;            // text
  int32_t fontSize = 0;               // text
  std::vector<TextLine> lines;        // text
  std::vector<int32_t> times;         // spray burst counts
  std::u16string backgroundType;      // background: "color" or "picture"
  std::u16string uniqueId;            // background, picture: the MD5 text of the picture path
  MatrixElements matrix;              // picture: its transform ("matrix")
  int32_t hasTransform = 0;           // picture
};

// The header children of a record.
struct OperationRecordHeader {
  std::u16string id;
  uint32_t type = 0;
  uint32_t timestamp = 0;
  int32_t owner = 0;
  win::RECT boundRect{};
};

// True for the kinds that have a record layout.
bool HasRecordLayout(uint32_t kind);

// Builds the "operation" element (action "create", the header children, then
// "data" with the kind's children). Null for a kind without a layout.
XmlElement WriteOperationRecord(XmlDocument& doc, const OperationRecordHeader& header,
                                const OperationRecordData& data);

// Reads a "data" element (tag compared without regard to case) of `kind`
// into `data`: 0 on success, -1 at the first missing or unreadable child,
// with the values read before it kept. A picture's children are all
// optional: a missing one reads as empty (the offset as no point, the
// matrix as the identity, the flag as 0).
int LoadRecordData(uint32_t kind, const XmlElement& dataElement, OperationRecordData& data);

// Writers: each appends one child to `parent`.
bool AddIntArrayChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, const int32_t* values,
                      size_t count);
bool AddColorChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, uint32_t argb);
bool AddPointsChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name,
                    const std::vector<win::POINT>& points);
bool AddMatrixChild(XmlDocument& doc, XmlElement& parent, const std::u16string& name, const MatrixElements* matrix);

// Readers of a child's text.
std::vector<int32_t> DecodeIntArray(const std::u16string& text);  // 1-3 trailing bytes ignored
// Sets the colour only when the text holds exactly four values.
bool ParseColor(const std::u16string& text, uint32_t& argb);
// Appends (x, y) pairs; an unpaired last value is dropped.
void ParsePoints(const std::u16string& text, std::vector<win::POINT>& points);
// Reads six numbers; false (matrix unchanged) when fewer are there.
bool ParseMatrix(const std::u16string& text, MatrixElements& matrix);

}  // namespace Operations

namespace Operations {
// The name the canvas's notification reader knows the colour reader by.
inline bool ParseColorText(const std::u16string& text, uint32_t& argb) { return ParseColor(text, argb); }
}  // namespace Operations
