/*
 * Drives the shell extension's context-menu handler through its COM interfaces and checks the menu
 * it builds, the commands it launches and the images it draws. A fake data object hands over the
 * selected path, the handler fills an in-memory menu, and a recorder collects the command lines
 * instead of running them. The fixture holds two interface pointers to one handler, so a path
 * taken in through one decides the menu and the commands of the other. That fixes the order of
 * calls: initialize, fill the menu, then invoke by offset. Tests of the images build a second
 * handler under a changed system version or theme library.
 */
#include "ContextMenu.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "Module.h"
#include "ShellextFixture.h"
#include "gdi/Icon.h"
#include "win/Clipboard.h"
#include "win/Menu.h"
#include "win/ShellOpen.h"

namespace shellext::testing {
namespace {

using namespace com;

// A data object that hands out a drop list, or fails, and sees its medium
// released.
struct DropData : IDataObject {
  std::vector<std::u16string> paths;
  bool fail = false;
  int releases = 0;

  // The medium's release object. It is a plain member of the data object, so its reference counts
  // are constants and releasing it deletes nothing but the memory block.
  struct Releaser : IUnknown {
    DropData* owner;
    HGLOBAL memory = nullptr;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    // A medium that names a release object is freed through it, not by the receiver. The block is
    // therefore freed here, and the count shows how often the handler gave a medium back.
    ULONG Release() override {
      ++owner->releases;
      win::GlobalFree(memory);
      return 0;
    }
  } releaser{};

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  // Constant counts, because the tests keep this object on the stack and no release may delete it.
  ULONG Release() override { return 1; }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // The medium type is compared for equality, so a request that combines several types in its
    // mask fails as well.
    if (fail || format->cfFormat != CF_HDROP || format->tymed != TYMED_HGLOBAL) return E_FAIL;
    const std::string block = win::MakeDropFiles(paths);
    HGLOBAL memory = win::GlobalAlloc(win::GMEM_FIXED, block.size());
    std::memcpy(win::GlobalLock(memory), block.data(), block.size());
    // One releaser serves every call and remembers one block, so a medium has to be released
    // before the next one is asked for.
    releaser.owner = this;
    releaser.memory = memory;
    *medium = STGMEDIUM{TYMED_HGLOBAL, memory, &releaser};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, bool) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }
};

