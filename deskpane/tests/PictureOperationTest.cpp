#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CanvasSupport.h"
#include "PictureLayer.h"
#include "OperationsSupport.h"
#include "PictureOperation.h"
#include "PictureResources.h"
#include "tackle/Md5Hash.h"

namespace {

using namespace Operations;
using deskpane::test::OperationFixture;

// Every pixel differs from the others and is opaque.
std::unique_ptr<Gdiplus::Bitmap> Picture(int w, int h) {
  auto picture = std::make_unique<Gdiplus::Bitmap>(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) picture->SetPixel(x, y, Gdiplus::Color(uint32_t(0xFF000000u | x << 8 | y)));
  return picture;
}

// The same with alpha from none to full across each row.
std::unique_ptr<Gdiplus::Bitmap> SeeThroughPicture(int w, int h) {
  auto picture = std::make_unique<Gdiplus::Bitmap>(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      picture->SetPixel(x, y, Gdiplus::Color(uint32_t(x * 255 / (w - 1)) << 24 | 0xC00000u | x << 8 | y));
  return picture;
}

std::string PngClsid() {
  for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == u"image/png") return encoder.clsid;
  return {};
}

// A PNG of the picture in a fresh folder, removed with the object.
struct PictureFile {
  explicit PictureFile(const Gdiplus::Bitmap& picture) {
    char dir[] = "/tmp/deskpane_pic_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    path = folder + "/picture.png";
    EXPECT_EQ(picture.Save(Wide().c_str(), PngClsid()), Gdiplus::Ok);
  }
  ~PictureFile() {
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  std::u16string Wide() const { return win::Utf8ToUtf16(path); }
  std::string folder, path;
};

Gdiplus::Matrix Turned(float angle) {
  Gdiplus::Matrix m;
  m.Rotate(angle);
  return m;
}

struct PictureOp : OperationFixture {
  void Clear() { Canvas().GetGraphics()->Clear(Gdiplus::Color(0xFF00FF00)); }
  std::vector<uint32_t> Pixels() { return Canvas().GetBitmap()->Pixels().pixels; }
};

TEST_F(PictureOp, BoxAndCacheFollowThePlacementAboutTheIntegerCentre) {
  struct Case {
    const char* name;
    int w, h;
    float angle;
    RECT bounds;
    int cacheW, cacheH;
  };
  const Case cases[] = {
      {"identity", 100, 50, 0, {10, 20, 110, 70}, 100, 50},
      {"quarter turn", 100, 50, 90, {35, -5, 85, 95}, 50, 100},
      // The odd width turns about x = 50, not 50.5: the box is one pixel
      // taller below than a centred turn would make it.
      {"odd width", 101, 50, 90, {35, -5, 85, 96}, 50, 101},
      {"half turn", 100, 50, 180, {10, 20, 110, 70}, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = Picture(c.w, c.h);
    const Gdiplus::Matrix turn = Turned(c.angle);
    OPPicture op;
    op.Init(picture.get(), nullptr, 10, 20, c.angle != 0 ? &turn : nullptr, true);
    EXPECT_EQ(op.hasTransform, c.angle != 0 ? 1 : 0);
    const RECT b = op.GetBoundRect();
    EXPECT_EQ(b.left, c.bounds.left);
    EXPECT_EQ(b.top, c.bounds.top);
    EXPECT_EQ(b.right, c.bounds.right);
    EXPECT_EQ(b.bottom, c.bounds.bottom);
    ASSERT_NE(op.cache, nullptr);
    EXPECT_EQ(op.cache->Pixels().width, c.cacheW);
    EXPECT_EQ(op.cache->Pixels().height, c.cacheH);
  }
}

// A bitmap handed to the picture becomes its image in place when it is what
// the copy would be (one frame, 32-bit ARGB); any other is copied as a
// bitmap the caller keeps is, so both ways make the same picture.
TEST_F(PictureOp, AHandedOverBitmapIsKeptInPlaceOnlyWhenItIsWhatTheCopyWouldBe) {
  const auto picture = Picture(7, 5);
  PictureFile file(*picture);
  struct Case {
    const char* name;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    bool inPlace;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", std::unique_ptr<Gdiplus::Bitmap>(picture->Clone(0, 0, 7, 5, Gdiplus::PixelFormat32bppARGB)), true});
  cases.push_back({"opaque format", std::unique_ptr<Gdiplus::Bitmap>(picture->Clone(0, 0, 7, 5, Gdiplus::PixelFormat32bppRGB)), false});
  cases.push_back({"failed load", std::unique_ptr<Gdiplus::Bitmap>(Gdiplus::Bitmap::FromFile(u"/nonexistent/picture.png")), false});
  cases.push_back({"loaded file", std::unique_ptr<Gdiplus::Bitmap>(Gdiplus::Bitmap::FromFile(file.Wide().c_str())), true});
  const Gdiplus::Matrix turn = Turned(90);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bitmap, nullptr);
    OPPicture copied;
    copied.Init(static_cast<const Gdiplus::Bitmap*>(c.bitmap.get()), nullptr, 3, 4, &turn, true);
    const uint32_t* storage = c.bitmap->Pixels().pixels.data();
    OPPicture taken;
    taken.Init(std::move(c.bitmap), nullptr, 3, 4, &turn, true);
    ASSERT_EQ(taken.image == nullptr, copied.image == nullptr);
    EXPECT_EQ(taken.width, copied.width);
    EXPECT_EQ(taken.height, copied.height);
    EXPECT_EQ(taken.hasTransform, copied.hasTransform);
    EXPECT_EQ(taken.cache == nullptr, copied.cache == nullptr);
    if (copied.image == nullptr) continue;
    EXPECT_EQ(taken.image->GetPixelFormat(), copied.image->GetPixelFormat());
    EXPECT_EQ(taken.image->Frames(), nullptr);
    EXPECT_TRUE(taken.image->Pixels().pixels == copied.image->Pixels().pixels);
    EXPECT_EQ(taken.image->Pixels().pixels.data() == storage, c.inPlace);
    ASSERT_NE(taken.cache, nullptr);
    EXPECT_TRUE(taken.cache->Pixels().pixels == copied.cache->Pixels().pixels);
  }
}

// Image pixel (ix, iy) of a 100 x 50 picture at (10, 20), turned a quarter
// clockwise about (50, 25), lands on (84 - iy, ix - 5); unturned on
// (10 + ix, 20 + iy). The cached and the direct draw agree pixel for pixel,
// and a clone draws the same.
TEST_F(PictureOp, CachedDirectAndClonedDrawsPutEachPixelWhereThePlacementSends) {
  const auto picture = Picture(100, 50);
  for (float angle : {0.0f, 90.0f}) {
    SCOPED_TRACE(angle);
    const Gdiplus::Matrix turn = Turned(angle);
    OPPicture op;
    op.AssignLayer(layer);
    op.Init(picture.get(), nullptr, 10, 20, angle != 0 ? &turn : nullptr, true);
    ASSERT_NE(op.cache, nullptr);
    Clear();
    EXPECT_EQ(op.Draw(&Canvas(), 0, 0, kWidth, kHeight, true), 1);
    SavePng(angle != 0 ? "picture_turned" : "picture_plain");
    for (int iy = 0; iy < 50; iy++)
      for (int ix = 0; ix < 100; ix++) {
        const int px = angle != 0 ? 84 - iy : 10 + ix, py = angle != 0 ? ix - 5 : 20 + iy;
        if (py < 0) continue;
        ASSERT_EQ(Pixel(px, py), picture->Pixels().at(ix, iy)) << ix << "," << iy;
      }
    // Outside the box nothing changed.
    const RECT b = op.GetBoundRect();
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) {
          ASSERT_EQ(Pixel(x, y), 0xFF00FF00u) << x << "," << y;
        }
    const std::vector<uint32_t> cached = Pixels();

    op.cache.reset();
    Clear();
    op.Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
    EXPECT_EQ(Pixels(), cached) << "direct draw";

    std::unique_ptr<OPPicture> clone(static_cast<OPPicture*>(op.Clone()));
    ASSERT_NE(clone->cache, nullptr);
    Clear();
    clone->Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
    EXPECT_EQ(Pixels(), cached) << "clone";
  }
}

// The cache is the box cut from a scratch bitmap 50 pixels larger each way
// than the box; those 50 never reach it. Rendered the long way here, turned
// by angles that blend edge pixels and scaled, the cut must be the cache
// pixel for pixel.
TEST_F(PictureOp, TheCacheIsTheBoxCutFromAScratchWithItsMargin) {
  struct Case {
    float angle, scale;
    bool transform;
    bool seeThrough;
    int w = 37, h = 23;  // odd: the untransformed box centres half a pixel off
  };
  const Case cases[] = {{0, 1, false, false},     {0, 1, true, false},    {30, 1, true, false},
                        {90, 1, true, false},     {137.5f, 1.7f, true, false}, {-12, 0.6f, true, false},
                        {0, 1, false, true},      {0, 1, true, true},     {30, 1, true, true},
                        {0, 1.7f, true, true},    {0, 1, false, true, 36, 22}, {0, 1, true, true, 36, 22},
                        {0, 1, true, false, 36, 23}, {90, 1, true, true, 36, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " x" << c.scale << (c.transform ? "" : " untransformed")
                                    << (c.seeThrough ? " see-through " : " ") << c.w << "x" << c.h);
    const std::shared_ptr<const Gdiplus::Bitmap> picture =
        c.seeThrough ? SeeThroughPicture(c.w, c.h) : Picture(c.w, c.h);
    Gdiplus::Matrix turn = Turned(c.angle);
    turn.Scale(c.scale, c.scale, Gdiplus::MatrixOrderAppend);
    const Gdiplus::RectF box = PictureBox(PicturePlacement(c.w, c.h, 3, 4, &turn), c.w, c.h);
    const std::unique_ptr<Gdiplus::CachedBitmap> cache =
        RenderPictureCache(picture, c.w, c.h, &turn, c.transform, box, Canvas().GetGraphics());
    ASSERT_NE(cache, nullptr);

    Gdiplus::Bitmap scratch(int32_t(box.Width) + OPPicture::kScratchMargin,
                            int32_t(box.Height) + OPPicture::kScratchMargin, Gdiplus::PixelFormat32bppARGB);
    {
      Gdiplus::Graphics graphics(&scratch);
      graphics.SetPixelOffsetMode(Canvas().GetGraphics()->GetPixelOffsetMode());
      graphics.SetSmoothingMode(Canvas().GetGraphics()->GetSmoothingMode());
      Gdiplus::Matrix centred;
      centred.Translate(-float(c.w / 2), -float(c.h / 2));
      centred.Multiply(&turn, Gdiplus::MatrixOrderAppend);
      centred.Translate(box.Width * 0.5f, box.Height * 0.5f, Gdiplus::MatrixOrderAppend);
      if (c.transform) graphics.SetTransform(&centred);
      graphics.DrawImage(picture.get(), 0, 0, c.w, c.h);
    }
    const std::unique_ptr<Gdiplus::Bitmap> cut(
        scratch.Clone(0, 0, int32_t(box.Width), int32_t(box.Height), Gdiplus::PixelFormat32bppARGB));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cache->Pixels().width, cut->Pixels().width);
    EXPECT_EQ(cache->Pixels().height, cut->Pixels().height);
    EXPECT_TRUE(cache->Pixels().pixels == cut->Pixels().pixels);
  }
}

