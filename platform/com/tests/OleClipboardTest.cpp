#include "com/OleClipboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "win/Clipboard.h"

namespace com {
namespace {

class OleClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ole-clipboard-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    win::SetClipboardBusyForTesting(0);
    ASSERT_EQ(OleGetClipboard(&view_), S_OK);
  }
  void TearDown() override {
    if (view_ != nullptr) view_->Release();
    std::filesystem::remove_all(folder_);
  }
  static void Put(const std::vector<std::pair<uint16_t, std::string>>& blocks) {
    ASSERT_TRUE(win::OpenClipboard());
    ASSERT_TRUE(win::EmptyClipboard());
    for (const auto& [format, block] : blocks) ASSERT_TRUE(win::SetClipboardData(format, block));
    ASSERT_TRUE(win::CloseClipboard());
  }
  std::vector<uint16_t> Formats() {
    void* raw = nullptr;
    EXPECT_EQ(view_->EnumFormatEtc(DATADIR_GET, &raw), S_OK);
    std::vector<uint16_t> formats;
    if (raw == nullptr) return formats;
    auto* enumerator = static_cast<IEnumFORMATETC*>(raw);
    FORMATETC format{};
    ULONG fetched = 0;
    while (enumerator->Next(1, &format, &fetched) == S_OK && fetched == 1) formats.push_back(format.cfFormat);
    enumerator->Release();
    return formats;
  }
  // The block GetData hands out, or the failure as text.
  std::string Read(uint16_t id, DWORD tymed = TYMED_HGLOBAL) {
    FORMATETC format{id, nullptr, DVASPECT_CONTENT, -1, tymed};
    STGMEDIUM medium{};
    const HRESULT hr = view_->GetData(&format, &medium);
    if (Failed(hr)) return "failed " + std::to_string(uint32_t(hr));
    EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    std::string block(static_cast<const char*>(win::GlobalLock(medium.hGlobal)), win::GlobalSize(medium.hGlobal));
    win::GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return block;
  }
  std::string folder_;
  IDataObject* view_ = nullptr;
};

TEST_F(OleClipboardTest, TheViewOffersWhatTheClipboardHoldsNow) {
  const uint16_t priv = win::RegisterClipboardFormat("view private");
  Put({{priv, "abc"}, {win::CF_DIB, "dib"}});
  EXPECT_EQ(Formats(), (std::vector<uint16_t>{win::CF_BITMAP, win::CF_DIB, priv}));
  const std::string dvFormat = "failed " + std::to_string(uint32_t(DV_E_FORMATETC));
  struct Case {
    const char* name;
    uint16_t format;
    DWORD tymed;
    std::string read;
    HRESULT query;
  } cases[] = {
      {"a registered format", priv, TYMED_HGLOBAL, "abc", S_OK},
      {"the bitmap made from the DIB", win::CF_BITMAP, TYMED_HGLOBAL, "dib", S_OK},
      {"a format not there", win::CF_HDROP, TYMED_HGLOBAL, dvFormat, DV_E_FORMATETC},
      {"not asked as global memory", priv, 4, "failed " + std::to_string(uint32_t(DV_E_TYMED)), DV_E_TYMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.format, c.tymed), c.read);
    FORMATETC format{c.format, nullptr, DVASPECT_CONTENT, -1, c.tymed};
    EXPECT_EQ(view_->QueryGetData(&format), c.query);
  }
  // Later contents show through the same view.
  Put({{win::CF_HDROP, "files"}});
  EXPECT_EQ(Formats(), (std::vector<uint16_t>{win::CF_HDROP}));
  EXPECT_EQ(Read(win::CF_HDROP), "files");
}

TEST_F(OleClipboardTest, ReadsNestInTheCallersOpenAndFailWhileTheClipboardIsBusy) {
  Put({{win::CF_TEXT, "t"}});
  ASSERT_TRUE(win::OpenClipboard());
  EXPECT_EQ(Read(win::CF_TEXT), "t");
  // The caller's open outlives the view's read.
  EXPECT_EQ(win::GetClipboardData(win::CF_TEXT), std::optional<std::string>("t"));
  ASSERT_TRUE(win::CloseClipboard());
  EXPECT_FALSE(win::CloseClipboard());

  win::SetClipboardBusyForTesting(2);
  EXPECT_EQ(Read(win::CF_TEXT), "failed " + std::to_string(uint32_t(CLIPBRD_E_CANT_OPEN)));
  void* raw = nullptr;
  EXPECT_EQ(view_->EnumFormatEtc(DATADIR_GET, &raw), CLIPBRD_E_CANT_OPEN);
  EXPECT_EQ(raw, nullptr);
  win::SetClipboardBusyForTesting(0);
  EXPECT_EQ(view_->EnumFormatEtc(DATADIR_SET, &raw), E_NOTIMPL);
  EXPECT_EQ(OleGetClipboard(nullptr), E_POINTER);
}

}  // namespace
}  // namespace com
