// The remote-assistance window and its pages, scripted over the core
// runtime's bus on the headless window model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "ComClasses.h"
#include "ToolPanels.h"
#include "gdi/Icon.h"
#include "hearth/Services.h"
#include "win/HotKey.h"

namespace deskpane {
namespace {

using Window = CRemoteAssistConnectionWnd;

const std::map<std::u16string, std::u16string> kTexts = {
    {u"remoteassist.title", u"RA"},
    {u"remoteassist.beingrequestedText", u"xx asks to see your screen"},
    {u"remoteassist.connectingText", u"connecting to xx"},
    {u"remoteassist.confirmacceptviewText", u"xx accepted"},
    {u"remoteassist.endbyotherText", u"xx ended it, xx"},
    {u"remoteassist.rejectbyotherText", u"xx said no"},
    {u"remoteassist.othersidebusyText", u"xx is busy"},
};
const char16_t* const kKeys[] = {
    u"remoteassist.titleWaitingOther", u"remoteassist.titleWaitingThis", u"remoteassist.titleDisconnected",
    u"remoteassist.titleConnecting",   u"remoteassist.titleConnected",   u"remoteassist.titleControled",
    u"remoteassist.timeoutText",       u"remoteassist.selfVersionTooOldText", u"remoteassist.destVersionTooOldText",
    u"remoteassist.NetError",          u"remoteassist.destNotOnline",    u"remoteassist.finishanswerviewText",
    u"remoteassist.notifyOfflineTips", u"remoteassist.connectingInVievText", u"remoteassist.connectingInCtrlText",
    u"remoteassist.cancelCtrl",        u"remoteassist.requestBeCtrl"};

std::u16string Title(const std::u16string& key) { return u"RA-" + key; }

RemoteAssistCommand RecordOf(const hearth::BusPost& post) {
  RemoteAssistCommand record;
  EXPECT_TRUE(record.Read(post.parameter.get())) << std::string(post.name.begin(), post.name.end());
  return record;
}

// An object of the core runtime without the parameter interface.
class Plain final : public hearth::IHearthUnknown {
 public:
  int32_t QueryInterface(const win::GUID&, void** object) override {
    *object = nullptr;
    return com::E_NOINTERFACE;
  }
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }
};

class RemoteAssistTest : public ::testing::Test {
 public:
  void SetUp() override {
    hearth::ClearTextsForTesting();
    for (const auto& [key, text] : kTexts) hearth::SetTextForTesting(u"", key, text);
    for (const char16_t* key : kKeys) hearth::SetTextForTesting(u"", key, key);
    Pump();
    hearth::TakeBusPostsForTesting();
    hearth::TakeDroppedObjectsForTesting();
    win::TakeFlashesForTesting();
    atoms_ = win::CountGlobalAtomsForTesting();
  }
  void TearDown() override {
    Release();
    hearth::FailBusPostsForTesting(0);
    win::FailHotKeyRegistrationsForTesting(0);
    Pump();
    EXPECT_EQ(win::CountHotKeysForTesting(), 0u);
    EXPECT_EQ(win::CountGlobalAtomsForTesting(), atoms_);
  }

  // Runs the bus deliveries and the window messages until both are idle.
  static void Pump() {
    for (;;) {
      size_t ran = hearth::DispatchBusMessages();
      win::MSG msg{};
      while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::DispatchMessageA(&msg);
        ran++;
      }
      if (ran == 0) return;
    }
  }

  // Creates, initialises and starts a window as the client does.
  Window* Open(int32_t role, const std::u16string& name = u"ABC", bool withRole = true) {
    void* object = nullptr;
    EXPECT_EQ(com::ComCreateInstance<Window>(ChatFrameModule(), nullptr, IID_IRemoteAssistConnectionWnd, &object),
              com::S_OK);
    face_ = static_cast<IRemoteAssistConnectionWnd*>(object);
    window_ = static_cast<Window*>(face_);
    EXPECT_EQ(static_cast<lattice::IUIAdapter*>(window_)->Initialize(), com::S_OK);
    lattice::CComPtr<hearth::IXParam> start = NewXParam();
    if (withRole) start->SetInt(u"Role", role);
    for (auto [key, value] : {std::pair<const char16_t*, std::u16string>{u"DDispName", name},
                              {u"SDispName", u"Me"},
                              {u"DUID", u"peer-id"},
                              {u"SUID", u"my-id"}})
      start->SetString(key, value.data(), value.size());
    EXPECT_EQ(face_->Start(reinterpret_cast<com::IUnknown*>(static_cast<hearth::IHearthUnknown*>(start.Get()))),
              com::S_OK);
    Pump();
    hearth::TakeBusPostsForTesting();
    win::TakeFlashesForTesting();
    return window_;
  }
  void Release() {
    if (face_ != nullptr) face_->Release();
    face_ = nullptr;
    window_ = nullptr;
  }

