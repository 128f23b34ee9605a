// The shareable windows and screens on the virtual desktop: the filter of
// the windows-and-desktops request, the white list, the detailed list in
// chunks, and the displays.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicScreens.h"
#include "SarvoClientWindowListWin32.h"
#include "SarvoClientInternal.h"
#include "SarvoClientMachineInformation.h"
#include "ZelTransportTestSupport.h"
#include "win/Desktop.h"
#include "win/Display.h"
#include "win/Window.h"

namespace {

constexpr const char *kListClass = "Share list test window";

class LogicShareWindows : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        static const bool registered = [] {
            win::WNDCLASSA c{};
            c.lpfnWndProc = win::DefWindowProcA;
            c.lpszClassName = kListClass;
            bool ok = win::RegisterClassA(&c) != 0;
            c.lpszClassName = "Progman";
            return ok && win::RegisterClassA(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        win::ResetMonitorsForTesting();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        record_.assign(SARVO_CLIENT_WINDOWS_AND_DESKTOPS_SIZE, 0);
    }
    void TearDown() override
    {
        for (win::HWND w : windows_) win::DestroyWindow(w);
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        SarvoClientMachineInformationSetVersionForTest(6, 2, ZEL_TRUE, 10, 0);
        win::ResetMonitorsForTesting();
        log_.reset();
    }
    win::HWND Window(const char *title, int width = 100, int height = 80, uint32_t style = win::WS_VISIBLE,
                     uint32_t exStyle = 0, const char *className = kListClass, win::HWND parent = nullptr)
    {
        win::HWND w = win::CreateWindowExA(exStyle, className, title, win::WS_POPUP | style, 10, 20, width, height,
                                           parent, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return w;
    }
    ZelUint32 Request()
    {
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record_.data(),
                                      static_cast<ZelUint32>(record_.size()));
    }
    ZelUint32 RecordWord(size_t offset) const
    {
        ZelUint32 value = 0;
        memcpy(&value, record_.data() + offset, 4);
        return value;
    }
    std::string RecordText(size_t offset, size_t size) const
    {
        const char *begin = reinterpret_cast<const char *>(record_.data() + offset);
        return std::string(begin, strnlen(begin, size));
    }
    // The listed titles of this test's windows (the engine may have its own).
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> titles;
        for (ZelUint32 i = 0; i < RecordWord(APP_WD_WINDOW_COUNT) && i < APP_SHARE_MAX_WINDOWS; ++i) {
            const std::string title = RecordText(APP_WD_TITLES + APP_SHARE_TEXT_SIZE * i, APP_SHARE_TEXT_SIZE);
            for (win::HWND w : windows_) {
                char text[300];
                win::GetWindowTextA(w, text, sizeof(text));
                if (title == text &&
                    RecordWord(APP_WD_HANDLES + 4 * i) == static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(w))) {
                    titles.push_back(title);
                    break;
                }
            }
        }
        return titles;
    }
    bool Logged(const std::string &line) { return log_->Count(line) > 0; }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::vector<win::HWND> windows_;
    std::vector<unsigned char> record_;
};

TEST_F(LogicShareWindows, TheFilterKeepsSizedVisibleTopLevelWindows)
{
    SarvoClientMachineInformationSetVersionForTest(6, 1, ZEL_FALSE, 0, 0);
    Window("narrow", 9, 80);
    Window("wide enough", 10, 10);
    Window("short", 80, 9);
    Window("desktop", 800, 600, win::WS_VISIBLE, 0, "Progman");
    Window("hidden", 100, 80, 0);
    Window("palette", 100, 80, win::WS_VISIBLE, 0x188);
    Window("topmost tool", 100, 80, win::WS_VISIBLE, 0xA8);
    Window("");
    ASSERT_EQ(Request(), 0u);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"wide enough"}));
    EXPECT_TRUE(Logged("Get sharable window list.Skipped window hidden as window is not visible"));
    EXPECT_TRUE(Logged("Get sharable window list.Skipped window palette as window's ext style is a palette window"));
    EXPECT_TRUE(Logged("Get sharable window list.Skipped window topmost tool as window's ext style is a topmost "
                       "transparent tool window"));
    // The record's other fields are the host's.
    EXPECT_EQ(RecordWord(APP_WD_SHARE_DISABLED), 0u);
}