TEST_F(PictureOp, AttachPaintsTheLiveImageAndDetachReleasesOnlyWhatTheFileGivesBack) {
  const auto picture = Picture(30, 20);
  const PictureFile file(*picture);
  Fill(0xFF0000FF);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile);
    OPPicture op;
    if (fromFile)
      op.CreateFromFile(0, file.Wide(), 40, 30, nullptr, true);
    else
      op.Init(picture.get(), nullptr, 40, 30, nullptr, true);
    EXPECT_EQ(op.path, fromFile ? file.Wide() : u"");
    layer->SetOperate(&op);
    EXPECT_EQ(layer->operateFlags, deskpane::kOperateWantsMouse);
    EXPECT_EQ(Pixel(40, 30), picture->Pixels().at(0, 0));
    EXPECT_EQ(Pixel(69, 49), picture->Pixels().at(29, 19));
    EXPECT_EQ(Pixel(70, 50), 0xFF0000FFu);
    layer->ReleaseOperate(&op, 0);
    // The changed area is the box grown by 1 and then by 2.
    EXPECT_EQ(op.bounds.left, 37);
    EXPECT_EQ(op.bounds.bottom, 53);
    EXPECT_EQ(op.image == nullptr, fromFile);
    // A released picture comes back from its file on the next draw.
    Clear();
    op.Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
    EXPECT_EQ(Pixel(55, 40), picture->Pixels().at(15, 10));
  }
  // A file that does not load changes nothing; mode 1 takes the file's size.
  OPPicture missing;
  missing.CreateFromFile(0, u"/nonexistent/p.png", 1, 2, nullptr, true);
  EXPECT_EQ(missing.image, nullptr);
  EXPECT_TRUE(missing.path.empty());
  OPPicture plain;
  plain.CreateFromFile(1, file.Wide(), 0, 0, nullptr, true);
  EXPECT_EQ(plain.width, 30);
  EXPECT_EQ(plain.height, 20);
  ASSERT_NE(plain.cache, nullptr);
}

