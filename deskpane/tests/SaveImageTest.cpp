/*
 * Saves boards to real files in a scratch folder and lets the command-line tools file, identify
 * and gifsicle judge them, so the checks rest on the bytes written and not on the writer's own
 * reading. Each test sets a board mode, saves through the window and passes the file's path to
 * Shell. Beside the files, the tests check that the window's state, its selected page or its
 * disabled look, is the same after a save as before it. If a tool is not installed, Shell returns
 * no text and the check on it fails.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "CanvasSupport.h"

namespace deskpane::test {
namespace {

// Returns what the command prints to standard output. The exit code is dropped, so a failed
// command shows up as empty or short text. The command goes through a shell, hence the quotes
// callers put round paths.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

struct SaveImageTest : CanvasFixture {
  SaveImageTest() {
    // Process id and test name together keep test programs running side by side out of each
    // other's files.
    folder = std::filesystem::temp_directory_path() / ("save-image-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  ~SaveImageTest() override { std::filesystem::remove_all(folder); }
  std::u16string PathOf(const std::string& name) const {
    const std::string path = (folder / name).string();
    // Each byte becomes one UTF-16 unit, which holds for ASCII paths.
    return std::u16string(path.begin(), path.end());
  }
  std::string Narrow(const std::string& name) const { return (folder / name).string(); }
  std::filesystem::path folder;
};

TEST_F(SaveImageTest, EachFormatIsNamedByFileAndOthersAreRefused) {
  window->SetBoardMode(2, false);
  struct Case {
    int32_t format;
    const char* name;
    const char* type;
  };
  const Case cases[] = {{0, "page.bmp", "PC bitmap"},
                        {1, "page.jpg", "JPEG image data"},
                        {2, "page.png", "PNG image data"},
                        {16, "page.gif", "GIF image data"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(window->SaveImage(c.format, PathOf(c.name))) << c.name;
    EXPECT_NE(Shell("file -b '" + Narrow(c.name) + "'").find(c.type), std::string::npos) << c.name;
  }
  // The refused numbers sit right beside the accepted ones: 3 follows 2, and 15 and 17 surround
  // 16.
  for (int32_t format : {3, 15, 17, -1}) EXPECT_FALSE(window->SaveImage(format, PathOf("other"))) << format;
  EXPECT_FALSE(std::filesystem::exists(folder / "other"));
}

TEST_F(SaveImageTest, CaptureBoardJpegIsQualityNinetyOthersTheDefaultAndCropToTheSelection) {
  struct Case {
    uint16_t mode;
    const char* quality;
    const char* size;
  };
  // Board mode 3 saves the clip selection; mode 2 the whole page.
  const Case cases[] = {{3, "90", "50 30"}, {2, "75", "160 120"}};
  for (const Case& c : cases) {
    window->SetBoardMode(c.mode, false);
    // 70 - 20 = 50 wide and 40 - 10 = 30 high, as right and bottom are exclusive. Mode 2 gets the
    // same selection and must ignore it.
    const RECT selection{20, 10, 70, 40};
    Page()->SetClipOptions(-1, &selection, false, false);
    const std::string name = std::string("mode") + std::to_string(c.mode) + ".jpg";
    ASSERT_TRUE(window->SaveImage(1, PathOf(name)));
    EXPECT_EQ(Shell("identify -format '%Q' '" + Narrow(name) + "'"), c.quality) << c.mode;
    EXPECT_EQ(Shell("identify -format '%w %h' '" + Narrow(name) + "'"), c.size) << c.mode;
  }
}

TEST_F(SaveImageTest, AnimatedGifOfEveryPageLoopsWithThePagesDelay) {
  window->SetBoardMode(1, false);
  // Inserting at the page count appends, so two calls bring the board from one page to three.
  window->InsertPage(window->GetPageCount(), false, false);
  window->InsertPage(window->GetPageCount(), false, false);
  ASSERT_EQ(window->GetPageCount(), 3);
  window->SelectPage(1, true, false, false);
  // The delay is in milliseconds: 200 is stored as 20 hundredths of a second, GIF's unit, and
  // printed as 0.20s.
  window->GetCurrentParam()->frameDelay = 200;
  ASSERT_TRUE(window->SaveImage(16, PathOf("pages.gif")));
  // Writing all three pages must not move the selection off page 1.
  EXPECT_EQ(window->GetCurrentPageIndex(), 1);
  const std::string info = Shell("gifsicle --info '" + Narrow("pages.gif") + "'");
  EXPECT_NE(info.find("3 images"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  EXPECT_NE(info.find("delay 0.20s"), std::string::npos) << info;
  // A path that cannot be written is a failure, not a success.
  EXPECT_FALSE(window->SaveImage(16, PathOf("missing/pages.gif")));
}

TEST_F(SaveImageTest, ADisabledBoardIsEnabledForTheSaveAndDisabledAfter) {
  window->SetBoardMode(2, false);
  window->EnableBoard(false);
  ASSERT_TRUE(window->SaveImage(2, PathOf("disabled.png")));
  EXPECT_FALSE(window->IsBoardEnabled());
  EXPECT_TRUE(Page()->GetGrayedLayer()->IsVisible());
  // The failing save has to put the disabled state back as well.
  EXPECT_FALSE(window->SaveImage(2, PathOf("missing/disabled.png")));
  EXPECT_FALSE(window->IsBoardEnabled());
}

}  // namespace
}  // namespace deskpane::test