  // A command record on one of the window's messages, as the client posts it.
  static void Send(const char16_t* message, uint8_t command, int failures = 0) {
    RemoteAssistCommand record;
    record.command = command;
    record.sessionid = u"s-1";
    UnknownPtr parameter = record.Write();
    PostBusMessage(message, u"Test::Send", parameter.Get(), 0, true);
    hearth::FailBusPostsForTesting(failures);
    Pump();
  }
  static void Notify(const char16_t* message) {
    PostBusMessage(message, u"Test::Notify", nullptr, 0, true);
    Pump();
  }

  // A button used as the framework does it: only an enabled one reports.
  static bool Press(CRemoteAssistPage* page, const char16_t* id) {
    lattice::CComPtr<IUIComponent> button = FindControl(page->GetComponent(), id);
    if (!IsControlEnabled(button.Get())) return false;
    ControlEventRecord record{0, 0, id};
    intptr_t result = 0;
    page->GetComponent()->Dispatch(273, reinterpret_cast<intptr_t>(&record), 0, &result);
    Pump();
    return true;
  }

  static bool Visible(CRemoteAssistPage* page, const char16_t* id = nullptr) {
    if (page == nullptr || page->GetComponent() == nullptr) return false;
    if (id == nullptr) return page->GetComponent()->IsVisible();
    lattice::CComPtr<IUIComponent> control = FindControl(page->GetComponent(), id);
    return control && control->IsVisible();
  }
  static std::u16string CaptionOf(CRemoteAssistPage* page, const char16_t* id) {
    lattice::CComPtr<IUIComponent> control = FindControl(page->GetComponent(), id);
    return control ? static_cast<lattice::CUIComponent*>(control.Get())->GetCaption() : u"(none)";
  }
  std::u16string Caption() const { return window_->GetComponent()->GetCaption(); }

  static std::vector<hearth::BusPost> Posts(const std::u16string& name) {
    std::vector<hearth::BusPost> out;
    for (hearth::BusPost& post : hearth::TakeBusPostsForTesting())
      if ((name.empty() || post.name == name) && post.sender.rfind(u"Test::", 0) != 0) out.push_back(std::move(post));
    return out;
  }

  IRemoteAssistConnectionWnd* face_ = nullptr;
  Window* window_ = nullptr;
  size_t atoms_ = 0;
};

TEST_F(RemoteAssistTest, StartShowsTheWaitingPageWithShortenedNames) {
  Open(0, u"ABCDEFG");
  EXPECT_EQ(window_->Session().DDispName, u"ABCDEF...");
  EXPECT_EQ(window_->Session().SDispName, u"Me");
  EXPECT_EQ(window_->Session().DUID, u"peer-id");
  CRemoteCtrlToConnectPage* page = window_->ToConnectPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetState(), CRemoteCtrlToConnectPage::State::kWaiting);
  EXPECT_TRUE(Visible(page));
  EXPECT_EQ(CaptionOf(page, u"ID_TOCONNECT_TEXT"), u"Waiting for ABCDEF... to accept the request...");
  for (const char16_t* id : {u"ID_TOCONNECT_TEXT", u"ID_END_RA", u"ID_TOCONNECT_WARNING", u"ID_IMAGE"})
    EXPECT_TRUE(Visible(page, id)) << std::u16string(id).size();
  for (const char16_t* id : {u"ID_ACCEPT_VIEW", u"ID_REJECT_VIEW", u"ID_CANCEL", u"ID_CONFIRM_ACCEPTVIEW"})
    EXPECT_FALSE(Visible(page, id));
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleWaitingOther"));
  EXPECT_EQ(window_->GetComponent()->GetWindowIcon(), LoadEditionIcon(EditionIcon()));
  ASSERT_NE(window_->Window(), nullptr);
  EXPECT_TRUE(win::IsWindowVisible(window_->Window()));
  EXPECT_EQ(window_->ConnectedPage(), nullptr);

  // Six characters stay as they came; an absent role is role 0.
  Release();
  Open(7, u"ABCDEF", false);
  EXPECT_EQ(window_->Session().DDispName, u"ABCDEF");
  EXPECT_EQ(window_->Session().Role, 0);
  EXPECT_EQ(window_->ToConnectPage()->GetState(), CRemoteCtrlToConnectPage::State::kWaiting);
}

