#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Base64.h"
#include "ClipboardObject.h"
#include "PageFixture.h"
#include "TestFiles.h"
#include "gdi/Bitmap.h"
#include "win/Clipboard.h"
#include "win/Text.h"

extern char** environ;

namespace quorvel::renderer::testing {
namespace {

constexpr const char* kInvalid = "throws:Uncaught Error: Invalid function parameters";

class ClipboardObjectTest : public PageFixture {
 protected:
  void SetUp() override {
    win::SetClipboardBusyForTesting(0);
    Bind("clip", [] { return CreateClipboardObject(); });
  }

  static std::string Png(const gdi::Bitmap& bitmap) {
    std::string clsid;
    EXPECT_GE(FindImageEncoder(u"image/png", &clsid), 0);
    return gdi::EncodeImage(bitmap, clsid).value_or("");
  }
  // The image that the page reads back, decoded.
  std::optional<gdi::Bitmap> ReadBack() {
    const std::string json = Eval("clip.getBitmap()");
    const std::string png = DecodeBase64(json.substr(1, json.size() - 2));
    return gdi::DecodeImage({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A JPEG of a uniform 2 x 2 image made by the reference encoder.
  std::string Jpeg(bool grayscale) {
    const std::string ppm = File("in.ppm", std::string("P6\n2 2\n255\n") + std::string("\xC8\x64\x32\xC8\x64\x32\xC8\x64\x32\xC8\x64\x32", 12));
    const std::string out = folder_ + "/out.jpg";
    std::vector<std::string> args = {CJPEG_PATH, "-quality", "100", "-outfile", out};
    if (grayscale) args.push_back("-grayscale");
    args.push_back(ppm);
    EXPECT_EQ(Run(args), 0);
    return quorveltest::ReadFileText(out);
  }
};

TEST_F(ClipboardObjectTest, MethodsAreReadOnlyAndCopyPasteDoNothing) {
  EXPECT_EQ(Eval("Object.keys(clip).join()"),
            "\"clear,getText,setText,getBitmap,setBitmap,getFileNames,getCustomData,setCustomData,copy,paste\"");
  EXPECT_EQ(Eval("clip.getText = 1; typeof clip.getText"), "\"function\"");
  EXPECT_EQ(Eval("clip.copy()"), "undefined");
  EXPECT_EQ(Eval("clip.paste()"), "undefined");
}

TEST_F(ClipboardObjectTest, TextRoundTripAndArgumentChecks) {
  EXPECT_EQ(Eval("clip.getText()"), "\"\"");
  EXPECT_EQ(Eval("clip.setText('abc')"), "undefined");
  EXPECT_EQ(Eval("clip.getText()"), "\"abc\"");
  EXPECT_EQ(Eval("clip.getText().length"), "3");
  EXPECT_EQ(Eval("clip.setText('')"), "undefined");
  EXPECT_EQ(Eval("clip.getText()"), "\"abc\"");
  EXPECT_EQ(Eval("clip.setText(5)"), kInvalid);
  EXPECT_EQ(Eval("clip.setText()"), kInvalid);
  EXPECT_EQ(Eval("clip.setText('\\u00e9\\ud83d\\ude00')"), "undefined");
  EXPECT_EQ(Eval("clip.getText() === '\\u00e9\\ud83d\\ude00'"), "true");
  EXPECT_EQ(Eval("clip.clear()"), "undefined");
  EXPECT_EQ(Eval("clip.getText()"), "\"\"");
}

TEST_F(ClipboardObjectTest, CustomFormats) {
  EXPECT_EQ(Eval("clip.setCustomData('x', 'quorvel/custom')"), "undefined");
  EXPECT_EQ(Eval("clip.getCustomData('quorvel/custom')"), "\"x\"");
  EXPECT_EQ(Eval("clip.getCustomData('')"), "\"\"");
  EXPECT_EQ(Eval("clip.getCustomData('never set')"), "\"\"");
  EXPECT_EQ(Eval("clip.setCustomData('x')"), kInvalid);
  EXPECT_EQ(Eval("clip.setCustomData('x', 1)"), kInvalid);
  EXPECT_EQ(Eval("clip.getCustomData()"), kInvalid);
  // The block is read whole, NULs included; text set as a custom format
  // named by a standard name lands in that format.
  EXPECT_EQ(Eval("clip.setCustomData('a\\u0000b', 'UNICODETEXT')"), "undefined");
  EXPECT_EQ(Eval("clip.getCustomData('UNICODETEXT').length"), "3");
  EXPECT_EQ(Eval("clip.getText()"), "\"a\"");
}

TEST_F(ClipboardObjectTest, TransparentPngReadsBackOverTheBackground) {
  std::optional<gdi::Bitmap> pixel = gdi::Bitmap::Create(1, 1);
  ASSERT_TRUE(pixel);
  pixel->pixels = {0x00000000};
  EXPECT_EQ(Eval("clip.setBitmap('" + EncodeBase64(Png(*pixel)) + "')"), "undefined");
  std::optional<gdi::Bitmap> back = ReadBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1);
  EXPECT_EQ(back->height, 1);
  EXPECT_EQ(back->pixels[0], 0xFFF5F6F7u);

  // An opaque image keeps its colours and its orientation.
  std::optional<gdi::Bitmap> two = gdi::Bitmap::Create(1, 2);
  two->pixels = {0xFFFF0000, 0xFF0000FF};
  Eval("clip.setBitmap('" + EncodeBase64(Png(*two)) + "')");
  back = ReadBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, two->pixels);
}

TEST_F(ClipboardObjectTest, AcceptsRgbJpegRefusesGrayscaleAndBadText) {
  ASSERT_EQ(access(CJPEG_PATH, X_OK), 0) << "cjpeg is missing (scripts/packages.txt installs libjpeg-turbo-progs)";
  EXPECT_EQ(Eval("clip.setBitmap('" + EncodeBase64(Jpeg(false)) + "')"), "undefined");
  std::optional<gdi::Bitmap> back = ReadBack();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->pixels.size(), 4u);
  for (uint32_t p : back->pixels) {
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 200, 3);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 100, 3);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 3);
  }
  const std::string before = Eval("clip.getBitmap()");
  // None of these sets anything or raises.
  for (const std::string& text : {EncodeBase64(Jpeg(true)), std::string("not base64!"), std::string("YWJ"),
                                  EncodeBase64("\xFF\xD8\xFF\xE0 cut short")}) {
    EXPECT_EQ(Eval("clip.setBitmap('" + text + "')"), "undefined") << text;
    EXPECT_EQ(Eval("clip.getBitmap()"), before) << text;
  }
  EXPECT_EQ(Eval("clip.setBitmap(1)"), kInvalid);
  EXPECT_EQ(Eval("clip.setBitmap('')"), "undefined");
}

