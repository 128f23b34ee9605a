// The paint layer: strokes dragged with the pen on a canvas window, undo
// checkpoints, base images, and operations made from notification elements.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "CanvasSupport.h"
#include "DrawingOperations.h"
#include "XmlDom.h"

#include <libxml/tree.h>

namespace deskpane::test {
namespace {

using PaintLayerTest = CanvasFixture;

// The n-th stroke: a short diagonal somewhere on the page, overlapping its
// neighbours.
std::vector<POINT> StrokePath(int n) {
  const int x = 5 + (n * 7) % 140, y = 5 + (n * 11) % 100;
  return {POINT{x, y}, POINT{x + 6, y + 3}, POINT{x + 9, y + 9}};
}

TEST_F(PaintLayerTest, StrokesKeepThirtyOneCheckpointsAndUndoStopsAtTheOldest) {
  VoravadiCommand(handle, 257, 0);  // pen
  std::vector<uint32_t> afterSecond;
  for (int n = 0; n < 32; ++n) {
    target.codes.clear();
    Drag(StrokePath(n));
    // Each stroke: redo gone, undo available, clear available.
    EXPECT_EQ(target.codes, (std::vector<int32_t>{kNotifyRedoOff, kNotifyUndoOn, kNotifyClearOn})) << n;
    EXPECT_EQ(Paint()->historyFromBlank, n + 1 < 31) << n;
    if (n == 1) afterSecond = PaintPixels();
  }
  EXPECT_EQ(Paint()->drawn.size(), 32u);
  ASSERT_EQ(Paint()->undoCheckpoints.size(), 31u);  // the first stroke's image dropped
  EXPECT_TRUE(VoravadiCommand(handle, 1537, 0));

  // Thirty undos leave the second stroke's image, shown, with undo off.
  for (int n = 0; n < 30; ++n) {
    target.codes.clear();
    VoravadiCommand(handle, 769, 0);
    EXPECT_EQ(target.Count(kNotifyUndoOff), n == 29 ? 1u : 0u) << n;
    EXPECT_EQ(target.Count(kNotifyRedoOn), n == 0 ? 1u : 0u) << n;
    EXPECT_EQ(VoravadiCommand(handle, 1537, 0), n < 29) << n;
  }
  EXPECT_EQ(Paint()->undoCheckpoints.size(), 1u);
  EXPECT_EQ(PaintPixels(), afterSecond);
  VoravadiCommand(handle, 769, 0);  // refused: the blank canvas is out of reach
  EXPECT_EQ(Paint()->undoCheckpoints.size(), 1u);
  EXPECT_TRUE(VoravadiCommand(handle, 1538, 0));
  VoravadiCommand(handle, 770, 0);
  EXPECT_TRUE(VoravadiCommand(handle, 1537, 0));
  EXPECT_EQ(Paint()->drawn.size(), 3u);
}

TEST_F(PaintLayerTest, UndoFromTheFirstStrokeShowsTheBlankCanvasAndRedoBringsItBack) {
  VoravadiCommand(handle, 257, 0);
  const std::vector<uint32_t> blank = PaintPixels();
  Drag(StrokePath(3));
  const std::vector<uint32_t> drawn = PaintPixels();
  ASSERT_NE(drawn, blank);
  target.codes.clear();
  window->SetTool(kToolUndo);
  EXPECT_EQ(target.codes, (std::vector<int32_t>{kNotifyUndoOff, kNotifyRedoOn}));
  EXPECT_EQ(PaintPixels(), blank);
  EXPECT_FALSE(window->CanUndo());
  EXPECT_TRUE(window->CanClear() == false);
  window->SetTool(kToolRedo);
  EXPECT_EQ(PaintPixels(), drawn);
  EXPECT_TRUE(window->CanUndo());
  EXPECT_TRUE(window->CanClear());
}

TEST_F(PaintLayerTest, FourHundredStrokesRedrawFromTheBaseImageAsTheyWereDrawn) {
  VoravadiCommand(handle, 257, 0);
  for (int n = 0; n < 400; ++n) Drag(StrokePath(n));
  Layers::CPaintLayer* paint = Paint();
  EXPECT_EQ(paint->drawn.size(), 200u);
  ASSERT_EQ(paint->baseImage, &paint->baseImageA);
  EXPECT_EQ(paint->baseCountA, 0);
  EXPECT_EQ(paint->baseCountB, 200);
  const std::vector<uint32_t> before = PaintPixels();
  paint->InvalidateAll();
  paint->Render(nullptr, nullptr);
  EXPECT_TRUE(PaintPixels() == before);
  // And the same after another 200: the slots alternate.
  for (int n = 400; n < 600; ++n) Drag(StrokePath(n));
  EXPECT_EQ(paint->drawn.size(), 200u);
  EXPECT_EQ(paint->baseImage, &paint->baseImageB);
  const std::vector<uint32_t> later = PaintPixels();
  paint->InvalidateAll();
  paint->Render(nullptr, nullptr);
  EXPECT_TRUE(PaintPixels() == later);
}

TEST_F(PaintLayerTest, ClearingAnEmptyPageReportsClearAndUndoOffOnly) {
  VoravadiCommand(handle, 257, 0);
  target.codes.clear();
  EXPECT_TRUE(VoravadiCommand(handle, 1, 0));
  EXPECT_EQ(target.codes, (std::vector<int32_t>{kNotifyClearOff, kNotifyUndoOff}));
  EXPECT_EQ(Page()->GetTool(), 4097u);  // the clear is not a tool
  // After strokes, a clear empties the history and the canvas.
  Drag(StrokePath(1));
  Drag(StrokePath(2));
  VoravadiCommand(handle, 769, 0);
  target.codes.clear();
  VoravadiCommand(handle, 1, 0);
  EXPECT_EQ(target.codes, (std::vector<int32_t>{kNotifyClearOff, kNotifyUndoOff, kNotifyRedoOff}));
  EXPECT_TRUE(Paint()->drawn.empty() && Paint()->undone.empty() && Paint()->undoCheckpoints.empty());
  EXPECT_FALSE(VoravadiCommand(handle, 1539, 0));
  for (uint32_t p : PaintPixels()) ASSERT_EQ(p >> 24, 0u);
}

TEST_F(PaintLayerTest, StrokesStartOnlyInsideTheClipSelectionWithADrawingTool) {
  auto* clip = dynamic_cast<ClipStandIn*>(Page()->GetClipLayer());
  ASSERT_NE(clip, nullptr);
  clip->selection = RECT{40, 40, 100, 100};
  struct Case {
    uint32_t command;
    POINT start;
    size_t drawn;
  };
  const Case cases[] = {{257, {10, 10}, 0}, {257, {50, 50}, 1}, {0, {50, 50}, 1}, {288, {60, 60}, 2}};
  for (const Case& c : cases) {
    VoravadiCommand(handle, c.command, 0);
    Drag({c.start, POINT{c.start.x + 20, c.start.y + 20}});
    EXPECT_EQ(Paint()->drawn.size(), c.drawn) << c.command << " at " << c.start.x;
  }
  // The stroke was held to the selection.
  RECT bounds;
  Paint()->drawn.back()->GetBounds(bounds);
  EXPECT_LE(bounds.right, 100 + 4);
}

TEST_F(PaintLayerTest, NotificationElementsMakeOperationsOrAreRefused) {
  Operations::OPPen pen;
  pen.points = {POINT{10, 10}, POINT{30, 20}};
  pen.lineWidth = 3;
  pen.bounds = RECT{5, 5, 35, 25};
  pen.timestamp = 7;
  pen.owner = 2;
  auto recordText = [&](const std::function<void(XmlElement&)>& change) {
    XmlDocument doc;
    XmlElement op = pen.WriteRecord(doc);
    change(op);
    doc.SetDocumentElement(op);
    return op.GetXml();
  };
  auto removeChild = [](const char16_t* name) {
    return [name](XmlElement& op) {
      XmlElement child;
      if (op.HasChild(name, &child)) {
        xmlUnlinkNode(child.node());
        xmlFreeNode(child.node());
      }
    };
  };
  struct Case {
    const char* what;
    std::u16string xml;
    intptr_t result;
    size_t drawn;
  };
  const Case cases[] = {
      {"a pen record", recordText([](XmlElement&) {}), 0, 1},
      {"a record without its fields",
       u"<operation action=\"create\" type=\"4097\" id=\"a\"><data/></operation>", -1, 0},
      {"unknown type", recordText([](XmlElement& op) {
         XmlElement type;
         op.HasChild(u"type", &type);
         xmlNodeSetContent(type.node(), BAD_CAST "999");
       }),
       -1, 0},
      {"no bounds with owner and time", recordText(removeChild(u"bound_rect")), -1, 0},
      {"no data with owner and time", recordText(removeChild(u"data")), -1, 0},
      {"undo", u"<operation action=\"undo\" type=\"4097\"/>", 0, 0},
      {"ongoing", u"<operation action=\"ongoing\"/>", 0, 0},
      {"another action", u"<operation action=\"move\" type=\"4097\"/>", -1, 0},
  };
  for (const Case& c : cases) {
    Paint()->ClearAll();
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(c.xml)) << c.what;
    XmlElement element = doc.GetDocumentElement();
    InteractMsg msg;
    msg.message = kMsgOperationLoad;
    msg.wParam = reinterpret_cast<uintptr_t>(&element);
    Paint()->ProcessEvent(msg);
    EXPECT_EQ(msg.result, c.result) << c.what;
    EXPECT_EQ(Paint()->drawn.size(), c.drawn) << c.what;
  }
  // The committed record drew its stroke without an undo step.
  EXPECT_TRUE(Paint()->undoCheckpoints.empty());
}

TEST_F(PaintLayerTest, LayerUpdatesTakeFourIntegersOnly) {
  auto update = [&](const std::u16string& xml) {
    XmlDocument doc;
    EXPECT_TRUE(doc.LoadXml(xml));
    XmlElement element = doc.GetDocumentElement();
    InteractMsg msg;
    msg.message = kMsgLayerUpdate;
    msg.wParam = reinterpret_cast<uintptr_t>(&element);
    Paint()->ProcessEvent(msg);
    return msg.result;
  };
  // Base64 of the little-endian integers 1, 2, 50, 60 and of 1, 2, 50.
  EXPECT_EQ(update(u"<layer_data layer_rect=\"AQAAAAIAAAAyAAAAPAAAAA==\"/>"), 0);
  EXPECT_EQ(Paint()->x, 1);
  EXPECT_EQ(Paint()->width, 49);
  EXPECT_EQ(update(u"<layer_data layer_rect=\"AQAAAAIAAAAyAAAA\"/>"), -1);
  EXPECT_EQ(update(u"<other layer_rect=\"AQAAAAIAAAAyAAAAPAAAAA==\"/>"), -1);
  EXPECT_EQ(Paint()->width, 49);
  EXPECT_EQ(Paint()->y, 2);
}

TEST_F(PaintLayerTest, LockedOperationsReachEveryPageAndAreNotUndone) {
  window->InsertPage(1, false, false);
  window->InsertPage(2, false, false);
  auto* pen = new Operations::OPPen;
  pen->points = {POINT{10, 10}, POINT{40, 30}};
  pen->undoLock = 1;
  Paint()->SetOperate(pen);
  target.codes.clear();
  Paint()->ReleaseOperate(pen, 0);
  for (int i = 0; i < 3; ++i) {
    auto* paint = dynamic_cast<Layers::CPaintLayer*>(window->GetPage(i)->GetPaintLayer());
    ASSERT_EQ(paint->drawn.size(), 1u) << i;
    EXPECT_EQ(paint->drawn.back()->undoLock, 1) << i;
    EXPECT_TRUE(paint->undoBlocked) << i;
    if (i != 0) {
      EXPECT_NE(paint->drawn.back(), pen) << i;  // a copy of its own
    }
  }
  // Undo off for the locked operation here, and twice on each other page
  // (its checkpoint, then the copy's release).
  EXPECT_EQ(target.Count(kNotifyUndoOff), 5u);
  EXPECT_FALSE(window->CanUndo());
  window->SetTool(kToolUndo);
  EXPECT_EQ(Paint()->drawn.size(), 1u);

  // In board mode 3 a finished stroke puts the tool down and says so.
  window->SetBoardMode(3, false);
  VoravadiCommand(handle, 257, 0);
  target.codes.clear();
  Drag(StrokePath(4));
  EXPECT_EQ(Page()->GetTool(), 0u);
  EXPECT_EQ(target.Count(kNotifyOperationEnded), 1u);
  EXPECT_EQ(Paint()->drawn.size(), 2u);
}

TEST_F(PaintLayerTest, ParkedCheckpointsArePrivateFilesGoneWithTheWindow) {
  VoravadiCommand(handle, 257, 0);
  Drag(StrokePath(1));
  Drag(StrokePath(2));
  ASSERT_EQ(Paint()->undoCheckpoints.size(), 2u);
  std::vector<std::string> files;
  for (const auto& checkpoint : Paint()->undoCheckpoints) files.push_back(checkpoint->GetPath());
  for (const std::string& file : files) {
    ASSERT_FALSE(file.empty());
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    ASSERT_EQ(stat(std::filesystem::path(file).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  DestroyVoravadiWnd(handle);
  win::DestroyWindow(handle);
  for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

}  // namespace
}  // namespace deskpane::test