TEST_F(RemoteAssistTest, StartRefusesAParameterWithoutValuesAndHandleToUINotifyNeedsACommand) {
  Open(0);
  Plain plain;
  EXPECT_EQ(face_->Start(reinterpret_cast<com::IUnknown*>(static_cast<hearth::IHearthUnknown*>(&plain))),
            com::E_POINTER);
  EXPECT_EQ(window_->Session().DUID, u"peer-id");
  EXPECT_EQ(face_->HandleToUINotify(nullptr, 0, 0), com::E_FAIL);
  com::CComBSTR empty(u"");
  EXPECT_EQ(face_->HandleToUINotify(empty.Get(), 0, 0), com::E_FAIL);
  com::CComBSTR other(u"something");
  EXPECT_EQ(face_->HandleToUINotify(other.Get(), 1, 2), com::S_OK);
}

TEST_F(RemoteAssistTest, CommandTwoLeadsEachRoleOnItsWay) {
  Open(0);
  Send(kToUiNotify, 2);
  ASSERT_NE(window_->ConnectedPage(), nullptr);
  EXPECT_TRUE(Visible(window_->ConnectedPage()));
  EXPECT_FALSE(Visible(window_->ToConnectPage()));
  EXPECT_EQ(window_->ConnectedPage()->GetState(), CRemoteCtrlConnectedPage::State::kAnswered);
  auto posts = Posts(kU2uNotify);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].sender, BusSender(u"CRemoteAssistConnectionWnd::OnRemoteAssistUINotify"));
  EXPECT_EQ(posts[0].slot, 8);
  EXPECT_TRUE(posts[0].flag);
  EXPECT_EQ(RecordOf(posts[0]).command, 83);
  EXPECT_EQ(RecordOf(posts[0]).sessionid, u"s-1");  // the received record, command changed

  Release();
  Open(1);
  CRemoteCtrlToConnectPage* page = window_->ToConnectPage();
  EXPECT_EQ(page->GetState(), CRemoteCtrlToConnectPage::State::kAsked);
  EXPECT_EQ(CaptionOf(page, u"ID_TOCONNECT_TEXT"), u"ABC asks to see your screen");
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleWaitingOther"));
  Send(kToUiNotify, 2);
  EXPECT_EQ(page->GetState(), CRemoteCtrlToConnectPage::State::kConnecting);
  EXPECT_EQ(CaptionOf(page, u"ID_TOCONNECT_TEXT"), u"connecting to ABC");
  EXPECT_TRUE(Visible(page));
  EXPECT_EQ(window_->ConnectedPage(), nullptr);
  EXPECT_TRUE(Posts(kU2uNotify).empty());

  // A second start turns the asking side's window into the asked side's:
  // page 1 keeps the role it was made with and asks for confirmation.
  Release();
  Open(0);
  page = window_->ToConnectPage();
  lattice::CComPtr<IUIComponent> warning = FindControl(page->GetComponent(), u"ID_TOCONNECT_WARNING");
  win::RECT before{};
  warning->GetRect(&before);
  lattice::CComPtr<hearth::IXParam> again = NewXParam();
  again->SetInt(u"Role", 1);
  EXPECT_EQ(face_->Start(reinterpret_cast<com::IUnknown*>(static_cast<hearth::IHearthUnknown*>(again.Get()))),
            com::S_OK);
  Send(kToUiNotify, 2);
  EXPECT_EQ(page->GetState(), CRemoteCtrlToConnectPage::State::kConfirm);
  EXPECT_EQ(page->Session().DDispName, u"ABC");
  EXPECT_EQ(CaptionOf(page, u"ID_TOCONNECT_TEXT"), u"ABC accepted");
  for (const char16_t* id : {u"ID_CONFIRM_ACCEPTVIEW", u"ID_CANCEL", u"ID_TOCONNECT_WARNING"})
    EXPECT_TRUE(Visible(page, id));
  win::RECT after{};
  warning->GetRect(&after);
  EXPECT_EQ(after.top, before.top + 19);
  EXPECT_EQ(GetStringProperty(FindControl(page->GetComponent(), u"ID_IMAGE").Get(), u"Image", u""),
            u"RemoteAssist\\accept.png");
}