TEST_F(ClipboardObjectTest, RefusesATruncatedBitmapFromAnotherProcess) {
  std::optional<gdi::Bitmap> bitmap = gdi::Bitmap::Create(2, 2);
  bitmap->pixels = {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C};
  const std::string dib = gdi::MakeDib(*bitmap);
  ASSERT_EQ(Run({CLIPBOARD_CHILD_PATH, "set", "8", File("whole", dib)}), 0);
  std::optional<gdi::Bitmap> back = ReadBack();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, bitmap->pixels);

  ASSERT_EQ(Run({CLIPBOARD_CHILD_PATH, "set", "8", File("cut", dib.substr(0, dib.size() - 1))}), 0);
  EXPECT_EQ(Eval("clip.getBitmap()"), "\"\"");
}

TEST_F(ClipboardObjectTest, MalformedImageBlocksGiveAnEmptyString) {
  std::string lying = gdi::MakeDib(*gdi::Bitmap::Create(1, 1));
  lying[4] = '\x40';  // width 64 over one pixel's worth of rows
  std::string palette = lying;
  palette[4] = 1;
  palette[14] = 8;
  palette[32] = '\x7F';  // 127 colour-table entries that are not there
  for (const std::string& block : {std::string(), std::string(39, 'x'), lying, palette})
    EXPECT_EQ(DibBlockToPngBase64(block), "");
}