// EVP_DecodeBlock counts the padding as zero bytes; they are dropped.
std::string Base64Decode(const std::string& text) {
  // Sized to the encoded text, which is more than the decoded bytes need: four characters give
  // three bytes.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The text returned here is no path, so the caller's comparison fails with a readable message.
  if (n < 0) return "(not base64)";
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // With 28 characters ending in one '=', the decoder reports 21 bytes and 20 remain.
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// Owns one handler, held through its menu and its initialization interface, and the list of
// launches recorded from it.
class ContextMenuTest : public ShellextTest {
 protected:
  void SetUp() override {
    ShellextTest::SetUp();
    // Returning true tells the caller that the launch succeeded, so a command can report S_OK
    // without starting a program.
    win::SetShellOpenRecorderForTesting([this](win::HWND owner, const std::vector<std::string>& argv) {
      opened_.push_back({owner, argv});
      return true;
    });
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_SyncContextMenu, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu3, reinterpret_cast<void**>(&menu_)), S_OK);
    ASSERT_EQ(menu_->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init_)), S_OK);
    // The handler lives on through the two references obtained above, so the factory is not needed
    // any longer.
    factory->Release();
  }
  // Runs even when an assertion stopped SetUp half way, hence the null checks. The recorder
  // captures this fixture and has to be removed before the fixture goes away.
  void TearDown() override {
    if (init_) init_->Release();
    if (menu_) menu_->Release();
    win::SetShellOpenRecorderForTesting({});
    ShellextTest::TearDown();
  }

  HRESULT Select(const std::string& path) {
    // The data object dies when this function returns, so the handler has to copy the path out
    // during Initialize.
    DropData data;
    data.paths = {W(path)};
    return init_->Initialize(nullptr, &data, nullptr);
  }

  // The menu after the handler filled it at index 0: one line per item,
  // "-" for a separator, "text" or "text (disabled)" for a command.
  std::vector<std::string> Build(const std::string& path, HRESULT* result = nullptr, UINT flags = CMF_NORMAL) {
    EXPECT_EQ(Select(path), S_OK);
    HMENU menu = win::CreatePopupMenu();
    // Stands for the file manager's own item. The handler is given index 0, yet the expected lists
    // show its items below this one.
    win::InsertMenuW(menu, 0, win::MF_BYPOSITION, 1, u"Open");
    // Commands may use the identifiers 100 to 200. An identifier is 100 plus the command's offset,
    // and the offset is what Invoke takes: offset 1 appears as #101.
    const HRESULT hr = menu_->QueryContextMenu(menu, 0, 100, 200, flags);
    if (result) *result = hr;
    std::vector<std::string> lines;
    for (const win::MenuItem& item : win::GetMenuItemsForTesting(menu)) {
      if (item.flags & win::MF_SEPARATOR) {
        lines.push_back("-");
        continue;
      }
      std::string line = win::Utf16ToUtf8(item.text);
      // The identifier becomes part of the line, so comparing lines also checks which offset each
      // command got. The item with identifier 1 is not the handler's and stays bare.
      if (item.id != 1) line += " #" + std::to_string(item.id);
      if (item.flags & win::MF_DISABLED) line += " (disabled)";
      lines.push_back(line);
    }
    win::DestroyMenu(menu);
    return lines;
  }

  // The verb field holds either a small offset or a pointer to text. Taking an integer lets a test
  // pass both kinds through the same field.
  HRESULT Invoke(uintptr_t verb, uintptr_t window) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = reinterpret_cast<win::HWND>(window);
    info.lpVerb = reinterpret_cast<const char*>(verb);
    return menu_->InvokeCommand(&info);
  }

  // A menu object made under the system version given.
  IContextMenu3* MenuObjectFor(unsigned version) {
    // The version is forced just while the object is made and reset before it is returned. Tests
    // that use the object later thus rely on it having settled its way of drawing at creation. The
    // caller owns the returned reference.
    CSyncContextMenu::SetSystemVersionForTesting(version);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_SyncContextMenu, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IContextMenu3* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu3, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    CSyncContextMenu::SetSystemVersionForTesting(0);
    return object;
  }

  // The items of a root folder's menu as `object` fills it, with the
  // menu's style; the menu is destroyed after `look` has seen it.
  void WithRootMenu(IContextMenu3* object, const std::function<void(const std::vector<win::MenuItem>&, uint32_t)>& look) {
    const std::string root = MakeFolder("Drive");
    Publish({W(root + "/")}, 0, 1);
    DropData data;
    data.paths = {W(root)};
    IShellExtInit* init = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
    init->Release();
    HMENU menu = win::CreatePopupMenu();
    win::InsertMenuW(menu, 0, win::MF_BYPOSITION, 1, u"Open");
    // The success code carries the highest offset used plus one: offsets 0 and 1 give 2.
    ASSERT_EQ(object->QueryContextMenu(menu, 0, 100, 200, CMF_NORMAL), MakeSuccess(2));
    std::vector<win::MenuItem> items = win::GetMenuItemsForTesting(menu);
    // The file manager's item, a separator, two commands and a separator. After the erase below,
    // the commands sit at indices 1 and 2, which the callers rely on.
    ASSERT_EQ(items.size(), 5u);
    items.erase(items.begin());  // the file manager's own item
    look(items, win::GetMenuStyleForTesting(menu));
    win::DestroyMenu(menu);
  }

  struct Opened {
    win::HWND owner;
    std::vector<std::string> argv;
  };
  // Filled by the recorder in the order of the launches, so the last element belongs to the latest
  // command.
  std::vector<Opened> opened_;
  IContextMenu3* menu_ = nullptr;
  IShellExtInit* init_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(ContextMenuTest, InitializeTakesTheFirstDroppedName) {
  DropData data;
  data.paths = {u"/first", u"/second"};
  EXPECT_EQ(init_->Initialize(nullptr, &data, nullptr), S_OK);
  EXPECT_EQ(data.releases, 1);
  // The interface offers no access to the stored path, so the test casts down to the class that
  // implements it.
  auto* object = static_cast<CSyncContextMenu*>(menu_);
  EXPECT_EQ(object->SelectedPath(), u"/first");

  // 300 characters do not fit: the buffer keeps 259 of them and the terminator.
  data.paths = {std::u16string(300, u'x')};
  EXPECT_EQ(init_->Initialize(nullptr, &data, nullptr), S_OK);
  EXPECT_EQ(object->SelectedPath().size(), 259u) << "read into a 260-character buffer";

  // The transfer itself succeeds here, but its list holds no name. The medium still has to be
  // given back, which makes three releases for three transfers.
  data.paths = {};
  EXPECT_EQ(init_->Initialize(nullptr, &data, nullptr), E_INVALIDARG);
  EXPECT_EQ(data.releases, 3) << "released on the failing path too";
  // Now the transfer fails, so there is neither a medium nor a name to read.
  data.fail = true;
  EXPECT_EQ(init_->Initialize(nullptr, &data, nullptr), E_INVALIDARG);
  EXPECT_EQ(init_->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ContextMenuTest, ARootFolderOffersCancelAndShare) {
  const std::string root = MakeFolder("Drive");
  // Roots are published with a trailing slash, while the selected path below comes without one and
  // must still be recognized as the root.
  Publish({W(root + "/")}, 0, 1);
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Build(root, &hr), (Lines{"Open", "-", "Cancel Sync #100", "Share #101", "-"}));
  EXPECT_EQ(hr, MakeSuccess(2));

  // Offset 1 is the share command, shown above with identifier 101.
  ASSERT_EQ(Invoke(1, 0x1A2B), S_OK);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].owner, reinterpret_cast<win::HWND>(0x1A2B));
  ASSERT_EQ(opened_[0].argv.size(), 2u);
  EXPECT_EQ(opened_[0].argv[0], "xdg-open");
  // The window handle is written in hexadecimal without a prefix, and it comes before the action.
  const std::string prefix = "quorvel://quorvelclient/action/quorsync?hwnd=1A2B&action=share&folder=";
  const std::string& url = opened_[0].argv[1];
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  EXPECT_EQ(Base64Decode(url.substr(prefix.size())), root);

  // A null window drops the hwnd parameter altogether, so the address starts with the action.
  ASSERT_EQ(Invoke(0, 0), S_OK);
  EXPECT_EQ(opened_.back().argv[1].rfind("quorvel://quorvelclient/action/quorsync?action=cancelsync&folder=", 0), 0u);
  EXPECT_EQ(Invoke(2, 0), E_INVALIDARG) << "an offset the menu did not grant";
  // A pointer to text is far larger than any granted offset and must not be mistaken for one.
  EXPECT_EQ(Invoke(reinterpret_cast<uintptr_t>("share"), 0), E_INVALIDARG) << "a text verb";
  // Still the two launches from above: neither refused verb reached the recorder.
  EXPECT_EQ(opened_.size(), 2u);
  char name[16];
  EXPECT_EQ(menu_->GetCommandString(0, 0, nullptr, name, sizeof name), E_INVALIDARG);
}