TEST_F(RemoteAssistTest, AfterTheEndPagesStayAndTheTitleKeepsDisconnected) {
  for (uint8_t end : {3, 8, 9, 12, 13, 14, 15, 17}) {
    Open(0);
    // The bus refuses the status page's two posts, so the window stays.
    Send(kToUiNotify, end, 2);
    EXPECT_TRUE(window_->Disconnected());
    ASSERT_TRUE(win::IsWindow(window_->Window()));
    EXPECT_TRUE(window_->StatusPage()->Reported());
    for (uint8_t later : {5, 83, 81}) {
      Send(kToUiNotify, later);
      EXPECT_EQ(window_->ConnectedPage(), nullptr) << int(end);
      EXPECT_EQ(window_->ToConnectPage()->GetState(), CRemoteCtrlToConnectPage::State::kWaiting);
      EXPECT_EQ(Caption(), Title(u"remoteassist.titleDisconnected")) << int(end) << " " << int(later);
    }
    Release();
  }
}

TEST_F(RemoteAssistTest, TheWindowFaceTakesTheEditionIconAndTheStatusPagesCall) {
  // Both editions' icons are the library's own resources, of the window
  // icon's size; no other number is one.
  for (int32_t id : {224, 225}) {
    int width = 0, height = 0;
    ASSERT_TRUE(gdi::GetIconSize(static_cast<gdi::HICON>(LoadEditionIcon(id)), &width, &height)) << id;
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
  }
  EXPECT_NE(LoadEditionIcon(224), LoadEditionIcon(225));
  EXPECT_EQ(LoadEditionIcon(226), nullptr);

  const intptr_t icon = reinterpret_cast<intptr_t>(LoadEditionIcon(EditionIcon()));
  using Call = lattice::RecordedWindowCall;
  struct Case {
    const char* name;
    std::vector<uint8_t> commands;
    std::vector<Call> calls;
  } cases[] = {
      {"opened", {}, {{91, icon, 1}}},
      {"connecting pages only", {2, 5, 6}, {{91, icon, 1}}},
      {"ended", {3}, {{91, icon, 1}, {32, 0, 0}}},
      {"ended, then commands the ended window ignores", {17, 5, 83}, {{91, icon, 1}, {32, 0, 0}}},
      {"ended twice", {8, 9}, {{91, icon, 1}, {32, 0, 0}, {32, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(0);
    // The bus refuses the status page's two posts at the first end, so the
    // window stays.
    bool ended = false;
    for (uint8_t command : c.commands) {
      const bool ends = command == 3 || command == 8 || command == 9 || command == 17;
      Send(kToUiNotify, command, ends && !ended ? 2 : 0);
      ended = ended || ends;
    }
    EXPECT_EQ(window_->GetComponent()->WindowCalls(), c.calls);
    void* face = nullptr;
    EXPECT_EQ(window_->ToConnectPage()->GetComponent()->QueryInterface(lattice::kIidWindowComponent, &face),
              com::E_NOINTERFACE)
        << "a page is no window";
    EXPECT_EQ(face, nullptr);
    Release();
  }
}

TEST_F(RemoteAssistTest, EachNewCaptionIsPaintedAtOnce) {
  Open(0);
  std::vector<int32_t>& updates = window_->GetComponent()->Updates();
  EXPECT_EQ(updates, (std::vector<int32_t>{1})) << "the first title";
  Send(kToUiNotify, 2);
  CRemoteCtrlConnectedPage* page = window_->ConnectedPage();
  ASSERT_NE(page, nullptr);
  struct Step {
    const char* name;
    std::function<void()> run;
    std::u16string caption;
  } steps[] = {
      {"the window's title on agreement", [] { Notify(kAgreeCtrl); }, Title(u"remoteassist.titleControled")},
      {"the page's caption on giving control back by Shift+Esc",
       [] {
         EXPECT_TRUE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
         Pump();
       },
       u"RA-remoteassist.titleConnected"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    updates.clear();
    step.run();
    EXPECT_EQ(Caption(), step.caption);
    EXPECT_EQ(updates, (std::vector<int32_t>{1}));
  }
  EXPECT_EQ(page->GetState(), CRemoteCtrlConnectedPage::State::kMayRequest);
}

TEST_F(RemoteAssistTest, CommandsWithoutActionOnlyFlashAWindowNotInFront) {
  Open(0);
  for (uint8_t command : {4, 10, 11}) {
    Send(kToUiNotify, command);
    const auto flashes = win::TakeFlashesForTesting();
    ASSERT_EQ(flashes.size(), 1u) << int(command);
    EXPECT_EQ(flashes[0].hwnd, window_->Window());
    EXPECT_EQ(flashes[0].dwFlags, 7u);
    EXPECT_EQ(flashes[0].uCount, 2u);
    EXPECT_EQ(flashes[0].dwTimeout, 0u);
  }
  EXPECT_EQ(window_->ToConnectPage()->GetState(), CRemoteCtrlToConnectPage::State::kWaiting);
  EXPECT_EQ(window_->ConnectedPage(), nullptr);
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleWaitingOther"));
  EXPECT_TRUE(Posts(u"").empty());

  win::SetForegroundWindow(window_->Window());
  Send(kToUiNotify, 4);
  EXPECT_TRUE(win::TakeFlashesForTesting().empty());
  // A parameter that is no record is ignored: no flash either.
  win::SetForegroundWindow(nullptr);
  Notify(kToUiNotify);
  EXPECT_TRUE(win::TakeFlashesForTesting().empty());
}

TEST_F(RemoteAssistTest, TheStatusPageReportsOnceThroughTheMainWindowAndEndsTheSession) {
  Open(0);
  Send(kToUiNotify, 12);
  auto posts = Posts(u"");
  // The report, the page's end notice, then the window's close.
  ASSERT_GE(posts.size(), 3u);
  EXPECT_EQ(posts[0].name, kStatusInfo);
  EXPECT_EQ(posts[0].sender, BusSender(u"CRemoteCtrlStatusPage::ShowMsgBox"));
  lattice::CComPtr<hearth::IXParam> info = QueryXParam(posts[0].parameter.get());
  ASSERT_TRUE(info);
  std::u16string title, content;
  int32_t type = 0;
  EXPECT_GE(info->GetString(u"Title", &title), 0);
  EXPECT_GE(info->GetString(u"Content", &content), 0);
  EXPECT_GE(info->GetInt(u"Type", &type), 0);
  EXPECT_EQ(title, u"RA");
  EXPECT_EQ(content, u"remoteassist.timeoutText");
  EXPECT_EQ(type, 16);
  EXPECT_EQ(posts[1].name, kPagesNotify);
  EXPECT_EQ(posts[1].sender, BusSender(u"CRemoteCtrlStatusPage::PostUIEndNotify"));
  EXPECT_EQ(RecordOf(posts[1]).command, 84);
  EXPECT_EQ(posts[2].name, kNotifyEnd);
  EXPECT_EQ(RecordOf(posts[2]).userid, u"peer-id");
  EXPECT_FALSE(Visible(window_->StatusPage()));
  EXPECT_EQ(window_->Window(), nullptr);  // closed

  // A second update does nothing, whatever the command.
  CRemoteCtrlStatusPage* status = window_->StatusPage();
  RemoteAssistCommand again;
  again.command = 8;
  status->Update(again.Write().Get());
  EXPECT_TRUE(Posts(u"").empty());
}

TEST_F(RemoteAssistTest, StatusTextsByCommandAndRoleAndTheEndNoticeSurvivesARefusingBus) {
  struct Case {
    int32_t role;
    uint8_t command;
    const char16_t* content;  // null: no report
    int32_t type;
    int failures;
  };
  const Case cases[] = {{0, 3, u"ABC said no", 48, 0},
                        {1, 3, u"ABC ended it, ABC", 48, 0},
                        {0, 8, u"ABC ended it, ABC", 48, 0},
                        {0, 9, u"xx is busy", 48, 0},
                        {0, 17, u"remoteassist.destNotOnline", 16, 0},
                        {0, 4, nullptr, 0, 0},
                        {0, 15, nullptr, 0, 1}};
  for (const Case& c : cases) {
    Open(c.role);
    // Page 3 straight, as the window hands it the record.
    lattice::CComPtr<CRemoteCtrlStatusPage> page;
    ASSERT_TRUE(CRemoteCtrlStatusPage::CreateComponent(page));
    RemoteAssistSession session;
    session.Role = c.role;
    session.DDispName = u"ABC";
    page->SetSession(session);
    page->LoadUIComponent(window_->GetComponent());
    hearth::FailBusPostsForTesting(c.failures);
    RemoteAssistCommand record;
    record.command = c.command;
    page->Update(record.Write().Get());
    auto posts = hearth::TakeBusPostsForTesting();
    ASSERT_EQ(posts.size(), c.content != nullptr ? 2u : 1u) << int(c.command);
    if (c.content != nullptr) {
      lattice::CComPtr<hearth::IXParam> info = QueryXParam(posts[0].parameter.get());
      std::u16string content;
      int32_t type = 0;
      info->GetString(u"Content", &content);
      info->GetInt(u"Type", &type);
      EXPECT_EQ(content, c.content) << int(c.command);
      EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(posts.back().name, kPagesNotify);
    EXPECT_EQ(RecordOf(posts.back()).command, 84);
    EXPECT_EQ(page->Reported(), c.content != nullptr || c.failures != 0);
    page.Reset();
    Pump();
    hearth::TakeBusPostsForTesting();
    Release();
  }
}

TEST_F(RemoteAssistTest, TheCloseBoxEndsTheSessionAndFreesTheHotKey) {
  Open(0);
  const win::HWND window = window_->Window();
  EXPECT_EQ(win::CountHotKeysForTesting(), 1u);
  EXPECT_EQ(win::CountGlobalAtomsForTesting(), atoms_ + 1);
  win::SendMessageA(window, lattice::kWmSysCommand, lattice::kScClose, 0);
  Pump();
  EXPECT_FALSE(win::IsWindow(window));
  auto posts = Posts(u"");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].name, kNotifyEnd);
  EXPECT_EQ(posts[0].sender, BusSender(u"CRemoteAssistConnectionWnd::OnClose"));
  EXPECT_EQ(RecordOf(posts[0]).command, 84);
  EXPECT_EQ(RecordOf(posts[0]).userid, u"peer-id");
  EXPECT_EQ(posts[1].name, kControlWndClose);
  EXPECT_EQ(posts[1].sender, BusSender(u"CRemoteAssistConnectionWnd::OnDestroy"));
  EXPECT_EQ(posts[1].parameter, nullptr);
  EXPECT_EQ(win::CountHotKeysForTesting(), 0u);
  EXPECT_EQ(win::CountGlobalAtomsForTesting(), atoms_);
  const auto dropped = hearth::TakeDroppedObjectsForTesting();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_TRUE(win::IsEqualGUID(dropped[0].classId, CLSID_RemoteAssistConnectionWnd));
  EXPECT_EQ(dropped[0].name, u"");
  // No more bus messages reach it.
  Send(kToUiNotify, 2);
  EXPECT_TRUE(Posts(u"").empty());
}

TEST_F(RemoteAssistTest, ARefusingBusLeavesEveryOtherStepDone) {
  Open(0);
  // A page button whose post fails: logged, nothing else happens.
  hearth::FailBusPostsForTesting(1);
  EXPECT_TRUE(Press(window_->ToConnectPage(), u"ID_END_RA"));
  EXPECT_TRUE(win::IsWindow(window_->Window()));
  // Closing and destruction with both notices refused: the hot key and its
  // atom still go, and the runtime still drops the object.
  const win::HWND window = window_->Window();
  hearth::FailBusPostsForTesting(2);
  win::SendMessageA(window, lattice::kWmSysCommand, lattice::kScClose, 0);
  Pump();
  EXPECT_FALSE(win::IsWindow(window));
  EXPECT_TRUE(Posts(u"").empty());
  EXPECT_EQ(win::CountHotKeysForTesting(), 0u);
  EXPECT_EQ(win::CountGlobalAtomsForTesting(), atoms_);
  EXPECT_EQ(hearth::TakeDroppedObjectsForTesting().size(), 1u);
  // The bus works again: the window is no longer subscribed.
  hearth::FailBusPostsForTesting(0);
  Send(kToUiNotify, 2);
  EXPECT_TRUE(Posts(u"").empty());
}

TEST_F(RemoteAssistTest, ClosingWaysDecideWhichNoticesGo) {
  struct Case {
    const char* what;
    int32_t role;
    std::function<void(RemoteAssistTest*)> act;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"command 82", 0, [](RemoteAssistTest*) { Send(kPagesNotify, 82); }, {kControlWndClose}},
      {"reject button", 1,
       [](RemoteAssistTest* t) { Press(t->window_->ToConnectPage(), u"ID_REJECT_VIEW"); },
       {kPagesNotify, kControlWndClose}},
      {"end button", 0,
       [](RemoteAssistTest* t) { Press(t->window_->ToConnectPage(), u"ID_END_RA"); },
       {kPagesNotify, kNotifyEnd, kControlWndClose}},
      {"log-out", 0, [](RemoteAssistTest*) { Notify(kReqLogout); }, {kNotifyEnd, kControlWndClose}},
      {"exit", 1, [](RemoteAssistTest*) { Notify(kReqExit); }, {kNotifyEnd, kControlWndClose}},
      {"connected, asked side", 1, [](RemoteAssistTest*) { Notify(kConnectSuccess); }, {}},
  };
  for (const Case& c : cases) {
    Open(c.role);
    const win::HWND window = window_->Window();
    c.act(this);
    EXPECT_FALSE(win::IsWindow(window)) << c.what;
    std::vector<std::u16string> names;
    std::vector<hearth::BusPost> posts = Posts(u"");
    for (const hearth::BusPost& post : posts) names.push_back(post.name);
    EXPECT_EQ(names, c.expected) << c.what;
    for (const hearth::BusPost& post : posts)
      if (post.name == kNotifyEnd && std::string(c.what) == "log-out") {
        EXPECT_EQ(post.slot, 7);
        EXPECT_EQ(post.sender, BusSender(u"CRemoteAssistConnectionWnd::OnLogout"));
        EXPECT_EQ(RecordOf(post).userid, u"peer-id");
      }
    Release();
  }
  // Connected on the asking side: the title changes, the window stays.
  Open(0);
  Notify(kConnectSuccess);
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleConnected"));
  EXPECT_TRUE(win::IsWindow(window_->Window()));
  // Destruction of an open window reports it.
  Release();
  EXPECT_EQ(Posts(kControlWndClose).size(), 1u);
}

TEST_F(RemoteAssistTest, ControlIsRequestedOnceAndGivenBackByShiftEsc) {
  Open(0);
  Send(kToUiNotify, 2);
  CRemoteCtrlConnectedPage* page = window_->ConnectedPage();
  Notify(kConnectSuccess);
  EXPECT_EQ(page->GetState(), CRemoteCtrlConnectedPage::State::kViewing);
  EXPECT_EQ(CaptionOf(page, u"ID_UID_OTHERSIDE"), u"ABC");
  EXPECT_EQ(CaptionOf(page, u"ID_UID_THISSIDE"), u"Me");
  EXPECT_EQ(CaptionOf(page, u"ID_CONNECTING_TEXT"), u"与ABCremoteassist.connectingInVievText");
  hearth::TakeBusPostsForTesting();

  // Shift+Esc while control may be requested: nothing.
  EXPECT_TRUE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  Pump();
  EXPECT_TRUE(Posts(u"").empty());

  EXPECT_TRUE(Press(page, u"ID_REQUEST_CTRL"));
  EXPECT_FALSE(Press(page, u"ID_REQUEST_CTRL"));  // disabled by the first press
  auto posts = Posts(kPagesNotify);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(RecordOf(posts[0]).command, 85);
  EXPECT_EQ(posts[0].sender, BusSender(u"CRemoteCtrlConnectedPage::OnBtnRequestCtrl"));

  Notify(kAgreeCtrl);
  EXPECT_EQ(page->GetState(), CRemoteCtrlConnectedPage::State::kInControl);
  EXPECT_EQ(CaptionOf(page, u"ID_REQUEST_CTRL"), u"remoteassist.cancelCtrl");
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleControled"));
  EXPECT_TRUE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  Pump();
  posts = Posts(kPagesNotify);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(RecordOf(posts[0]).command, 86);
  EXPECT_EQ(posts[0].sender, BusSender(u"CRemoteCtrlConnectedPage::CancelCtrlByHotKey"));
  EXPECT_EQ(Caption(), u"RA-remoteassist.titleConnected");
  EXPECT_EQ(page->GetState(), CRemoteCtrlConnectedPage::State::kMayRequest);
  EXPECT_TRUE(page->CanRequest());
  EXPECT_TRUE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  Pump();
  EXPECT_TRUE(Posts(kPagesNotify).empty());

  // Given back with the button, and refused by the other side.
  Notify(kAgreeCtrl);
  EXPECT_TRUE(Press(page, u"ID_REQUEST_CTRL"));
  posts = Posts(kPagesNotify);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(RecordOf(posts[0]).command, 86);
  Notify(kRejectCtrl);
  EXPECT_EQ(page->GetState(), CRemoteCtrlConnectedPage::State::kMayRequest);
  EXPECT_EQ(Caption(), Title(u"remoteassist.titleConnected"));
  EXPECT_TRUE(Press(page, u"ID_DISCONNECT"));
  EXPECT_FALSE(win::IsWindow(window_->Window()));
}

TEST_F(RemoteAssistTest, WithoutItsHotKeyTheWindowWorksAndEscNeverReachesIt) {
  win::FailHotKeyRegistrationsForTesting(1);
  Open(0);
  EXPECT_EQ(win::CountHotKeysForTesting(), 0u);
  EXPECT_FALSE(win::PressHotKeyForTesting(win::MOD_SHIFT, 0x1B));
  const win::HWND window = window_->Window();
  win::KeyForTesting(window, 0x1B, true, 1);
  Pump();
  EXPECT_TRUE(win::IsWindow(window));
  EXPECT_TRUE(Posts(u"").empty());
  Send(kToUiNotify, 2);
  EXPECT_TRUE(Visible(window_->ConnectedPage()));
  EXPECT_EQ(Posts(kU2uNotify).size(), 1u);
}

TEST_F(RemoteAssistTest, APeerOfflineIsToldOnPageOneWhenTheComponentIsReady) {
  Open(0);
  com::CComBSTR offline(u"notify_offline");
  EXPECT_EQ(face_->HandleToUINotify(offline.Get(), 0, 0), com::S_OK);
  // The framework's event for the finished component, after the start.
  intptr_t result = 0;
  window_->GetComponent()->Dispatch(2026, reinterpret_cast<intptr_t>(static_cast<IUIComponent*>(window_->GetComponent())),
                                    0, &result);
  CRemoteCtrlToConnectPage* page = window_->ToConnectPage();
  EXPECT_EQ(page->GetState(), CRemoteCtrlToConnectPage::State::kOffline);
  EXPECT_TRUE(Visible(page, u"ID_TOCONNECT_TIPS"));
  EXPECT_TRUE(Visible(page, u"ID_END_RA"));
  EXPECT_EQ(CaptionOf(page, u"ID_TOCONNECT_TIPS"), u"remoteassist.notifyOfflineTips");
  EXPECT_FALSE(Visible(page, u"ID_TOCONNECT_WARNING"));
  EXPECT_EQ(win::CountHotKeysForTesting(), 1u);  // registered once
}

TEST(RemoteAssistIcon, BetaAloneGivesTheBetaIcon) {
  struct Case {
    const char* env;
    int32_t icon;
  };
  for (const Case& c : {Case{"beta", 224}, Case{"rc", 225}, Case{nullptr, 225}, Case{"Beta", 225},
                        Case{"betas", 225}, Case{"", 225}})
    EXPECT_EQ(EditionIconFor(c.env), c.icon) << (c.env ? c.env : "(unset)");
}

// The variable is read once per process: each case runs this test again in
// a child process with the value set.
TEST(RemoteAssistIcon, TheProcessReadsTheVariableOnce) {
  if (const char* expected = std::getenv("DESKPANE_ICON_EXPECTED")) {
    EXPECT_EQ(EditionIcon(), std::atoi(expected));
    setenv("env", std::atoi(expected) == 224 ? "rc" : "beta", 1);
    EXPECT_EQ(EditionIcon(), std::atoi(expected));
    return;
  }
  struct Case {
    const char* assignment;
    int icon;
  };
  for (const Case& c : {Case{"env=beta", 224}, Case{"env=rc", 225}, Case{"-u env", 225}}) {
    const std::string command = std::string("env ") + c.assignment + " DESKPANE_ICON_EXPECTED=" +
                                std::to_string(c.icon) +
                                " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=RemoteAssistIcon.TheProcessReadsTheVariableOnce >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.assignment;
  }
}

}  // namespace
}  // namespace deskpane
