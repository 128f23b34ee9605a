#include "SyncStateSource.h"

#include <gtest/gtest.h>

#include "Overlays.h"
#include "ShellextFixture.h"
#include "SyncPaths.h"
#include "win/NamedMutex.h"

namespace shellext::testing {
namespace {

class SyncStateTest : public ShellextTest {};

// The path rules over a drive-letter root and its native mirror.
TEST_F(SyncStateTest, RootsAndCacheFoldersInBothPathStyles) {
  struct Style {
    std::u16string root, drive, beside, separator;
  };
  for (const Style& style : {Style{u"D:\\Drive\\", u"D:\\", u"D:\\Other", u"\\"},
                             Style{u"/data/Drive/", u"/data", u"/data/Other", u"/"}}) {
    SCOPED_TRACE(win::Utf16ToUtf8(style.root));
    const std::u16string base = style.root.substr(0, style.root.size() - 1);  // D:\Drive
    std::u16string upper = base;
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    Publish({u"Z:\\Elsewhere\\", style.root});
    FakeFileSystem({style.drive, base, style.beside}, {base + style.separator + u"a.txt"});
    struct Case {
      std::u16string path;
      int root;
      bool inside;
    };
    const Case cases[] = {
        {base, 1, false},
        {upper + style.separator + u"A.TXT", 1, true},
        {base + u"2", -1, false},
        {base + style.separator + u"x", 1, true},
        {style.drive, -1, false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(Source().FindRoot(c.path), c.root) << win::Utf16ToUtf8(c.path);
      EXPECT_EQ(Source().IsInsideRoot(c.path), c.inside) << win::Utf16ToUtf8(c.path);
    }
    EXPECT_TRUE(Source().GetFolderState(style.drive)) << "a root lies inside the drive's folder";
    EXPECT_FALSE(Source().GetFolderState(base + style.separator + u"a.txt")) << "a file";
    EXPECT_FALSE(Source().GetFolderState(style.beside)) << "a folder beside the root";

    const std::u16string sep = style.separator;
    EXPECT_TRUE(Source().IsCacheFolder(1, base + sep + u".CACHE"));
    EXPECT_FALSE(Source().IsCacheFolder(1, base + sep + u".cache" + sep + u"DBFiles"));
    EXPECT_FALSE(Source().IsCacheFolder(1, base + sep + u".cache2"));
    EXPECT_TRUE(Source().IsCacheFolder(7, base + sep + u"x")) << "a root index the client no longer lists";
    EXPECT_EQ(SyncStateSource::GetStatusDbPath(style.root), style.root + u".cache" + sep + u"DBFiles" + sep + u"syncstatus.db");
  }
}

TEST_F(SyncStateTest, PathRulesAtTheirEdges) {
  EXPECT_FALSE(PathEqualsRoot(u"", u""));
  EXPECT_TRUE(PathEqualsRoot(u"D:\\Drive\\", u"d:\\DRIVE\\"));
  EXPECT_FALSE(PathEqualsRoot(u"D:\\Drive\\", u"D:\\Driv"));
  EXPECT_FALSE(PathHasRootPrefix(u"D:\\Drive", u"D:\\Drive\\", u'\\')) << "not longer than the root with its separator";
  EXPECT_TRUE(PathHasRootPrefix(u"D:\\Drive", u"D:\\Drive\\a", u'\\'));
  EXPECT_FALSE(PathHasRootPrefix(u"D:\\Drive", u"D:\\Drivea", u'\\'));
  EXPECT_TRUE(PathHasRootPrefix(u"/srv/Ärger/", u"/srv/ärger/x", u'/')) << "case folds beyond ASCII";
  EXPECT_EQ(MakeRelativePath(u"abc", u""), u"abc");
  EXPECT_EQ(MakeRelativePath(u"/r/x", u"/r/"), u"x");
  EXPECT_EQ(MakeRelativePath(u"/r", u"/r/"), u"");
}

TEST_F(SyncStateTest, NoBlockMeansNoStateAnywhere) {
  FakeFileSystem({u"/data"}, {});
  EXPECT_FALSE(Source().IsAvailable());
  EXPECT_EQ(Source().FindRoot(u"/data/Drive"), -1);
  EXPECT_FALSE(Source().IsInsideRoot(u"/data/Drive/x"));
  EXPECT_FALSE(Source().GetFolderState(u"/data"));
  EXPECT_FALSE(Source().IsCacheFolder(0, u"/data/Drive/.cache"));
  EXPECT_EQ(Source().GetStatus(0, u"/data/Drive/x"), kStatusNone);
  EXPECT_EQ(Source().QueryStatusDb(u"/data/Drive/", u"x", false), kStatusNone);
  EXPECT_EQ(Source().ReadChangeStamp(), 0);
  for (const OverlayKind kind : {OverlayKind::Error, OverlayKind::Ignore, OverlayKind::SyncDone, OverlayKind::Syncing})
    EXPECT_EQ(OverlayIsMemberOf(kind, u"/data/Drive/x"), com::S_FALSE);
}

// Statuses from a real database, as each overlay shows them.
TEST_F(SyncStateTest, OverlaysFollowTheDatabase) {
  const std::string root = MakeFolder("Drive") + "/";
  MakeFolder("Drive/pending");
  MakeFolder("Drive/clean");
  MakeFile("Drive/.cache/inner.txt");
  MakeFile("Drive/none.txt");
  MakeFile("Drive/pending/a.txt");
  MakeFile("Drive/clean/odd.txt");
  MakeStatusDb(root, {{"pending/a.txt", 1}, {"pending/b.txt", 4}, {"clean/odd.txt", 7}, {"clean/sub/c.txt", 9}});
  Publish({W(root)}, 0, 10);

  struct Case {
    std::string relative;
    int status;
    const char* overlays;  // Error, Ignore, SyncDone, Syncing
  };
  const Case cases[] = {
      {"pending", 4, "E..."},
      {"clean", 5, "..D."},
      {"clean/odd.txt", 7, "..D."},
      {"pending/a.txt", 1, "...S"},
      {"none.txt", -1, "...."},
      {".cache", 5, ".I.."},
      {".cache/inner.txt", -1, "...."},  // a file inside .cache has no row
      {"", 4, "E..."},  // the root itself: every row of the database
  };
  for (const Case& c : cases) {
    std::u16string path = W(root + c.relative);
    if (c.relative.empty()) path.pop_back();
    SCOPED_TRACE(c.relative);
    if (c.relative.rfind(".cache", 0) != 0) {
      EXPECT_EQ(Source().GetStatus(0, path), c.status);
    }
    std::string shown;
    const char marks[] = {'E', 'I', 'D', 'S'};
    const OverlayKind kinds[] = {OverlayKind::Error, OverlayKind::Ignore, OverlayKind::SyncDone, OverlayKind::Syncing};
    for (int k = 0; k < 4; ++k) shown += OverlayIsMemberOf(kinds[k], path.c_str()) == com::S_OK ? marks[k] : '.';
    EXPECT_EQ(shown, c.overlays);
  }
  EXPECT_EQ(OverlayIsMemberOf(OverlayKind::SyncDone, nullptr), com::S_FALSE);
}

TEST_F(SyncStateTest, TheStatusStampDecidesWhenTheDatabaseIsReadAgain) {
  const std::string root = MakeFolder("Drive") + "/";
  MakeFile("Drive/a.txt");
  MakeStatusDb(root, {{"a.txt", 2}});
  Publish({W(root)}, 0, 100);
  const std::u16string path = W(root + "a.txt");

  const long before = SyncStateSource::DatabaseOpensForTesting();
  EXPECT_EQ(Source().GetStatus(0, path), 2);
  EXPECT_EQ(SyncStateSource::DatabaseOpensForTesting(), before + 1);
  MakeStatusDb(root + "unused/", {});  // any other database work leaves the cache alone
  std::filesystem::remove(root + ".cache/DBFiles/syncstatus.db");
  MakeStatusDb(root, {{"a.txt", 4}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Source().GetStatus(0, path), 2) << "cached while the stamp holds";
  EXPECT_EQ(SyncStateSource::DatabaseOpensForTesting(), before + 1);

  Publish({W(root)}, 0, 101);
  EXPECT_EQ(Source().GetStatus(0, path), 4);
  EXPECT_EQ(SyncStateSource::DatabaseOpensForTesting(), before + 2);

  // A missing database gives no status and caches nothing.
  std::filesystem::remove(root + ".cache/DBFiles/syncstatus.db");
  Publish({W(root)}, 0, 102);
  EXPECT_EQ(Source().GetStatus(0, path), kStatusNone);
  EXPECT_EQ(Source().CacheSizeForTesting(), 0u);
  EXPECT_EQ(Source().GetStatus(1, path), kStatusNone) << "a root index past the list";
}

TEST_F(SyncStateTest, FolderPatternsMatchOnlyTheirOwnRows) {
  const std::string root = MakeFolder("Drive") + "/";
  MakeFolder("Drive/a_b");
  MakeFolder("Drive/50%");
  MakeStatusDb(root, {{"axb/f.txt", 4}, {"50x/g.txt", 1}, {"a_b/h.txt", 7}});
  Publish({W(root)}, 0, 1);
  EXPECT_EQ(Source().GetStatus(0, W(root + "a_b")), kStatusDone);
  EXPECT_EQ(Source().GetStatus(0, W(root + "50%")), kStatusDone);
  EXPECT_EQ(shell::SqliteWrapper::FolderPattern(u"a_b/^1%/"), "a^_b/^^1^%/%");
  EXPECT_EQ(shell::SqliteWrapper::FolderPattern(u""), "%");
}

TEST_F(SyncStateTest, AHeldStatusMutexGivesNoStatusAfterTheBound) {
  const std::string root = MakeFolder("Drive") + "/";
  MakeFile("Drive/a.txt");
  MakeStatusDb(root, {{"a.txt", 3}});
  Publish({W(root)}, 0, 1);
  Source().SetMutexWaitForTesting(std::chrono::milliseconds(0));
  std::optional<win::NamedMutex> client = win::NamedMutex::Open("820379E5-9924-4D5A-8589-FE6C0547D5CF");
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Lock(std::chrono::milliseconds(0)));
  EXPECT_EQ(Source().GetStatus(0, W(root + "a.txt")), kStatusNone);
  EXPECT_EQ(Source().CacheSizeForTesting(), 0u) << "a timed-out query is not cached";
  client->Unlock();
  EXPECT_EQ(Source().GetStatus(0, W(root + "a.txt")), 3);
  EXPECT_EQ(Source().MutexWait(), std::chrono::milliseconds(0));
  Source().SetMutexWaitForTesting(std::chrono::milliseconds(2000));
  EXPECT_EQ(Source().MutexWait(), std::chrono::milliseconds(2000)) << "the product's bound";
}

// Blocks whose header or count cannot be trusted are read only within the
// object and within the part the header vouches for.
TEST_F(SyncStateTest, UntrustedBlocksStayInsideTheObject) {
  // 2^31 - 1 roots claimed by a 3,000-byte object: only slot 0 is whole.
  std::vector<uint8_t> bytes = MakeBlock({u"/data/Drive/"}, 0, 1);
  PutLe(bytes, 1064, 0x7FFFFFFF, 4);
  bytes.resize(3000);
  Publish(bytes);
  EXPECT_EQ(Source().FindRoot(u"/data/Drive/x"), 0);
  EXPECT_EQ(Source().FindRoot(u"/elsewhere"), -1);
  EXPECT_EQ(Source().GetStatus(1, u"/data/Drive/x"), kStatusNone);

  // An invalid version: sizes are not taken from it, so slot 1 is never read.
  bytes = MakeBlock({u"/a/", u"/data/Drive/"}, 0, 1);
  PutLe(bytes, 12, 3, 4);
  Publish(bytes);
  EXPECT_EQ(Source().FindRoot(u"/a/x"), 0);
  EXPECT_EQ(Source().FindRoot(u"/data/Drive/x"), -1);

  // A negative count lists no root; a root without its NUL ends at 512 units.
  bytes = MakeBlock({u"/data/Drive/"}, 0, 1);
  PutLe(bytes, 1064, 0xFFFFFFFF, 4);
  Publish(bytes);
  EXPECT_TRUE(Source().IsAvailable());
  EXPECT_EQ(Source().FindRoot(u"/data/Drive/x"), -1);
  bytes = MakeBlock({std::u16string(600, u'r')}, 0, 1);
  BlockView view(bytes.data(), bytes.size());
  ASSERT_EQ(view.RootCount(), 1);
  EXPECT_EQ(view.Root(0).size(), kBlockRootUnits);

  // Smaller than the fixed part: no block at all.
  bytes.resize(kBlockHeaderSize - 1);
  Publish(bytes);
  EXPECT_FALSE(Source().IsAvailable());
}

// The client shrinks or empties its block while a query has it open: the
// query goes on with what it opened, and the file manager's process lives.
TEST_F(SyncStateTest, ABlockShrunkUnderAQueryIsReadAsOpened) {
  const std::vector<std::u16string> roots = {u"/a/", u"/b/", u"/data/Drive/"};
  for (const off_t shrunk : {off_t{0}, off_t{kBlockHeaderSize}, off_t{kBlockHeaderSize + kBlockSlotSize}}) {
    SCOPED_TRACE(shrunk);
    Publish(roots, 7, 1);
    BlockCopy block;
    ASSERT_TRUE(block.ok());
    const int fd = shm_open(blockName_.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, shrunk), 0);
    close(fd);
    ASSERT_EQ(block.view().RootCount(), 3);
    EXPECT_EQ(block.view().Root(2), u"/data/Drive/");
    EXPECT_EQ(block.view().ChangeStamp(), 7);
    // A query after the change reads only what is left.
    EXPECT_EQ(Source().FindRoot(u"/data/Drive/x"), -1);
  }
}

TEST_F(SyncStateTest, ChangeStampAsPublished) {
  Publish({u"/data/Drive/"}, -1524, 1);
  EXPECT_EQ(Source().ReadChangeStamp(), -1524);
}

}  // namespace
}  // namespace shellext::testing