TEST_F(ContextMenuTest, CommandsFollowWhereTheItemLies) {
  const std::string root = MakeFolder("top/Drive");
  MakeFolder("top/Drive/inner");
  MakeFile("top/Drive/a.txt");
  MakeFile("outside.txt");
  MakeFolder("beside");
  Publish({W(root + "/")}, 0, 1);
  // Both commands stay visible but disabled, because the folder overlaps an existing root from
  // above or from below.
  const Lines disabled = {"Open", "-", "Sync to Quor Driver #100 (disabled)", "Share #101 (disabled)", "-"};
  EXPECT_EQ(Build(folder_ + "/top"), disabled) << "a folder holding a root";
  EXPECT_EQ(Build(root + "/inner"), disabled) << "a folder inside a root";
  EXPECT_EQ(Build(folder_ + "/beside"), (Lines{"Open", "-", "Sync to Quor Driver #100", "Share #101", "-"}));
  // A file inside a root gets one command, which therefore takes offset 0.
  EXPECT_EQ(Build(root + "/a.txt"), (Lines{"Open", "-", "Show history version #100", "-"}));
  // Outside the roots a file has no command, but the two separators are still inserted.
  EXPECT_EQ(Build(folder_ + "/outside.txt"), (Lines{"Open", "-", "-"}));
  EXPECT_EQ(Build(folder_ + "/missing"), (Lines{"Open"}));
  HRESULT hr = E_FAIL;
  // With this flag the caller wants the default command alone, so the handler adds nothing and
  // reports no offsets used.
  EXPECT_EQ(Build(root, &hr, CMF_DEFAULTONLY), (Lines{"Open"}));
  EXPECT_EQ(hr, MakeSuccess(0));

  // Selects the file again, since the handler still holds the root folder from the previous call.
  // Offset 0 now means history, where for a root it means cancelling.
  ASSERT_EQ(Build(root + "/a.txt").size(), 4u);
  ASSERT_EQ(Invoke(0, 0xBEEF), S_OK);
  EXPECT_EQ(opened_.back().argv[1].rfind("quorvel://quorvelclient/action/quorsync?hwnd=BEEF&action=history&file=", 0), 0u);

  // Removes the published block's name, so later attempts to open it fail as they would with no
  // client running.
  shm_unlink(blockName_.c_str());
  EXPECT_EQ(Build(root + "/a.txt"), (Lines{"Open"})) << "no client: nothing for a file";
  EXPECT_EQ(Build(folder_ + "/beside"), (Lines{"Open", "-", "-"})) << "no client: a folder keeps the separators";
}

