/*
 * Drives the page factory with recording layers in place of the real ones, and checks the layer
 * stack, tool changes, XML notifications and thumbnails. The fixture registers its creators first
 * and then builds the layers, so the layers the factory makes from them are PageTestLayer objects.
 * The factory reaches them through the message map for identifiers and notifications, and through
 * the paint actions interface for undo, redo, clear and antialiasing. The tests then read what the
 * layers recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameworkSupport.h"
#include "VoravadiFactory.h"
#include "win/Text.h"

namespace deskpane::test {

// A stand-in for the page's layers: keeps its identifier, records the
// notification messages it gets with the element's name, and plays the
// paint layer's actions.
class PageTestLayer : public CInteractLayer, public Layers::IPaintLayerActions {
  DESKPANE_DECLARE_MESSAGE_MAP()

 public:
  // The message carries a pointer to the string. The text is copied, so the layer does not depend
  // on the sender's string afterwards.
  intptr_t OnSetId(InteractMsg& m) {
    id = *reinterpret_cast<const std::u16string*>(m.wParam);
    return 0;
  }
  // The result is nonzero only once an identifier has been set, so an unnamed layer does not claim
  // to have answered.
  intptr_t OnGetId(InteractMsg& m) {
    *reinterpret_cast<std::u16string*>(m.wParam) = id;
    return !id.empty();
  }
  // The element is the one inside the layer element, not the layer element itself: an update
  // carrying layer_data is recorded as "1825:layer_data".
  intptr_t OnNotice(InteractMsg& m) {
    const auto* element = reinterpret_cast<const XmlElement*>(m.wParam);
    notices.push_back(std::to_string(m.message) + ":" + win::Utf16ToUtf8(element->GetNodeName()));
    return 0;
  }
  void Undo() override { actions.push_back("undo"); }
  void Redo() override { actions.push_back("redo"); }
  void ClearAll() override { actions.push_back("clear"); }
  void SetAntialias(bool on) override { actions.push_back(on ? "antialias" : "aliased"); }
  // Four different values, so a test can tell from one side that the rectangle came from this
  // layer.
  RECT GetContentBounds() const override { return RECT{1, 2, 3, 4}; }

  std::u16string id;
  std::string tag;  // set by a test to tell this layer from a later one
  std::vector<std::string> notices;
  std::vector<std::string> actions;
};

namespace {
// A message without an entry here is not recorded. The "paint" notification case relies on that,
// so adding a paint entry would change its expected result.
const InteractMapEntry kPageTestEntries[] = {
    InteractOn<20, &PageTestLayer::OnSetId>(kMsgSetLayerId),
    InteractOn<20, &PageTestLayer::OnGetId>(kMsgGetLayerId),
    InteractOn<20, &PageTestLayer::OnNotice>(kMsgLayerUpdate),
    InteractOn<20, &PageTestLayer::OnNotice>(kMsgLayerCommand),
    InteractOn<20, &PageTestLayer::OnNotice>(kMsgBackgroundLoad),
};
}  // namespace
// Placed between the two unnamed namespaces because the class belongs to the enclosing namespace,
// where its members have to be defined.
DESKPANE_MESSAGE_MAP(PageTestLayer, CInteractLayer, kPageTestEntries);

namespace {

// Both arguments are ignored, so one creator serves every layer code. The layer is handed over as
// a bare pointer, and the tests delete none except the background layer in the notification test.
CInteractLayer* NewPageTestLayer(uint32_t, intptr_t) { return new PageTestLayer; }

// GoogleTest makes a new fixture for each test, so recorded actions, tags and deleted layers do
// not carry over. The mode defaults to 1, and BoardPage passes 3.
struct Page : ::testing::Test {
  explicit Page(int mode = 1) : factory(nullptr, 400, 300, mode) {
    for (uint32_t code : {kLayerBackground, kLayerPaint, kLayerMask, kLayerGrayed, kLayerClip, kLayerTextEdit})
      factory.RegisterLayerCreator(code, &NewPageTestLayer);
    factory.BuildLayers();
  }
  // The unchecked cast holds only because the creator registered for this layer makes a
  // PageTestLayer. The same goes for the background layer.
  PageTestLayer* Paint() { return static_cast<PageTestLayer*>(factory.paintLayer); }
  PageTestLayer* Background() { return static_cast<PageTestLayer*>(factory.backgroundLayer); }

  CVoravadiFactory factory;
};

TEST_F(Page, BuildsTheStackInBandsAndNamesItsLayers) {
  ASSERT_NE(factory.rootLayer, nullptr);
  EXPECT_EQ(factory.rootLayer->GetName(), u"AppearanceLayer");
  EXPECT_NE(factory.GetRootCanvas(), nullptr);
  EXPECT_EQ(factory.rootLayer->children,
            (std::vector<CInteractLayer*>{factory.backgroundLayer, factory.paintLayer, factory.maskLayer,
                                          factory.grayedLayer}));
  EXPECT_EQ(factory.clipLayer, nullptr);  // board mode 1
  EXPECT_EQ(factory.FindLayerById(kPaintLayerId), factory.paintLayer);
  EXPECT_EQ(factory.FindLayerById(kBackgroundLayerId), factory.backgroundLayer);
  EXPECT_EQ(Paint()->id, kPaintLayerId);
  // Building the page already turns antialiasing on, so later expectations on the action list
  // begin with this entry.
  EXPECT_EQ(Paint()->actions, std::vector<std::string>{"antialias"});
  EXPECT_EQ(factory.paintLayer->width, 400);

  // The clip layer comes with its options, in board mode 1 too.
  factory.SetClipOptions(2, nullptr, false, false);
  ASSERT_NE(factory.clipLayer, nullptr);
  EXPECT_TRUE(factory.clipLayer->IsVisible());
  EXPECT_EQ(factory.rootLayer->children.back(), factory.clipLayer);
  // Option 0 hides the clip layer but keeps it, so the pointer can still be used.
  factory.SetClipOptions(0, nullptr, false, false);
  EXPECT_FALSE(factory.clipLayer->IsVisible());

  // A float layer takes the top; a page of another mode has its clip layer.
  factory.RegisterLayerCreator(kLayerFloat + 0, nullptr);  // already registered: unchanged
  CInteractLayer* floating = factory.CreateLayer(kLayerFloat, factory.rootLayer, 1, 0);
  ASSERT_NE(floating, nullptr);
  EXPECT_NE(floating->canvas, nullptr);
}

TEST_F(Page, ToolsCloseTheFloatLayerAndSpecialCodesAreNotStored) {
  factory.SetTool(kToolText);
  EXPECT_EQ(factory.GetTool(), kToolText);
  ASSERT_NE(factory.floatLayer, nullptr);
  EXPECT_EQ(factory.LayerCode(factory.floatLayer), kLayerTextEdit);
  static_cast<PageTestLayer*>(factory.floatLayer)->tag = "first";

  // Clearing keeps the tool, closes the editor and opens a new one (which
  // may take the old one's address).
  factory.SetTool(kToolClear);
  EXPECT_EQ(factory.GetTool(), kToolText);
  ASSERT_NE(factory.floatLayer, nullptr);
  // A newly made layer has never been tagged, so the missing tag shows that the editor was
  // replaced even if the address is the same.
  EXPECT_EQ(static_cast<PageTestLayer*>(factory.floatLayer)->tag, "");
  factory.SetTool(kToolUndo);
  factory.SetTool(kToolRedo);
  EXPECT_EQ(Paint()->actions, (std::vector<std::string>{"antialias", "clear", "undo", "redo"}));
  factory.SetTool(4097);
  EXPECT_EQ(factory.GetTool(), 4097u);
  EXPECT_EQ(factory.floatLayer, nullptr);
  // The right side of 3 is the one PageTestLayer returns, so the bounds come from the paint layer.
  EXPECT_EQ(factory.GetContentBounds().right, 3);
}

TEST_F(Page, NotificationsReachOnlyTheLayerTheyName) {
  // The prefix stops inside the open id attribute. Each case using it appends an identifier and
  // then closes the quote.
  const std::u16string ok = u"<notify type=\"voravadi\" version=\"9\"><factory id=\"x\"><layer action=\"update\" id=\"";
  struct Case {
    std::u16string text;
    const char* expected;  // on the background layer, "" for nothing
  };
  // The first three cases show the actions update, command and background arriving as messages
  // 1825, 1827 and 1833. The oversized document holds 5 << 20 = 5,242,880 characters in its
  // layer_data alone.
  const Case cases[] = {
      {ok + kBackgroundLayerId + u"\"><layer_data/></layer></factory></notify>", "1825:layer_data"},
      {u"<notify type=\"voravadi\"><factory><layer action=\"command\" id=\"" + std::u16string(kBackgroundLayerId) +
           u"\"><command_data/></layer></factory></notify>",
       "1827:command_data"},
      {u"<notify type=\"voravadi\"><factory><layer action=\"background\" id=\"" +
           std::u16string(kBackgroundLayerId) + u"\"><operation/></layer></factory></notify>",
       "1833:operation"},
      // The background layer does not handle a paint; nothing changes.
      {u"<notify type=\"voravadi\"><factory><layer action=\"paint\" id=\"" + std::u16string(kBackgroundLayerId) +
           u"\"><operation/></layer></factory></notify>",
       ""},
      {u"<notify type=\"other\"><factory><layer action=\"update\" id=\"" + std::u16string(kBackgroundLayerId) +
           u"\"><layer_data/></layer></factory></notify>",
       ""},
      {u"<notice type=\"voravadi\"><factory><layer action=\"update\" id=\"" + std::u16string(kBackgroundLayerId) +
           u"\"><layer_data/></layer></factory></notice>",
       ""},
      {ok + kBackgroundLayerId + u"\"></layer></factory></notify>", ""},            // no layer_data
      {ok + u"{unknown}\"><layer_data/></layer></factory></notify>", ""},           // no such layer
      {ok + kBackgroundLayerId + u"\"><layer_data/></layer></factory>", ""},        // not well formed
      // An external entity is refused with the document.
      {u"<!DOCTYPE notify [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + ok + kBackgroundLayerId +
           u"\"><layer_data>&e;</layer_data></layer></factory></notify>",
       ""},
      // So is a document over the size limit.
      {ok + kBackgroundLayerId + u"\"><layer_data>" + std::u16string(5 << 20, u'a') +
           u"</layer_data></layer></factory></notify>",
       ""},
  };
  for (const Case& c : cases) {
    // Without this, a notice left from an earlier case would be taken for the result of a case
    // that should deliver nothing.
    Background()->notices.clear();
    factory.ApplyNotification(c.text);
    EXPECT_EQ(Background()->notices.empty() ? std::string() : Background()->notices.back(), c.expected)
        << win::Utf16ToUtf8(c.text.substr(0, 160));
  }

  // A destroyed layer's identifier no longer answers.
  delete factory.backgroundLayer;
  // Destroying the layer must also clear the factory's pointer, or the lookup and the notification
  // below would go through freed memory.
  EXPECT_EQ(factory.backgroundLayer, nullptr);
  EXPECT_EQ(factory.FindLayerById(kBackgroundLayerId), nullptr);
  factory.ApplyNotification(cases[0].text);  // reaches nothing (ASan would see it)
}

TEST_F(Page, WrapsLayerElementsAsNotifications) {
  XmlDocument doc;
  XmlElement layer = doc.CreateElement(u"layer");
  layer.SetAttribute(u"action", u"update");
  // The layer element is made by the document but not yet attached; wrapping puts it under
  // notify/factory and makes notify the document's root.
  EXPECT_EQ(factory.WrapNotification(doc, layer), 0);
  const XmlElement root = doc.GetDocumentElement();
  EXPECT_EQ(root.GetNodeName(), u"notify");
  EXPECT_EQ(root.GetAttribute(u"type"), u"voravadi");
  EXPECT_EQ(root.GetAttribute(u"version"), u"1.0");
  EXPECT_EQ(root.FindChild(u"factory/layer").GetAttribute(u"action"), u"update");
}

TEST_F(Page, ThumbnailsFitTheAreaOnWhite) {
  CGraphicsCanvas* canvas = factory.GetRootCanvas();
  ASSERT_NE(canvas, nullptr);
  // One opaque colour over the whole canvas keeps its value when scaled, so the pixels can be
  // compared exactly.
  canvas->GetGraphics()->Clear(Gdiplus::Color(0xFF204080));
  auto thumb = factory.MakeThumbnail(RECT{0, 0, 400, 100}, 100, 100);
  ASSERT_NE(thumb, nullptr);
  ASSERT_EQ(thumb->GetWidth(), 100u);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      // The scale is the smaller of 100/400 and 100/100, so 400 x 100 shrinks to 100 x 25. The
      // margin of (100 - 25) / 2 = 37.5 is cut to 37, which puts the picture in rows 37 to 61 with
      // white above and below.
      const uint32_t expected = (y >= 37 && y < 62) ? 0xFF204080u : 0xFFFFFFFFu;
      ASSERT_EQ(thumb->Pixels().at(x, y), expected) << x << "," << y;
    }
  // A target without width and a source whose left and right are both 5 each give null instead of
  // an empty bitmap.
  EXPECT_EQ(factory.MakeThumbnail(RECT{0, 0, 400, 100}, 0, 100), nullptr);
  EXPECT_EQ(factory.MakeThumbnail(RECT{5, 5, 5, 50}, 100, 100), nullptr);

  // Cropped copies are cut to the canvas.
  RECT cut;
  // On the 400 x 300 canvas, 390 to 500 is cut to 390 to 400, which leaves 10 columns, and the
  // bottom moves from 500 to 300. A region wholly outside gives null.
  auto copy = factory.CopyCanvasRegion(RECT{390, 290, 500, 500}, &cut);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetWidth(), 10u);
  EXPECT_EQ(cut.bottom, 300);
  EXPECT_EQ(factory.CopyCanvasRegion(RECT{500, 500, 600, 600}, &cut), nullptr);

  // An empty rectangle is accepted here, unlike in MakeThumbnail, and still gives a picture of the
  // size asked for.
  factory.SetThumbnail(RECT{0, 0, 0, 0}, 40, 30);
  ASSERT_NE(factory.GetThumbnail(), nullptr);
  EXPECT_EQ(factory.GetThumbnail()->GetHeight(), 30u);
}

struct BoardPage : Page {
  BoardPage() : Page(3) {}
};

TEST_F(BoardPage, HasItsClipLayerFromTheStart) {
  ASSERT_NE(factory.clipLayer, nullptr);
  // In mode 3 the clip layer exists from the start but is not the root's last child, whereas
  // SetClipOptions in mode 1 puts it there.
  EXPECT_EQ(factory.rootLayer->children.back(), factory.grayedLayer);
}

}  // namespace
}  // namespace deskpane::test
