#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "OperationRecord.h"
#include "win/Text.h"

namespace win {
// Found by argument lookup when point lists are compared.
static bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
}  // namespace win

namespace {

using namespace Operations;

int XmllintExit(const std::u16string& xml) {
  char path[] = "/tmp/deskpane_record_XXXXXX";
  const int fd = mkstemp(path);
  const std::string text = win::Utf16ToUtf8(xml);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  close(fd);
  const int status = system((std::string("xmllint --noout ") + path).c_str());
  unlink(path);
  return status;
}

OperationRecordData Sample() {
  OperationRecordData d;
  d.lineWidth = 5;
  d.color = 0xFF006400;
  d.points = {{30, 40}, {-2, 70000}, {0, 0}};
  d.path = u"shapes/star.svg";
  d.radius = 50;
  d.textRect = {1, 2, 300, -4};
  d.faceName = u"DejaVu Sans";
  d.fontSize = 12;
  d.lines = {{100, 14, u"first line"}, {40, 14, u"two  blanks"}, {0, 14, u""}};
  d.times = {3, 0, 9};
  d.backgroundType = u"picture";
  d.uniqueId = u"0123456789abcdef0123456789abcdef";
  return d;
}

TEST(OperationRecord, EveryKindWritesValidXmlAndReadsItBack) {
  const uint32_t kinds[] = {kPen,  kLine,  kEraser,     kVectorShape, kFishEye, kText,
                            kSpray, kRectangle, kEllipse, kArrow,      kBackground};
  for (uint32_t kind : kinds) {
    SCOPED_TRACE(kind);
    XmlDocument doc;
    OperationRecordHeader header{u"op-1", kind, 123456, -3, {10, 20, 30, 40}};
    const OperationRecordData written = Sample();
    XmlElement op = WriteOperationRecord(doc, header, written);
    ASSERT_FALSE(op.IsNull());
    const std::u16string xml = op.GetXml();
    EXPECT_EQ(XmllintExit(xml), 0) << win::Utf16ToUtf8(xml);

    // Read back through a document parsed from the text, as received.
    XmlDocument received;
    ASSERT_TRUE(received.LoadXml(xml));
    XmlElement root = received.GetDocumentElement();
    EXPECT_EQ(root.GetAttribute(u"action"), u"create");
    uint32_t type = 0;
    EXPECT_TRUE(root.ReadUIntChild(u"type", type, true));
    EXPECT_EQ(type, kind);
    OperationRecordData read;
    EXPECT_EQ(LoadRecordData(kind, root.FindChild(u"data"), read), 0);
    switch (kind) {
      case kFishEye:
        EXPECT_EQ(read.radius, written.radius);
        EXPECT_EQ(read.points, written.points);
        break;
      case kText:
        EXPECT_EQ(read.textRect.left, 1);
        EXPECT_EQ(read.textRect.bottom, -4);
        EXPECT_EQ(read.color, written.color);
        EXPECT_EQ(read.faceName, written.faceName);
        EXPECT_EQ(read.fontSize, 12);
        EXPECT_EQ(read.lines, written.lines);
        break;
      case kSpray:
        EXPECT_EQ(read.radius, written.radius);
        EXPECT_EQ(read.color, written.color);
        EXPECT_EQ(read.points, written.points);
        EXPECT_EQ(read.times, written.times);
        break;
      case kBackground:
        EXPECT_EQ(read.backgroundType, written.backgroundType);
        EXPECT_EQ(read.path, written.path);
        EXPECT_EQ(read.uniqueId, written.uniqueId);
        EXPECT_EQ(read.color, written.color);
        break;
      case kVectorShape:
        EXPECT_EQ(read.path, written.path);
        EXPECT_EQ(read.color, written.color);
        EXPECT_EQ(read.points, written.points);
        break;
      default:
        EXPECT_EQ(read.lineWidth, written.lineWidth);
        EXPECT_EQ(read.color, written.color);
        EXPECT_EQ(read.points, written.points);
    }
  }
}

TEST(OperationRecord, ArraysHaveTheirExactText) {
  XmlDocument doc;
  XmlElement parent = doc.CreateElement(u"data");
  AddColorChild(doc, parent, u"color", 0xFF006400);
  AddPointsChild(doc, parent, u"points", {{30, 40}});
  AddPointsChild(doc, parent, u"none", {});
  MatrixElements m{{1.5f, 0, 0, -2, 10.25f, 3}};
  AddMatrixChild(doc, parent, u"matrix", &m);
  EXPECT_FALSE(AddMatrixChild(doc, parent, u"nomatrix", nullptr));
  EXPECT_EQ(parent.FindChild(u"color").GetText(), u"/wAAAAAAAABkAAAA\r\nAAAAAA==");
  EXPECT_EQ(parent.FindChild(u"points").GetText(), u"HgAAACgA\r\nAAA=");
  XmlElement none = parent.FindChild(u"none");
  ASSERT_FALSE(none.IsNull());
  EXPECT_EQ(none.GetText(), u"");
  EXPECT_EQ(parent.FindChild(u"matrix").GetText(), u"1.500000 0.000000 0.000000 -2.000000 10.250000 3.000000 ");
  EXPECT_TRUE(parent.FindChild(u"nomatrix").IsNull());

  MatrixElements back;
  EXPECT_TRUE(ParseMatrix(parent.FindChild(u"matrix").GetText(), back));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back.m[i], m.m[i]);
  EXPECT_FALSE(ParseMatrix(u"1 2 3", back));
  uint32_t color = 0;
  EXPECT_TRUE(ParseColor(u"/wAAAAAAAABkAAAA\r\nAAAAAA==", color));
  EXPECT_EQ(color, 0xFF006400u);
}