TEST_F(ContextMenuTest, TagFilesDisableStartSyncUntilTheStampedOneExists) {
  MakeFolder("Drive");
  const std::string folder = MakeFolder("candidate");
  // The number 1524 published here is the suffix of the stamped tag file below; the two must match
  // for that file to count.
  Publish({W(MakeFolder("Drive") + "/")}, 1524, 1);
  const Lines enabled = {"Open", "-", "Sync to Quor Driver #100", "Share #101", "-"};
  const Lines disabled = {"Open", "-", "Sync to Quor Driver #100 (disabled)", "Share #101 (disabled)", "-"};
  struct Case {
    bool tag, stamped;
    const Lines& want;
  };
  // An unstamped tag alone disables the commands, and adding the stamped one enables them again.
  // The references in the table point to the two lists above, which outlive it.
  const Case cases[] = {{false, false, enabled}, {true, false, disabled}, {true, true, enabled}};
  for (const Case& c : cases) {
    // Clears the previous case's tag files, because the folder is shared by all three cases.
    std::filesystem::remove_all(folder + "/.cache");
    if (c.tag) MakeFile("candidate/.cache/__quorsync_tag__");
    if (c.stamped) MakeFile("candidate/.cache/__quorsync_tag__1524");
    EXPECT_EQ(Build(folder), c.want) << c.tag << c.stamped;
  }
}

TEST_F(ContextMenuTest, UrlsCarryTheUtf8PathInStandardBase64) {
  // The characters are chosen for their encoding. The space and ÿ are the bytes 20 C3 BF, whose
  // last six bits are all ones, and that value is written as '/'.
  const std::u16string path = u"/home/ü/Ordner ÿ?>";
  // No window is given, so the address has no hwnd parameter and the prefix starts with the
  // action.
  const std::string url = CommandUrl(MenuCommandKind::StartSync, path, nullptr);
  const std::string prefix = "quorvel://quorvelclient/action/quorsync?action=startsync&folder=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const std::string encoded = url.substr(prefix.size());
  EXPECT_EQ(encoded, "L2hvbWUvw7wvT3JkbmVyIMO/Pz4=");
  EXPECT_NE(encoded.find_first_of("+/"), std::string::npos) << "the alphabet's last two characters stay unescaped";
  EXPECT_EQ(Base64Decode(encoded), win::Utf16ToUtf8(path));
}