TEST_F(ClipboardObjectTest, FileNamesFromADropListOrTheNameFormat) {
  EXPECT_EQ(Eval("clip.setText('plain')"), "undefined");
  EXPECT_EQ(Eval("clip.getFileNames()"), "\"\"");

  ASSERT_TRUE(win::OpenClipboard());
  const std::u16string name = u"/tmp/single name";
  std::string block;
  for (char16_t c : name) block += std::string{static_cast<char>(c), '\0'};
  block += std::string("\0\0junk", 6);
  win::SetClipboardData(FormatFromName("FileNameW").cfFormat, block);
  win::CloseClipboard();
  EXPECT_EQ(Eval("clip.getFileNames()"), "\"/tmp/single name\"");

  ASSERT_TRUE(win::OpenClipboard());
  win::SetClipboardData(win::CF_HDROP, win::MakeDropFiles({u"/home/u/a.txt", std::u16string(5000, u'z')}));
  win::CloseClipboard();
  EXPECT_EQ(Eval("var n = clip.getFileNames(); [n.length, n[0], n[1].length].join()"), "\"2,/home/u/a.txt,4095\"");
}

TEST_F(ClipboardObjectTest, LongDropListsAreReadInOnePass) {
  // Read path by path, 100,000 paths took hours.
  std::vector<std::u16string> paths;
  for (int i = 0; i < 100000; ++i) paths.push_back(u"/home/u/file" + win::Utf8ToUtf16(std::to_string(i)));
  ASSERT_TRUE(win::OpenClipboard());
  win::SetClipboardData(win::CF_HDROP, win::MakeDropFiles(paths));
  win::CloseClipboard();
  EXPECT_EQ(Eval("var n = clip.getFileNames(); [n.length, n[0], n[99999]].join()"),
            "\"100000,/home/u/file0,/home/u/file99999\"");
}

TEST_F(ClipboardObjectTest, CustomFormatNamesFailVisiblyAndReadsRegisterNothing) {
  const std::string refused =
      "throws:Uncaught Error: Clipboard format cannot be registered (a name of 1 to 255 characters, while format "
      "numbers remain)";
  EXPECT_EQ(Eval("clip.getCustomData('only read')"), "\"\"");
  EXPECT_EQ(win::FindClipboardFormat("only read"), 0);
  EXPECT_EQ(Eval("clip.setCustomData('x', Array(256).join('n'))"), "undefined");  // 255 characters
  EXPECT_EQ(Eval("clip.setCustomData('x', Array(257).join('n'))"), refused);
  EXPECT_EQ(Eval("clip.getCustomData(Array(256).join('n'))"), "\"x\"");
  // Use up the numbers: the next new name fails, known ones still work.
  for (int i = 0; win::RegisterClipboardFormat("filler " + std::to_string(i)) != 0; ++i) {
  }
  EXPECT_EQ(Eval("clip.setCustomData('y', 'one too many')"), refused);
  EXPECT_EQ(Eval("clip.setCustomData('z', 'filler 7')"), "undefined");
  EXPECT_EQ(Eval("clip.getCustomData('FILLER 7')"), "\"z\"");
}

TEST_F(ClipboardObjectTest, RetriesABusyClipboard) {
  Eval("clip.setText('kept')");
  win::TakeClipboardOpenAttemptsForTesting();
  win::SetClipboardBusyForTesting(4);
  EXPECT_EQ(Eval("clip.getText()"), "\"kept\"");
  EXPECT_EQ(win::TakeClipboardOpenAttemptsForTesting(), 5);

  win::SetClipboardBusyForTesting(5);
  EXPECT_EQ(Eval("clip.getText()"), "\"\"");
  EXPECT_EQ(win::TakeClipboardOpenAttemptsForTesting(), 5);
  win::SetClipboardBusyForTesting(5);
  EXPECT_EQ(Eval("clip.setText('lost')"), "undefined");
  EXPECT_EQ(Eval("clip.getText()"), "\"kept\"");
}

}  // namespace
}  // namespace quorvel::renderer::testing
