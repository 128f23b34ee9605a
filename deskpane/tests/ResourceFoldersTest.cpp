/*
 * Checks how the program's folders follow from its own path, how Vedaz.ini and
 * guiconfiguration.ini steer the results, and what clearing the temporary picture folder deletes.
 * The fixture builds a new directory tree under /tmp for each test and names a program path inside
 * it, so the functions read and delete real files. Two pieces of process-wide state link the tests
 * to that code: the program path and the HEARTH_SCRIPT variable, which scripts the runtime's
 * per-user context. A changed Vedaz.ini counts only once the program path has been set again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ResourceFolders.h"
#include "win/Text.h"

namespace deskpane {
namespace {

namespace fs = std::filesystem;

struct ResourceFoldersTest : ::testing::Test {
  ResourceFoldersTest() {
    // mkdtemp fills in the X's in place, so this has to be a writable array, and root is taken
    // from it only after the call.
    char pattern[] = "/tmp/deskpane-folders-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root + "/bin");
    // No file of this name is created: the folder is worked out from the path's text alone.
    SetProgramPathForTesting(win::Utf8ToUtf16(root + "/bin/Quorvel"));
    // A value inherited from the environment of the test run would change the results.
    unsetenv("HEARTH_SCRIPT");
  }
  ~ResourceFoldersTest() override {
    unsetenv("HEARTH_SCRIPT");
    SetProgramPathForTesting(u"");
    fs::remove_all(root);
  }
  // Creates missing parent folders, so callers can name a deep path at once. The stream is a
  // temporary and closes at the end of its statement, so the file is complete on return.
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string root;
};

TEST_F(ResourceFoldersTest, TheVersionFolderLiesUnderTheProgramsFolder) {
  const std::u16string bin = win::Utf8ToUtf16(root + "/bin/");
  EXPECT_EQ(GetModuleFolder(nullptr), bin);
  struct Case {
    const char* ini;  // null: no Vedaz.ini
    std::u16string resource;
  };
  const std::string longVersion(120, 'v');
  // A missing file, an empty version and a version in another section all fall back to the
  // program's own folder.
  const Case cases[] = {
      {"[Common]\r\nVersion=5.0.1\r\n", bin + u"5.0.1/"},
      {nullptr, bin},
      {"[Common]\r\nVersion=\r\n", bin},
      {"[Other]\r\nVersion=1\r\n", bin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini != nullptr ? c.ini : "none");
    fs::remove(root + "/bin/Vedaz.ini");
    if (c.ini != nullptr) Write(root + "/bin/Vedaz.ini", c.ini);
    // Setting the path again makes the version be read anew; without it each case would still see
    // the first one's folder.
    SetProgramPathForTesting(win::Utf8ToUtf16(root + "/bin/Quorvel"));
    EXPECT_EQ(GetResourceFolder(), c.resource);
    EXPECT_EQ(GetVoravadiImagesFolder(), c.resource + u"images/Voravadi/");
  }
  Write(root + "/bin/Vedaz.ini", "[Common]\nVersion=" + longVersion + "\n");
  SetProgramPathForTesting(win::Utf8ToUtf16(root + "/bin/Quorvel"));
  // An overlong version is cut, not refused: 99 of the 120 characters remain.
  EXPECT_EQ(GetResourceFolder(), bin + win::Utf8ToUtf16(longVersion.substr(0, 99)) + u"/");
  // Kept for the process: a changed file is read at the next start.
  Write(root + "/bin/Vedaz.ini", "[Common]\nVersion=6\n");
  EXPECT_EQ(GetResourceFolder(), bin + win::Utf8ToUtf16(longVersion.substr(0, 99)) + u"/");

  // Without the runtime's per-user context there is no picture folder.
  setenv("HEARTH_SCRIPT", "create_fail=1", 1);
  EXPECT_EQ(GetVoravadiImagesFolder(), u"");
  // A module's own file.
  EXPECT_NE(GetModulePath(reinterpret_cast<const void*>(&GetResourceFolder)), u"");
}

TEST_F(ResourceFoldersTest, TheFrameLimitComesFromThePictureFolderOrDefaults) {
  const std::string config = root + "/bin/images/Voravadi/guiconfiguration.ini";
  struct Case {
    const char* text;  // null: no file
    int32_t expected;
  };
  // Section and key match in any case, and a number is read up to the first character that does
  // not fit, so "40 frames" gives 40. The default stands in for a missing entry, not for a bad
  // one: "many" gives 0.
  const Case cases[] = {{nullptr, 30},
                        {"[Other]\nMAX_FRAME_COUNT=5\n", 30},
                        {"[GIF_WND]\nMAX_FRAME_COUNT=12\n", 12},
                        {"[gif_wnd]\nmax_frame_count = 40 frames\n", 40},
                        {"[GIF_WND]\nMAX_FRAME_COUNT=-3\n", -3},
                        {"[GIF_WND]\nMAX_FRAME_COUNT=many\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "none");
    fs::remove(config);
    if (c.text != nullptr) Write(config, c.text);
    EXPECT_EQ(ReadGuiConfigInt(u"GIF_WND", u"MAX_FRAME_COUNT", 30), c.expected);
  }
  // No picture folder: the default, whatever files exist.
  setenv("HEARTH_SCRIPT", "create_fail=1", 1);
  // The file of the last case still exists and would give 0, so 30 shows that it was not read.
  EXPECT_EQ(ReadGuiConfigInt(u"GIF_WND", u"MAX_FRAME_COUNT", 30), 30);
}

TEST_F(ResourceFoldersTest, ClearingTheTemporaryFolderDeletesOnlyItsFiles) {
  const std::string images = root + "/bin/images/Voravadi/temp/";
  const std::string outside = root + "/outside";
  Write(outside + "/keep.txt", "kept");
  // Puts in two plain files, a subfolder with a file, a link to a folder and a link to a file. The
  // folder must end in a slash, since names are simply appended.
  auto fill = [&](const std::string& folder) {
    Write(folder + "a.png", "a");
    Write(folder + "b.tmp", "b");
    Write(folder + "sub/inner.png", "inner");
    fs::create_directory_symlink(outside, folder + "linked");
    fs::create_symlink(outside + "/keep.txt", folder + "file-link");
  };
  setenv("HEARTH_SCRIPT", "user_folder=alice", 1);
  const std::string folder = images + "alice/Voravadi/";
  fill(folder);
  Write(images + "alice/NWVoravadi/other.png", "other");
  ClearVoravadiTempFolder(u"Voravadi");
  EXPECT_FALSE(fs::exists(folder + "a.png"));
  EXPECT_FALSE(fs::exists(folder + "b.tmp"));
  EXPECT_TRUE(fs::exists(folder + "sub/inner.png"));
  // symlink_status looks at the link itself; a plain exists would follow it to keep.txt, which
  // must survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "file-link")));
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
  EXPECT_TRUE(fs::exists(images + "alice/NWVoravadi/other.png"));

  // Names that would leave the temporary area, and no runtime context:
  // nothing is deleted.
  Write(folder + "c.png", "c");
  Write(root + "/bin/images/Voravadi/top.png", "top");
  for (const char* script : {"user_folder=..", "create_fail=1"}) {
    setenv("HEARTH_SCRIPT", script, 1);
    ClearVoravadiTempFolder(u"Voravadi");
    // The folder name is a second way out of the temporary area, next to the user name set by the
    // script.
    ClearVoravadiTempFolder(u"../..");
    EXPECT_TRUE(fs::exists(folder + "c.png")) << script;
    EXPECT_TRUE(fs::exists(root + "/bin/images/Voravadi/top.png")) << script;
  }
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
  // A folder that is itself a link is not followed.
  fs::remove_all(images + "alice/NWVoravadi");
  // The real folder had to go first, because a link cannot be created over an existing path.
  fs::create_directory_symlink(outside, images + "alice/NWVoravadi");
  setenv("HEARTH_SCRIPT", "user_folder=alice", 1);
  ClearVoravadiTempFolder(u"NWVoravadi");
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

}  // namespace
}  // namespace deskpane