TEST_F(ContextMenuTest, StringsFollowTheInterfaceLanguage) {
  const char* saved = std::getenv("LC_ALL");
  // Copied at once, because changing the environment may invalidate the pointer that getenv
  // returned.
  const std::string restore = saved ? saved : "";
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(LoadModuleString(213), u"取消同步");
  EXPECT_EQ(LoadModuleString(101), u"查看历史版本");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(LoadModuleString(207), u"Share");
  // An unknown identifier gives an empty text rather than an error.
  EXPECT_EQ(LoadModuleString(999), u"");
  // A variable that was unset must be removed again, not set to empty. The checks above do not
  // stop the test, so this part is reached even when one fails.
  if (saved)
    setenv("LC_ALL", restore.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// Reads a bitmap's words top-down.
std::vector<uint32_t> Pixels(gdi::HBITMAP bitmap, int width, int height) {
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  gdi::BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down, so the word for (x, y) lies at y * width +
  // x.
  info.bmiHeader.biHeight = -height;
  std::vector<uint32_t> words(size_t(width) * height);
  // The call returns the number of rows copied, so anything less than the full height is a
  // failure.
  EXPECT_EQ(gdi::GetDIBits(dc, bitmap, 0, uint32_t(height), words.data(), &info, gdi::DIB_RGB_COLORS), height);
  gdi::DeleteDC(dc);
  return words;
}

// A memory context over a white 24 x 24 bitmap.
struct WhiteCanvas {
  gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
  gdi::HBITMAP bitmap = nullptr;
  WhiteCanvas() {
    gdi::BITMAPINFO info{};
    info.bmiHeader.biWidth = 24;
    info.bmiHeader.biHeight = -24;
    void* bits = nullptr;
    bitmap = gdi::CreateDIBSection(dc, &info, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    // Sets all four bytes, alpha included, so a changed pixel can be found by comparing with
    // 0xFFFFFFFF.
    std::fill_n(static_cast<uint32_t*>(bits), 24 * 24, 0xFFFFFFFFu);
    gdi::SelectObject(dc, bitmap);
  }
  ~WhiteCanvas() {
    // Takes the bitmap out of the context first, since a bitmap must not be deleted while it is
    // selected.
    gdi::SelectObject(dc, nullptr);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(dc);
  }
};

TEST_F(ContextMenuTest, ItemsCarryTheirIconsAsPremultipliedBitmaps) {
  WithRootMenu(menu_, [](const std::vector<win::MenuItem>& items, uint32_t style) {
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(style, win::MNS_CHECKORBMP);
    std::vector<uint32_t> images[2];
    for (int i = 0; i < 2; ++i) {
      // Skips the leading separator: index 1 is cancel and index 2 is share.
      const win::MenuItem& item = items[size_t(i) + 1];
      EXPECT_EQ(item.data, uintptr_t(i == 0 ? MenuCommandKind::CancelSync : MenuCommandKind::Share));
      ASSERT_NE(item.bitmap, nullptr);
      ASSERT_NE(item.bitmap, win::HBMMENU_CALLBACK);
      gdi::BITMAP size{};
      gdi::GetObjectA(static_cast<gdi::HBITMAP>(item.bitmap), sizeof size, &size);
      EXPECT_EQ(size.bmWidth, 15) << "the check-mark size";
      EXPECT_EQ(size.bmHeight, 15);
      images[i] = Pixels(static_cast<gdi::HBITMAP>(item.bitmap), 15, 15);
      int opaque = 0, clear = 0;
      for (uint32_t p : images[i]) {
        // Alpha is the top byte. In premultiplied form no colour may exceed it: 0x80FF0000 would
        // fail, as red FF is above alpha 80.
        const uint32_t a = p >> 24;
        ASSERT_LE(p >> 16 & 0xFF, a) << std::hex << p << " is not premultiplied";
        ASSERT_LE(p >> 8 & 0xFF, a);
        ASSERT_LE(p & 0xFF, a);
        opaque += a == 0xFF;
        clear += p == 0;
      }
      // Requiring both opaque and empty pixels rules out a blank image as well as a completely
      // filled square.
      EXPECT_GT(opaque, 10);
      EXPECT_GT(clear, 10);
    }
    EXPECT_NE(images[0], images[1]) << "share has an icon of its own";
  });
}

// An empty menu: the first command lands before the position it was meant
// for, so its image finds no item there; the image must not outlive the
// call (LeakSanitizer checks at exit).
TEST_F(ContextMenuTest, AnImageTheMenuCannotTakeIsReleased) {
  const std::string root = MakeFolder("Drive");
  Publish({W(root + "/")}, 0, 1);
  ASSERT_EQ(Select(root), S_OK);
  HMENU menu = win::CreatePopupMenu();
  ASSERT_EQ(menu_->QueryContextMenu(menu, 0, 100, 200, CMF_NORMAL), MakeSuccess(2));
  // Two separators and two commands: the items are complete although an image could not be
  // attached.
  EXPECT_EQ(win::GetMenuItemCount(menu), 4);
  win::DestroyMenu(menu);
}

TEST_F(ContextMenuTest, WithoutBufferedPaintingItemsHaveNoImage) {
  for (const char* missing : {"", "GetBufferedPaintBits", "BeginBufferedPaint", "EndBufferedPaint"}) {
    SCOPED_TRACE(missing);
    // A given name hides that single function; otherwise the whole theme library is missing.
    // Either way the handler must do without images.
    if (*missing)
      gdi::SetThemeFunctionMissingForTesting(missing);
    else
      gdi::SetThemeLibraryMissingForTesting(true);
    IContextMenu3* object = MenuObjectFor(0);
    // Restored before the menu is filled, so the missing images show that the functions are looked
    // up when the object is made.
    gdi::SetThemeFunctionMissingForTesting({});
    gdi::SetThemeLibraryMissingForTesting(false);
    WithRootMenu(object, [](const std::vector<win::MenuItem>& items, uint32_t style) {
      ASSERT_EQ(items.size(), 4u);
      EXPECT_EQ(items[1].bitmap, nullptr);
      EXPECT_EQ(items[2].data, uintptr_t(MenuCommandKind::Share));
      EXPECT_EQ(style, win::MNS_CHECKORBMP);
    });
    object->Release();
  }
}

TEST_F(ContextMenuTest, BeforeVersionSixTheOwnerMeasuresAndDrawsTheImages) {
  // 0x0501 is version 5.1, below the limit of 6.0 at which the handler supplies bitmaps itself.
  IContextMenu3* object = MenuObjectFor(0x0501);
  WithRootMenu(object, [](const std::vector<win::MenuItem>& items, uint32_t style) {
    ASSERT_EQ(items.size(), 4u);
    // This special value makes the menu ask its owner to measure and draw the image, which the
    // messages below imitate.
    EXPECT_EQ(items[1].bitmap, win::HBMMENU_CALLBACK);
    EXPECT_EQ(items[2].data, uintptr_t(MenuCommandKind::Share));
    EXPECT_EQ(style, 0u);
  });

  // The item arrives 40 wide and 9 high. The handler sets the width to 0 and raises the height to
  // the image's 15.
  win::MEASUREITEMSTRUCT measure{win::ODT_MENU, 0, 101, 40, 9, uintptr_t(MenuCommandKind::Share)};
  LRESULT result = 0;
  EXPECT_EQ(object->HandleMenuMsg2(win::WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure), &result), S_OK);
  EXPECT_EQ(measure.itemWidth, 0u);
  EXPECT_EQ(measure.itemHeight, 15u);
  EXPECT_EQ(result, 1);
  measure.itemHeight = 20;
  // The older entry point has no result parameter, but must do the same work.
  EXPECT_EQ(object->HandleMenuMsg(win::WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), S_OK);
  EXPECT_EQ(measure.itemHeight, 20u) << "a taller item stays";

  WhiteCanvas canvas;
  win::DRAWITEMSTRUCT draw{};
  draw.CtlType = win::ODT_MENU;
  draw.hDC = canvas.dc;
  draw.itemData = uintptr_t(MenuCommandKind::Share);
  result = 0;
  EXPECT_EQ(object->HandleMenuMsg2(win::WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw), &result), S_OK);
  EXPECT_EQ(result, 1);
  const std::vector<uint32_t> drawn = Pixels(canvas.bitmap, 24, 24);
  int changed = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      if (drawn[size_t(y) * 24 + x] != 0xFFFFFFFFu) {
        // The image covers 15 pixels from 2 to 16 in each direction; nothing outside that square
        // may change.
        EXPECT_TRUE(x >= 2 && x < 17 && y >= 2 && y < 17) << x << "," << y;
        ++changed;
      }
  EXPECT_GT(changed, 10) << "the share icon drawn at (2, 2)";

  WhiteCanvas untouched;
  draw.hDC = untouched.dc;
  draw.CtlType = 4;  // a button, not a menu
  result = 0;
  EXPECT_EQ(object->HandleMenuMsg2(win::WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw), &result), S_OK);
  // The message is accepted, but the result stays 0 and the canvas white, because the request was
  // not for a menu item.
  EXPECT_EQ(result, 0);
  for (uint32_t p : Pixels(untouched.bitmap, 24, 24)) ASSERT_EQ(p, 0xFFFFFFFFu);
  object->Release();
}

}  // namespace
}  // namespace shellext::testing