TEST_F(LogicShareWindows, WhiteListedTitlesAreOfferedUnlessTheClassIsTheDesktops)
{
    SarvoClientMachineInformationSetVersionForTest(6, 1, ZEL_FALSE, 0, 0);
    std::vector<unsigned char> list(SARVO_CLIENT_WHITE_LIST_SIZE, 0);
    const ZelUint32 two = 2;
    memcpy(list.data(), &two, 4);
    strcpy(reinterpret_cast<char *>(list.data() + 4), "Presenter");
    strcpy(reinterpret_cast<char *>(list.data() + 4 + 257), "Desktop");
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.data(),
                                     static_cast<ZelUint32>(list.size())), 0u);
    Window("Slides - Presenter view", 100, 80, 0);
    Window("Desktop", 800, 600, win::WS_VISIBLE, 0, "Progman");
    Window("plain hidden", 100, 80, 0);
    ASSERT_EQ(Request(), 0u);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"Slides - Presenter view"}));
    EXPECT_TRUE(Logged("Get sharable window list.Including the white listed window Slides - Presenter view instead "
                       "of skipping it. Visible = 0 and styles = 80000000 and 0"));
    EXPECT_TRUE(Logged("Get sharable window list.Skipped window plain hidden as window is not visible"));

    // The list reads back; a wrong size is refused.
    std::vector<unsigned char> back(SARVO_CLIENT_WHITE_LIST_SIZE, 0xEE);
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, back.data(),
                                     static_cast<ZelUint32>(back.size())), 0u);
    EXPECT_EQ(back[0], 2);
    EXPECT_STREQ(reinterpret_cast<char *>(back.data() + 4), "Presenter");
    EXPECT_EQ(back[4 + 2 * 257], 0);
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, back.data(), 100), 2u);
    // More than 64 entries: the first 64, the record corrected; empty ones
    // are left out.
    const ZelUint32 many = 70;
    memcpy(list.data(), &many, 4);
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.data(),
                                     static_cast<ZelUint32>(list.size())), 0u);
    EXPECT_EQ(list[0], 64);
    EXPECT_EQ(AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig), 2u);
    EXPECT_TRUE(Logged("Failed to add entry (2) to sharable window white list as it is empty"));
}

TEST_F(LogicShareWindows, OnlyTheFirst128WindowsAreListed)
{
    SarvoClientMachineInformationSetVersionForTest(6, 1, ZEL_FALSE, 0, 0);
    for (int i = 0; i < 129; ++i) Window(("window " + std::to_string(i)).c_str());
    ASSERT_EQ(Request(), 0u);
    EXPECT_EQ(RecordWord(APP_WD_WINDOW_COUNT), 128u);
    // The top of the Z order first: the last created leads, the first is out.
    const std::vector<std::string> listed = Listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "window 128");
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).count("window 0"), 0u);
    EXPECT_GE(log_->Count("List of applications to be shared exceeds the limit = 128"), 1u);
}

TEST_F(LogicShareWindows, WithAppShareDisabledOnlyTheScreensComeBack)
{
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 1280, 720}, true),
                                win::MakeMonitorForTesting(2, win::RECT{1280, 0, 2560, 720}, false)},
                               0);
    ASSERT_TRUE(zeltransporttest::Eventually([] {
        LocalScreen screens[APP_LOGIC_MAX_SCREENS];
        UpdateLocalScreenList(&appLogic);
        return AppLogicCopyLocalScreens(&appLogic, screens, APP_LOGIC_MAX_SCREENS) == 2;
    }));
    Window("a window");
    ASSERT_TRUE(AppConfigurationSetLocalAppShare(&appConfig, 0));
    SarvoClientMachineInformationSetVersionForTest(6, 2, ZEL_TRUE, 10, 0);
    memset(record_.data(), 0x11, 4);  // a count the host left there
    ASSERT_EQ(Request(), 0u);
    EXPECT_EQ(RecordWord(APP_WD_WINDOW_COUNT), 0u);
    EXPECT_EQ(record_[APP_WD_SHARE_DISABLED], 1);
    EXPECT_TRUE(Logged("Application share is disabled on this system intentionally"));
    ASSERT_EQ(RecordWord(APP_WD_SCREEN_COUNT), 2u);
    ZelInt32 rect[4];
    memcpy(rect, record_.data() + APP_WD_SCREEN_RECTS + 16, sizeof(rect));
    EXPECT_EQ(rect[0], 1280);
    EXPECT_EQ(rect[2], 1280);
    EXPECT_EQ(rect[3], 720);
    EXPECT_EQ(record_[APP_WD_SCREEN_EXTRAS + 8], 1);
    EXPECT_FALSE(RecordText(APP_WD_SCREEN_IDS, 128).empty());

    // The host switches sharing on for this run: the windows come back.
    const ZelUint8 on = 1;
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_ENABLE_APP_SHARE, const_cast<ZelUint8 *>(&on), 1), 0u);
    ASSERT_EQ(Request(), 0u);
    EXPECT_EQ(record_[APP_WD_SHARE_DISABLED], 0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a window"}));
    EXPECT_TRUE(Logged("Application share is enabled by overriding"));
}