TEST_F(PictureOp, AScaleNoBitmapCanHoldLeavesNoCacheAndDrawsDirectly) {
  const auto picture = Picture(4, 4);
  const Gdiplus::Matrix huge(10000, 0, 0, 10000, 0, 0);
  OPPicture op;
  op.Init(picture.get(), nullptr, 0, 0, &huge, true);
  EXPECT_EQ(op.cache, nullptr);
  Clear();
  op.Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
  // The picture's centre pixel area covers the whole canvas.
  EXPECT_NE(Pixel(0, 0), 0xFF00FF00u);
}

// The record a picture writes reads back equal; the loader's cases as a
// table.
TEST_F(PictureOp, RecordsReadBackAndTheLoaderRefusesWhatItCannotPlace) {
  const auto picture = Picture(30, 20);
  const PictureFile file(*picture);
  const std::u16string id = Md5Hash::GetMD5(file.Wide());
  deskpane::RegisterLocalPicture(id, file.Wide());

  Gdiplus::Matrix turn = Turned(90);
  turn.Scale(2, 1, Gdiplus::MatrixOrderAppend);
  OPPicture op;
  op.CreateFromFile(0, file.Wide(), 12, 34, &turn, true);
  op.AssignLayer(layer);
  op.id = u"pic-1";
  XmlDocument doc;
  OperationRecordHeader header = op.RecordHeader();
  header.boundRect = op.GetBoundRect();
  OperationRecordData data;
  op.ToRecordData(data);
  const XmlElement record = WriteOperationRecord(doc, header, data);
  ASSERT_FALSE(record.IsNull());
  const std::string text = win::Utf16ToUtf8(record.GetXml());
  char path[] = "/tmp/deskpane_pic_record_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  EXPECT_EQ(system((std::string("xmllint --noout ") + path).c_str()), 0) << text;
  unlink(path);
  EXPECT_NE(text.find("<matrix>0.000000 1.000000 -2.000000 0.000000 0.000000 0.000000 </matrix>"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<HasTransform>1</HasTransform>"), std::string::npos) << text;

  XmlDocument received;
  ASSERT_TRUE(received.LoadXml(record.GetXml()));
  XmlElement element = received.GetDocumentElement().FindChild(u"data");
  OPPicture back;
  deskpane::InteractMsg load;
  load.message = kMsgLoadData;
  load.wParam = reinterpret_cast<uintptr_t>(&element);
  ASSERT_TRUE(back.ProcessEvent(load));
  EXPECT_EQ(load.result, 0);
  EXPECT_EQ(back.path, file.Wide());
  EXPECT_EQ(back.x, 12);
  EXPECT_EQ(back.y, 34);
  ASSERT_NE(back.transform, nullptr);
  EXPECT_TRUE(back.transform->Equals(&turn));
  Clear();
  op.Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
  const std::vector<uint32_t> original = Pixels();
  Clear();
  back.Draw(&Canvas(), 0, 0, kWidth, kHeight, true);
  EXPECT_EQ(Pixels(), original);

  const std::string idText = win::Utf16ToUtf8(id);
  const std::string offset = "<org_offset>DAAAACIAAAA=</org_offset>";  // (12, 34)
  struct Case {
    const char* name;
    std::string xml;
    intptr_t result;
    bool image;
  };
  const Case cases[] = {
      {"upper-case name", "<DATA><uniqueid>" + idText + "</uniqueid>" + offset + "</DATA>", 0, true},
      {"no transform flag keeps the identity",
       "<data><uniqueid>" + idText + "</uniqueid>" + offset + "<matrix>0 1 -1 0 0 0</matrix></data>", 0, true},
      {"empty offset", "<data><uniqueid>" + idText + "</uniqueid><org_offset></org_offset></data>", -1, false},
      {"no offset", "<data><uniqueid>" + idText + "</uniqueid></data>", -1, false},
      {"other name", "<info><uniqueid>" + idText + "</uniqueid>" + offset + "</info>", -1, false},
      {"infinite matrix",
       "<data><uniqueid>" + idText + "</uniqueid>" + offset + "<matrix>inf 0 0 1 0 0</matrix><HasTransform>1</HasTransform></data>",
       -1, false},
      {"scale beyond the bound",
       "<data><uniqueid>" + idText + "</uniqueid>" + offset + "<matrix>65 0 0 1 0 0</matrix></data>", -1, false},
      {"offset beyond the bound",
       "<data><uniqueid>" + idText + "</uniqueid>" + offset + "<matrix>1 0 0 1 0 20000000</matrix></data>", -1,
       false},
      {"unknown identifier without a window", "<data><uniqueid>nope</uniqueid>" + offset + "</data>", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDocument in;
    ASSERT_TRUE(in.LoadXml(win::Utf8ToUtf16(c.xml)));
    XmlElement root = in.GetDocumentElement();
    OPPicture loaded;
    EXPECT_EQ(loaded.LoadData(&root), c.result);
    EXPECT_EQ(loaded.image != nullptr, c.image);
    if (c.image) {
      EXPECT_TRUE(loaded.transform->IsIdentity());
    }
  }
  EXPECT_EQ(OPPicture().LoadData(nullptr), -1);
  deskpane::ClearLocalPictures();
}

struct PictureOnCanvas : deskpane::test::CanvasFixture {};

// An identifier without a local file: -7 with the canvas window there, the
// paint layer keeps the operation, and message 1934 completes it with the
// record's transform.
TEST_F(PictureOnCanvas, AnUnknownPictureWaitsAndItsFileCompletesIt) {
  const auto picture = Picture(100, 50);
  const PictureFile file(*picture);
  const std::string xml =
      "<data><path>elsewhere.png</path><uniqueid>0123</uniqueid><org_offset>CgAAABQAAAA=</org_offset>"
      "<matrix>0.000000 1.000000 -1.000000 0.000000 0.000000 0.000000 </matrix><HasTransform>1</HasTransform></data>";
  XmlDocument in;
  ASSERT_TRUE(in.LoadXml(win::Utf8ToUtf16(xml)));
  XmlElement data = in.GetDocumentElement();
  OPPicture op;
  op.AssignLayer(Paint());
  EXPECT_EQ(op.LoadData(&data), kLoadKeptAlive);
  EXPECT_EQ(op.image, nullptr);
  EXPECT_EQ(op.x, 10);
  EXPECT_EQ(op.y, 20);

  deskpane::InteractMsg arrived;
  arrived.message = kMsgPictureFile;
  const std::u16string missing = u"/nonexistent/picture.png";
  arrived.wParam = reinterpret_cast<uintptr_t>(missing.c_str());
  ASSERT_TRUE(op.ProcessEvent(arrived));
  EXPECT_EQ(arrived.result, 0);
  const std::u16string wide = file.Wide();
  arrived.wParam = reinterpret_cast<uintptr_t>(wide.c_str());
  ASSERT_TRUE(op.ProcessEvent(arrived));
  EXPECT_EQ(arrived.result, 1);
  ASSERT_NE(op.image, nullptr);
  EXPECT_EQ(op.hasTransform, 1);
  const Gdiplus::Matrix turn = Turned(90);
  EXPECT_TRUE(op.transform->Equals(&turn));
  const RECT b = op.GetBoundRect();
  EXPECT_EQ(b.left, 35);
  EXPECT_EQ(b.top, -5);
  EXPECT_EQ(b.right, 85);
  EXPECT_EQ(b.bottom, 95);

  // Through the paint layer's loader the waiting operation is kept, not
  // drawn.
  XmlDocument record;
  ASSERT_TRUE(record.LoadXml(win::Utf8ToUtf16(
      "<operation action=\"create\"><id>p</id><type>37137</type><timestamp>1</timestamp><owner>0</owner>"
      "<bound_rect>AAAAAAAAAAAAAAAAAAAAAA==</bound_rect>" +
      xml + "</operation>")));
  const size_t drawn = Paint()->drawn.size();
  EXPECT_EQ(Paint()->CreateOperationFromXml(record.GetDocumentElement()), 0);
  EXPECT_EQ(Paint()->keptAlive.size(), 1u);
  EXPECT_EQ(Paint()->drawn.size(), drawn);
}

}  // namespace

namespace {

using Layers::AdjustRecord;
using Layers::CPictureLayer;

struct PicturePlacement : deskpane::test::CanvasFixture {
  // Places a picture of w x h at (x, y) through the page; the layer owns
  // the bitmap.
  CPictureLayer* Place(int w, int h, int32_t x, int32_t y) {
    auto* layer = dynamic_cast<CPictureLayer*>(Page()->CreatePictureLayer(Picture(w, h).release(), x, y, 0));
    EXPECT_NE(layer, nullptr);
    EXPECT_EQ(Page()->GetFloatLayer(), layer);
    return layer;
  }
  static intptr_t Send(CPictureLayer* layer, AdjustRecord& record) {
    deskpane::InteractMsg msg;
    msg.message = Layers::kMsgAdjustRecord;
    msg.wParam = reinterpret_cast<uintptr_t>(&record);
    EXPECT_TRUE(layer->ProcessEvent(msg));
    return msg.result;
  }
  static std::vector<float> Elements(const Gdiplus::Matrix& m) {
    std::vector<float> e(6);
    m.GetElements(e.data());
    return e;
  }
  // The picture drawn alone as an operation would draw it, on a clear page.
  std::vector<uint32_t> Expected(const Gdiplus::Bitmap& image, int32_t x, int32_t y, const Gdiplus::Matrix* m) {
    deskpane::CGraphicsCanvas canvas;
    canvas.Resize(kWidth, kHeight, false);
    canvas.GetGraphics()->Clear(Gdiplus::Color(0));
    OPPicture op;
    op.Init(&image, nullptr, x, y, m, true);
    op.Draw(&canvas, 0, 0, kWidth, kHeight, true);
    std::vector<uint32_t> pixels = canvas.GetBitmap()->Pixels().pixels;
    for (uint32_t& p : pixels)
      if ((p >> 24) == 0) p = 0;
    return pixels;
  }
  size_t PicturesDrawn() const {
    size_t n = 0;
    for (Operations::IOperation* op : Paint()->drawn) n += op->type == kPicture;
    return n;
  }
};

TEST_F(PicturePlacement, TheFrameSurroundsThePictureAndTheFactoryRefusesWhatItCannotPlace) {
  CPictureLayer* layer = Place(200, 100, 50, 60);
  ASSERT_NE(layer->frame, nullptr);
  EXPECT_EQ(layer->frame->x, 40);
  EXPECT_EQ(layer->frame->y, 40);
  EXPECT_EQ(layer->frame->x + layer->frame->width, 260);
  EXPECT_EQ(layer->frame->y + layer->frame->height, 170);
  EXPECT_EQ(layer->tip, window->GetText(u"confirm_picture_adjusting"));
  // The wheel is swallowed; a new placement closes the old one with commit.
  deskpane::InteractMsg wheel;
  wheel.message = deskpane::kMsgMouseWheel;
  EXPECT_TRUE(layer->ProcessEvent(wheel));
  EXPECT_EQ(wheel.result, 1);
  Place(10, 10, 0, 0);
  EXPECT_EQ(PicturesDrawn(), 1u);

  Gdiplus::Bitmap empty(gdi::Bitmap{});
  EXPECT_EQ(Page()->CreatePictureLayer(nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(Page()->CreatePictureLayer(&empty, 0, 0, 0), nullptr);
  EXPECT_EQ(Page()->CreateLayer(deskpane::kLayerPicture, nullptr, 0, 1), nullptr);  // neither flag bit
  EXPECT_EQ(Page()->CreateLayer(deskpane::kLayerPicture, nullptr, 2, 0), nullptr);  // no bitmap
  // By file (flag bit 0), read whole.
  const auto picture = Picture(7, 5);
  const PictureFile file(*picture);
  const std::u16string wide = file.Wide();
  std::unique_ptr<deskpane::CInteractLayer> byFile(
      Page()->CreateLayer(deskpane::kLayerPicture, nullptr, 1, reinterpret_cast<intptr_t>(wide.c_str())));
  auto* fromFile = dynamic_cast<CPictureLayer*>(byFile.get());
  ASSERT_NE(fromFile, nullptr);
  EXPECT_TRUE(fromFile->ready);
  EXPECT_EQ(fromFile->width, 7);
  EXPECT_EQ(fromFile->path, wide);
}

TEST_F(PicturePlacement, ResizesScaleAboutTheCentreAndTurnsPreviewBeforeTheyChange) {
  struct Case {
    const char* name;
    int32_t direction, dx, dy;
    RECT start;
    intptr_t result;
    float m11, m22;
    int32_t x, y;
  };
  const Case cases[] = {
      {"right edge", 5, 20, 0, {40, 40, 240, 140}, 0, 1.1f, 1, 60, 60},
      {"top-left corner", 0, -20, -10, {40, 40, 240, 140}, 0, 1.1f, 1.1f, 40, 55},
      {"a zero factor keeps 1", 5, -200, 0, {40, 40, 240, 140}, 0, 1, 1, -50, 60},
      {"degenerate rectangle", 5, 20, 0, {40, 40, 40, 140}, -1, 1, 1, 50, 60},
      {"middle moves nothing", 4, 20, 20, {40, 40, 240, 140}, 0, 1, 1, 50, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPictureLayer* layer = Place(200, 100, 50, 60);
    AdjustRecord record;
    record.action = 0;
    record.direction = c.direction;
    record.dx = c.dx;
    record.dy = c.dy;
    record.start = c.start;
    EXPECT_EQ(Send(layer, record), c.result);
    const std::vector<float> e = Elements(layer->transform);
    EXPECT_FLOAT_EQ(e[0], c.m11);
    EXPECT_FLOAT_EQ(e[3], c.m22);
    EXPECT_EQ(layer->x, c.x);
    EXPECT_EQ(layer->y, c.y);
    Page()->CloseFloatLayer(false);
  }

  // Turning by the knob: previews move only the outline's corners.
  CPictureLayer* layer = Place(200, 100, 50, 60);
  AdjustRecord preview;
  preview.action = 4;
  preview.direction = 9;
  preview.angle = 90;
  EXPECT_EQ(Send(layer, preview), 0);
  EXPECT_EQ(preview.points[0].x, 200);  // the top-left corner, turned about (150, 110)
  EXPECT_EQ(preview.points[0].y, 10);
  EXPECT_EQ(preview.points[2].x, 100);
  EXPECT_EQ(preview.points[2].y, 210);
  EXPECT_TRUE(layer->transform.IsIdentity());
  EXPECT_FALSE(layer->hasTransform);
  AdjustRecord final = preview;
  final.action = 2;
  EXPECT_EQ(Send(layer, final), 0);
  EXPECT_TRUE(layer->hasTransform);
  const Gdiplus::Matrix turn = Turned(90);
  EXPECT_TRUE(layer->transform.Equals(&turn));
  EXPECT_EQ(final.start.left, 100);
  EXPECT_EQ(final.start.top, 10);
  EXPECT_EQ(final.start.right, 200);
  EXPECT_EQ(final.start.bottom, 210);
  // Only the knob turns; another action answers -1.
  AdjustRecord corner = final;
  corner.direction = 0;
  EXPECT_EQ(Send(layer, corner), 0);
  EXPECT_TRUE(layer->transform.Equals(&turn));
  AdjustRecord unknown;
  unknown.action = 7;
  EXPECT_EQ(Send(layer, unknown), -1);
}

// A moved and turned picture commits as an operation that draws the same
// pixels; the GIF maker's pages get it through their own picture; a cancel
// leaves nothing.
TEST_F(PicturePlacement, CommitLeavesAPictureThatDrawsTheSamePixels) {
  const auto original = Picture(40, 20);
  const Gdiplus::Matrix turn = Turned(90);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Paint()->ClearAll();
    CPictureLayer* layer = Place(40, 20, 30, 40);
    layer->gifMode = mode == 1;
    AdjustRecord move;
    move.action = 3;
    move.dx = 5;
    move.dy = -2;
    EXPECT_EQ(Send(layer, move), 0);
    ASSERT_NE(layer->cache, nullptr);
    AdjustRecord knob;
    knob.action = 2;
    knob.direction = 9;
    knob.angle = 90;
    Send(layer, knob);
    if (mode == 2) {
      Page()->CloseFloatLayer(false);
      EXPECT_EQ(PicturesDrawn(), 0u);
      EXPECT_EQ(PaintPixels(), std::vector<uint32_t>(size_t(kWidth) * kHeight, 0));
      continue;
    }
    Page()->CloseFloatLayer(true);
    EXPECT_EQ(Page()->GetFloatLayer(), nullptr);
    EXPECT_EQ(window->GetPageCount(), 1);
    ASSERT_EQ(PicturesDrawn(), 1u);
    auto* committed = static_cast<OPPicture*>(Paint()->drawn.back());
    EXPECT_EQ(committed->x, 35);
    EXPECT_EQ(committed->y, 38);
    EXPECT_TRUE(committed->transform->Equals(&turn));
    EXPECT_EQ(PaintPixels(), Expected(*original, 35, 38, &turn));
  }
  std::string png;
  for (const gdi::ImageEncoder& encoder : gdi::ImageEncoders())
    if (encoder.mimeType == u"image/png") png = encoder.clsid;
  const std::string folder = std::filesystem::temp_directory_path().string() + "/deskpane_ops_png";
  mkdir(folder.c_str(), 0755);
  EXPECT_EQ(Paint()->OwnCanvas()->GetBitmap()->Save(win::Utf8ToUtf16(folder + "/picture_layer.png").c_str(), png),
            Gdiplus::Ok);
}

// A placed picture is never changed, so the committed picture keeps the
// layer's pixels rather than a copy of them, and a cache that would be those
// same pixels (an unturned, unscaled picture) shares them too.
TEST_F(PicturePlacement, CommitAndAnUnturnedCacheShareThePlacedPixels) {
  const auto original = Picture(40, 20);
  struct Case {
    const char* name;
    float angle;
    bool cacheShares;
  };
  const Case cases[] = {{"unturned", 0, true}, {"turned", 90, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paint()->ClearAll();
    CPictureLayer* layer = Place(40, 20, 30, 40);
    const Gdiplus::Matrix turn = Turned(c.angle);
    if (c.angle != 0) {
      AdjustRecord knob;
      knob.action = 2;
      knob.direction = 9;
      knob.angle = c.angle;
      Send(layer, knob);
    }
    ASSERT_NE(layer->image, nullptr);
    const uint32_t* placed = layer->image->Pixels().pixels.data();
    Page()->CloseFloatLayer(true);
    ASSERT_EQ(PicturesDrawn(), 1u);
    auto* committed = static_cast<OPPicture*>(Paint()->drawn.back());
    ASSERT_NE(committed->image, nullptr);
    EXPECT_EQ(committed->image->Pixels().pixels.data(), placed);
    EXPECT_TRUE(committed->image->Pixels().pixels == original->Pixels().pixels);
    ASSERT_NE(committed->cache, nullptr);
    EXPECT_EQ(committed->cache->Pixels().pixels.data() == placed, c.cacheShares);
    EXPECT_EQ(PaintPixels(), Expected(*original, 30, 40, c.angle != 0 ? &turn : nullptr));
  }
}

TEST_F(PicturePlacement, AClickOnThePictureOrADoubleClickFinishesWithCommit) {
  CPictureLayer* layer = Place(20, 10, 10, 10);
  deskpane::InteractMsg click;
  click.message = deskpane::kMsgLButtonDown;
  click.x = 15;
  click.y = 12;
  layer->ProcessEvent(click);
  EXPECT_EQ(Page()->GetFloatLayer(), nullptr);
  EXPECT_EQ(PicturesDrawn(), 1u);

  layer = Place(20, 10, 60, 10);
  auto* frame = dynamic_cast<Layers::CObjectAdjustLayer*>(layer->frame);
  ASSERT_NE(frame, nullptr);
  frame->OnLButtonDblClk(0, 30, 30);  // action 5 to the picture
  EXPECT_EQ(Page()->GetFloatLayer(), nullptr);
  EXPECT_EQ(PicturesDrawn(), 2u);
  EXPECT_EQ(Page()->GetTool(), 0u);
}

// The frame's own drag reaches the picture: the right edge dragged 20 on a
// 200-pixel picture scales it by 1.1 about its centre.
TEST_F(PicturePlacement, TheFramesRightEdgeDragScalesThePicture) {
  CPictureLayer* layer = Place(200, 100, 50, 60);
  auto* frame = dynamic_cast<Layers::CObjectAdjustLayer*>(layer->frame);
  ASSERT_NE(frame, nullptr);
  auto send = [](deskpane::CInteractLayer* target, uint32_t message, int32_t x, int32_t y, uintptr_t wParam) {
    deskpane::InteractMsg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.x = x;
    msg.y = y;
    target->ProcessEvent(msg);
    return msg.result;
  };
  send(frame, deskpane::kMsgLButtonDown, 212, 60, 0);  // the right edge handle
  EXPECT_EQ(send(frame, deskpane::kMsgMouseTrack, 270, 0, deskpane::kMsgMouseMove), 0);
  EXPECT_EQ(send(frame, deskpane::kMsgMouseTrack, 270, 0, deskpane::kMsgLButtonUp), -1);
  if (frame->operate != nullptr) frame->ReleaseOperate(frame->operate, 0);
  EXPECT_TRUE(layer->hasTransform);
  const std::vector<float> e = Elements(layer->transform);
  EXPECT_FLOAT_EQ(e[0], 1.1f);
  EXPECT_FLOAT_EQ(e[3], 1.0f);
  EXPECT_EQ(layer->x, 60);
  EXPECT_EQ(layer->y, 60);
}

// The page's own picture: truncated position, no undo step.
TEST_F(PicturePlacement, AddPictureDrawsAndStoresWithoutAnUndoStep) {
  const auto picture = Picture(6, 4);
  const bool couldUndo = window->CanUndo();
  Page()->AddPicture(Gdiplus::PointF{12.7f, 3.9f}, nullptr,
                     std::unique_ptr<Gdiplus::Bitmap>(picture->Clone(0, 0, 6, 4, Gdiplus::PixelFormat32bppARGB)));
  ASSERT_EQ(PicturesDrawn(), 1u);
  auto* added = static_cast<OPPicture*>(Paint()->drawn.back());
  EXPECT_EQ(added->x, 12);
  EXPECT_EQ(added->y, 3);
  EXPECT_EQ(window->CanUndo(), couldUndo);
  EXPECT_EQ(PaintPixels(), Expected(*picture, 12, 3, nullptr));
  // The GIF maker's insertion works only while there are fewer than two
  // pages.
  window->InsertPage(1, false, false);
  window->InsertPicturePages(Gdiplus::PointF{0, 0}, nullptr, picture.get());
  EXPECT_EQ(PicturesDrawn(), 1u);
}

}  // namespace