TEST(OperationRecord, LoadDataRules) {
  // "DATA" is accepted; a three-value colour is ignored; a 9-byte points
  // text gives two values (one point).
  {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(u"<DATA><linewidth>4</linewidth><color>AQAAAAIAAAADAAAA</color>"
                            u"<points>AQAAAAIAAAAD</points></DATA>"));
    OperationRecordData d;
    d.color = 0x12345678;
    EXPECT_EQ(LoadRecordData(kPen, doc.GetDocumentElement(), d), 0);
    EXPECT_EQ(d.lineWidth, 4);
    EXPECT_EQ(d.color, 0x12345678u);
    ASSERT_EQ(d.points.size(), 1u);
    EXPECT_EQ(d.points[0].x, 1);
    EXPECT_EQ(d.points[0].y, 2);
    EXPECT_EQ(DecodeIntArray(u"AQAAAAIAAAAD").size(), 2u);
  }
  // A missing child fails with the values before it kept.
  {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(u"<data><radius>33</radius><color>/wAAAAAAAABkAAAA\r\nAAAAAA==</color></data>"));
    OperationRecordData d;
    EXPECT_EQ(LoadRecordData(kSpray, doc.GetDocumentElement(), d), -1);
    EXPECT_EQ(d.radius, 33);
    EXPECT_EQ(d.color, 0xFF006400u);
  }
  // Another tag, an unknown kind, a text rectangle of three values, and a
  // present but empty number all fail.
  {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(u"<other><linewidth>4</linewidth></other>"));
    OperationRecordData d;
    EXPECT_EQ(LoadRecordData(kPen, doc.GetDocumentElement(), d), -1);
    EXPECT_EQ(d.lineWidth, 0);
    ASSERT_TRUE(doc.LoadXml(u"<data><linewidth>4</linewidth></data>"));
    EXPECT_EQ(LoadRecordData(4099, doc.GetDocumentElement(), d), -1);
    ASSERT_TRUE(doc.LoadXml(u"<data><text_rect>AQAAAAIAAAADAAAA</text_rect></data>"));
    EXPECT_EQ(LoadRecordData(kText, doc.GetDocumentElement(), d), -1);
    ASSERT_TRUE(doc.LoadXml(u"<data><radius></radius><points/></data>"));
    EXPECT_EQ(LoadRecordData(kFishEye, doc.GetDocumentElement(), d), -1);
  }
  // A text record without lines succeeds with none; a line of fewer than two
  // blanks has no text.
  {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(u"<data><text_rect>AQAAAAIAAAADAAAABAAAAA==</text_rect><color/><face_name>F</face_name>"
                            u"<font_size>9</font_size><text_line_vector><line>5 6</line></text_line_vector></data>"));
    OperationRecordData d;
    EXPECT_EQ(LoadRecordData(kText, doc.GetDocumentElement(), d), 0);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0], (TextLine{5, 6, u""}));
    EXPECT_EQ(d.textRect.right, 3);
  }
}

}  // namespace