TEST_F(LogicShareWindows, TheDetailedListComesInChunksOf128)
{
    win::HWND parent = Window("owner");
    win::HWND child = Window("owned", 50, 40, win::WS_VISIBLE, win::WS_EX_TOPMOST, kListClass, parent);
    for (int i = 0; i < 127; ++i) Window(("more " + std::to_string(i)).c_str());
    // The engine's own threads make their windows (the screen manager's,
    // the device detectors') some time after its start, on a loaded machine
    // after these: the list is judged once no window came or went while the
    // engine made it.
    const ZelUint32 context = 0xC0FFEE;
    std::vector<win::HWND> all;
    std::vector<OutEvent> sent;
    ZelUint32 chunks = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        all = win::ListTopLevelWindowsInZOrder();
        ASSERT_GE(all.size(), 129u);
        const size_t before = out_.Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_LIST_CHUNK);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, &context, sizeof(context)));
        chunks = static_cast<ZelUint32>((all.size() + 127) / 128);
        out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_LIST_CHUNK, before + chunks);
        sent = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LIST_CHUNK, before);
        if (win::ListTopLevelWindowsInZOrder() == all && sent.size() == chunks &&
            Word(sent[0].block, APP_CHUNK_TOTAL) == all.size())
            break;
    }
    ASSERT_EQ(sent.size(), chunks);
    ZelUint32 seen = 0;
    bool foundChild = false, foundParent = false;
    for (ZelUint32 c = 0; c < chunks; ++c) {
        const std::vector<unsigned char> &b = sent[c].block;
        ASSERT_EQ(b.size(), SARVO_CLIENT_WINDOWS_EXT_CHUNK_SIZE);
        EXPECT_EQ(Word(b, APP_CHUNK_CONTEXT), context);
        EXPECT_EQ(Word(b, APP_CHUNK_COUNT), chunks);
        EXPECT_EQ(Word(b, APP_CHUNK_INDEX), c);
        EXPECT_EQ(Word(b, APP_CHUNK_TOTAL), all.size());
        const ZelUint32 n = Word(b, APP_CHUNK_WINDOWS);
        EXPECT_EQ(n, c + 1 < chunks ? 128u : all.size() - 128 * c);
        for (ZelUint32 j = 0; j < n; ++j) {
            const win::HWND w = all[seen + j];
            EXPECT_EQ(Word(b, APP_CHUNK_HANDLES + 4 * j), static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(w)));
            const std::string title(reinterpret_cast<const char *>(b.data() + APP_CHUNK_TITLES + 257 * j));
            const std::string parentTitle(reinterpret_cast<const char *>(b.data() + APP_CHUNK_PARENT_TITLES + 257 * j));
            if (w == child) {
                foundChild = true;
                EXPECT_EQ(title, "owned");
                EXPECT_EQ(parentTitle, "owner");
                EXPECT_EQ(Word(b, APP_CHUNK_PARENTS + 4 * j),
                          static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(parent)));
                EXPECT_EQ(Word(b, APP_CHUNK_EX_STYLES + 4 * j) & win::WS_EX_TOPMOST, win::WS_EX_TOPMOST);
                EXPECT_EQ(Word(b, APP_CHUNK_RECTS + 16 * j + 8), 50u);
                EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + APP_CHUNK_CLASSES + 257 * j), kListClass);
            }
            if (w == parent) {
                foundParent = true;
                EXPECT_EQ(parentTitle, "");
                EXPECT_EQ(Word(b, APP_CHUNK_PARENTS + 4 * j), 0u);
            }
        }
        // Entries past the chunk's windows stay zero.
        if (n < 128) { EXPECT_EQ(Word(b, APP_CHUNK_HANDLES + 4 * n), 0u); }
        seen += n;
    }
    EXPECT_TRUE(foundChild);
    EXPECT_TRUE(foundParent);
}

TEST_F(LogicShareWindows, TheDisplayListNamesAcceptedDisplaysInOrder)
{
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 1920, 1080}, true),
                                win::MakeMonitorForTesting(2, win::RECT{1920, 0, 3200, 720}, false)},
                               0);
    memset(record_.data() + APP_WD_SCREEN_COUNT, 0x22, 4);
    ASSERT_TRUE(GetDisplayList(record_.data()));
    ASSERT_EQ(RecordWord(APP_WD_SCREEN_COUNT), 2u);
    EXPECT_EQ(RecordText(APP_WD_SCREEN_NAMES, 257), "Display 1 (1920x1080)");
    EXPECT_EQ(RecordText(APP_WD_SCREEN_NAMES + 257, 257), "Display 2 (1280x720)");
    EXPECT_EQ(RecordText(APP_WD_SCREEN_IDS + 128, 128), "2");
    // A second call counts from 0 again.
    ASSERT_TRUE(GetDisplayList(record_.data()));
    EXPECT_EQ(RecordWord(APP_WD_SCREEN_COUNT), 2u);
}

}  // namespace
