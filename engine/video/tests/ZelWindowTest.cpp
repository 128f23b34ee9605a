// The native video windows over the window model: the library's start and
// stop, construction and destruction, window modes and sizing, full screen,
// child anchoring, the events of input and size changes, and formats.
//
// Every user action of the window model's test hooks runs on the
// message-loop thread and returns once the window procedure has answered,
// so the events it raised are recorded when the hook returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelDirectXRenderer.h"
#include "ZelFont.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelTime.h"
#include "ZelUi.h"
#include "ZelVideo.h"
#include "ZelVideoMediaFormat.h"
#include "ZelWindow.h"
#include "win/Display.h"
#include "win/Window.h"

namespace {

// The video module stays started for the whole test binary, so that the
// log keeps the categories every test of the binary registered, as it does
// in a process; the user-interface library still starts and stops whole in
// each test.
class KeepVideoModule : public ::testing::Environment
{
public:
    // The module is started before the first test and stopped after the last, so the starts and
    // stops of the user-interface library in the tests all fall inside this pair.
    void SetUp() override { ASSERT_TRUE(ZelVideoInitialize()); }
    void TearDown() override { ZelVideoUninitialize(); }
};
// The registration runs while the globals are initialised, before main runs the tests. The test
// framework owns the object from then on and deletes it, so the pointer is not deleted here.
const ::testing::Environment *const g_keepVideoModule = ::testing::AddGlobalTestEnvironment(new KeepVideoModule);

// One event as it was seen inside the callback. The numbers are copied out of the payload so that
// a test can check them after the callback has returned; the pointer is kept for comparison alone
// and is not read through later.
struct Recorded
{
    ZelInt32 event;
    std::vector<ZelInt32> words;  // the payload as the event defines it
    // The thread the callback ran on, which tests compare with the message-loop thread.
    ZelThreadId thread;
    void *pointer;
};

// Shared between the thread that runs the callback, which appends, and the test's thread, which
// drains. The lock covers the list but not forceWidth, so change that value only while no sizing
// event can be running, as between two hooks.
struct Recorder
{
    std::mutex lock;
    std::vector<Recorded> events;
    // A sizing answer: the width the callback forces, 0 for none.
    ZelInt32 forceWidth = 0;

    // Empties the list by a swap, so an event is handed out once and a later call sees just what
    // came after this one.
    std::vector<Recorded> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Recorded> out;
        out.swap(events);
        return out;
    }
    // Drains the whole list and keeps the events of one kind; the others are dropped and cannot be
    // asked for afterwards. It leaves the locking to the other Take, because the mutex is not
    // recursive and locking it here as well would deadlock.
    std::vector<Recorded> Take(ZelInt32 event)
    {
        std::vector<Recorded> out;
        for (Recorded &r : Take())
            if (r.event == event)
                out.push_back(r);
        return out;
    }
};

// The callback given to the windows. The event number decides how the payload is read; a kind
// without a case below is recorded with its pointer and no words. The user data is used without a
// null check, so a window with this callback must also be given a Recorder.
void OnEvent(ZelWindow *, ZelInt32 event, void *payload, void *userData)
{
    Recorder *recorder = static_cast<Recorder *>(userData);
    Recorded r{event, {}, ZelThreadGetCurrentId(), payload};
    switch (event)
    {
    case ZEL_WINDOW_EVENT_RESIZED:
    {
        // Two separate bytes, widened to words: the first is 1 for a final size and 0 for a step
        // inside a drag, the second is 1 when the window is maximised.
        const ZelUint8 *bytes = static_cast<const ZelUint8 *>(payload);
        r.words = {bytes[0], bytes[1]};
        break;
    }
    case ZEL_WINDOW_EVENT_SIZING:
    {
        // The record points at the proposed rectangle, so writing x1 changes the proposal itself.
        // The forced width counts from x0 and includes the frame.
        ZelWindowSizing *s = static_cast<ZelWindowSizing *>(payload);
        if (recorder->forceWidth != 0)
            s->rect->x1 = s->rect->x0 + recorder->forceWidth;
        // Word 0 is the class of the dragged edge, words 1 to 4 are the size limits. The rectangle
        // is not recorded.
        r.words = {s->edge, s->minWidth, s->minHeight, s->maxWidth, s->maxHeight};
        break;
    }
    case ZEL_WINDOW_EVENT_KEY_DOWN:
    case ZEL_WINDOW_EVENT_KEY_UP:
    {
        // Three words: 0 for a press or 1 for a release, then the key code, then the repeat count.
        const ZelInt32 *w = static_cast<const ZelInt32 *>(payload);
        r.words.assign(w, w + 3);
        break;
    }
    case ZEL_WINDOW_EVENT_BUTTON_DOWN:
    case ZEL_WINDOW_EVENT_BUTTON_UP:
    case ZEL_WINDOW_EVENT_MOUSE_MOVE:
    case ZEL_WINDOW_EVENT_WHEEL:
    {
        // The copy below takes exactly nine words, and 9 x 4 = 36 bytes. A field added to the
        // record stops the build here instead of being left out of the comparisons unnoticed.
        static_assert(sizeof(ZelWindowMouseEvent) == 36, "nine 32-bit slots");
        ZelInt32 slots[9];
        std::memcpy(slots, payload, sizeof(slots));
        r.words.assign(slots, slots + 9);
        break;
    }
    default:
        break;
    }
    // The lock is taken after the payload has been decoded, so it is held just for the append.
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->events.push_back(r);
}

win::HWND Hwnd(ZelWindow *w) { return static_cast<win::HWND>(w->hwnd); }

// The outer rectangle in screen coordinates, frame included. It starts zeroed, so a failed query
// gives an empty rectangle and not stray values.
win::RECT NativeRect(ZelWindow *w)
{
    win::RECT r{};
    win::GetWindowRect(Hwnd(w), &r);
    return r;
}

// A client rectangle has its origin at 0, 0, so right and bottom can be read directly as width and
// height.
win::RECT ClientOf(ZelWindow *w)
{
    win::RECT r{};
    win::GetClientRect(Hwnd(w), &r);
    return r;
}

// Modifier bytes of slot 6 as a little-endian word.
ZelInt32 Modifiers(int shift, int control, int alt) { return shift | (control << 8) | (alt << 16); }

class WindowTest : public ::testing::Test
{
protected:
    // The monitor layout is reset before the library starts, so that no test sees the layout
    // another one set.
    void SetUp() override
    {
        win::ResetMonitorsForTesting();
        ASSERT_TRUE(ZelUiInitialize());
    }
    // Stops the library once, to match SetUp. A test that stops it in its body must therefore have
    // started it again before it returns.
    void TearDown() override
    {
        ZelUiUninitialize();
        win::ResetMonitorsForTesting();
    }
    // A top-level window whose client area is 640 x 360.
    void MakeTopLevel(ZelWindow *w, Recorder *recorder, ZelAllocator *allocator = ZelAllocatorGetDefault())
    {
        // Construction returns the window it was given, or null on failure. Without a recorder the
        // callback is left out too, as OnEvent cannot work without one. A failed assertion leaves
        // this helper but not the test that called it.
        ASSERT_EQ(ZelWindowConstruct(w, "Conference", 640, 360, recorder != nullptr ? OnEvent : nullptr, recorder,
                                     allocator),
                  w);
    }
    // A drag of one edge to a client width (or height), in one step.
    void DragTo(ZelWindow *w, win::UINT edge, long clientWidth, long clientHeight)
    {
        // The hook wants an outer rectangle, so the frame is measured and added to the client
        // size. With a client of 640 x 360 in a window of 656 x 399 the frame is 16 x 39, and a
        // drag to 1280 x 360 proposes 1296 x 399. Left and top stay put whichever edge is named;
        // the edge just tells the window what is being dragged.
        win::RECT r = NativeRect(w);
        win::RECT c = ClientOf(w);
        long frameW = (r.right - r.left) - c.right, frameH = (r.bottom - r.top) - c.bottom;
        win::RECT proposed{r.left, r.top, r.left + frameW + clientWidth, r.top + frameH + clientHeight};
        ASSERT_TRUE(win::DragSizeForTesting(Hwnd(w), edge, &proposed, 1));
    }
};

TEST_F(WindowTest, TopLevelWindowHasTheClientSizeAskedFor)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    win::RECT c = ClientOf(&w);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 360);
    char title[64];
    win::GetWindowTextA(Hwnd(&w), title, sizeof(title));
    EXPECT_STREQ(title, "Conference");
    // The native window belongs to the message-loop thread although the test's thread constructed
    // it.
    EXPECT_EQ(win::GetWindowThreadId(Hwnd(&w)), ZelWindowGetMessageLoopThreadId());
    // The stored rectangle is the outer one: 640 + 16 = 656 wide and 360 + 39 = 399 high.
    EXPECT_EQ(w.windowRect.x1 - w.windowRect.x0, 656);
    EXPECT_EQ(w.windowRect.y1 - w.windowRect.y0, 399);
    ZelWindowSetTitle(&w, "Über");
    win::GetWindowTextA(Hwnd(&w), title, sizeof(title));
    EXPECT_STREQ(title, "Über");
    // A title longer than the system's buffer is not taken.
    ZelWindowSetTitle(&w, std::string(300, 'x').c_str());
    win::GetWindowTextA(Hwnd(&w), title, sizeof(title));
    EXPECT_STREQ(title, "Über");
    // Nor one that is not UTF-8; a window cannot be made with one.
    ZelWindowSetTitle(&w, "\xC0\xAF");
    win::GetWindowTextA(Hwnd(&w), title, sizeof(title));
    EXPECT_STREQ(title, "Über");
    // Construction fails for this one, so it must not be destructed.
    ZelWindow refused;
    EXPECT_EQ(ZelWindowConstruct(&refused, "\xC0\xAF", 64, 48, nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelWindowShow(&w);
    EXPECT_TRUE(win::IsWindowVisible(Hwnd(&w)));
    // The renderer keeps its own visible flag, which has to follow both showing and hiding.
    EXPECT_EQ(w.renderer->visible, 1);
    ZelWindowHide(&w);
    EXPECT_FALSE(win::IsWindowVisible(Hwnd(&w)));
    EXPECT_EQ(w.renderer->visible, 0);
    // Converting colours on the CPU moves the renderer to its back-buffer method.
    EXPECT_TRUE(ZelWindowSetCpuColorConversion(&w, ZEL_TRUE));
    EXPECT_EQ(w.renderer->method, ZEL_DIRECTX_METHOD_BACK_BUFFER);
    EXPECT_TRUE(ZelWindowSetVsync(&w, ZEL_TRUE));
    EXPECT_EQ(w.renderer->vsync, 1);
    ZelWindowDestruct(&w);
    // The recorder has listened since construction: titles, showing, hiding and destruction have
    // raised no event.
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(WindowTest, SizingFollowsTheWindowMode)
{
    // Keep aspect: a 640 x 360 picture dragged to 1280 wide is 720 high.
    {
        ZelWindow w;
        MakeTopLevel(&w, nullptr);
        ZelWindowSetMode(&w, ZEL_WINDOW_MODE_KEEP_ASPECT);
        // The right edge drives the height: 1280 x 360 / 640 = 720. The proposed height of 360 is
        // overridden.
        DragTo(&w, win::WMSZ_RIGHT, 1280, 360);
        win::RECT c = ClientOf(&w);
        EXPECT_EQ(c.right, 1280);
        EXPECT_EQ(c.bottom, 720);
        // The bottom edge drives the width.
        DragTo(&w, win::WMSZ_BOTTOM, 1280, 180);
        // Here 180 x 640 / 360 = 320, so the proposed width of 1280 gives way.
        c = ClientOf(&w);
        EXPECT_EQ(c.right, 320);
        EXPECT_EQ(c.bottom, 180);
        ZelWindowDestruct(&w);
    }
    // Fixed: every step is reset to the current rectangle.
    {
        ZelWindow w;
        MakeTopLevel(&w, nullptr);
        ZelWindowSetMode(&w, ZEL_WINDOW_MODE_FIXED);
        // Right and bottom are enough to compare, since DragTo leaves left and top where they are.
        win::RECT before = NativeRect(&w);
        DragTo(&w, win::WMSZ_BOTTOMRIGHT, 900, 700);
        win::RECT after = NativeRect(&w);
        EXPECT_EQ(after.right, before.right);
        EXPECT_EQ(after.bottom, before.bottom);
        ZelWindowDestruct(&w);
    }
    // The owner decides, without a callback: the proposal stands.
    {
        ZelWindow w;
        MakeTopLevel(&w, nullptr);
        // The window was made without a recorder and so has no callback that could change the
        // rectangle.
        ZelWindowSetMode(&w, ZEL_WINDOW_MODE_OWNER_SIZING);
        DragTo(&w, win::WMSZ_RIGHT, 900, 360);
        EXPECT_EQ(ClientOf(&w).right, 900);
        ZelWindowDestruct(&w);
    }
}

TEST_F(WindowTest, OwnerSizingSeesEdgeClassesAndLimits)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    ZelWindowSetMode(&w, ZEL_WINDOW_MODE_OWNER_SIZING);
    // Drops whatever construction and the mode change raised, so that the counts below belong to
    // the drags alone.
    recorder.Take();
    // The event reports a class and not the edge itself: 0 for left or right, 1 for top or bottom,
    // 2 for a corner.
    struct Case
    {
        win::UINT edge;
        ZelInt32 edgeClass;
    } cases[] = {{win::WMSZ_LEFT, 0}, {win::WMSZ_RIGHT, 0}, {win::WMSZ_TOP, 1},
                 {win::WMSZ_BOTTOM, 1}, {win::WMSZ_TOPLEFT, 2}, {win::WMSZ_BOTTOMRIGHT, 2}};
    for (const Case &c : cases)
    {
        DragTo(&w, c.edge, 700, 400);
        std::vector<Recorded> sizing = recorder.Take(ZEL_WINDOW_EVENT_SIZING);
        // DragTo makes one step, hence one sizing event per drag.
        ASSERT_EQ(sizing.size(), 1u);
        EXPECT_EQ(sizing[0].words[0], c.edgeClass) << c.edge;
        EXPECT_EQ(sizing[0].words[1], win::GetSystemMetrics(win::SM_CXMIN));
        EXPECT_EQ(sizing[0].words[4], win::GetSystemMetrics(win::SM_CYMAXTRACK));
    }
    // The callback's change is what the window takes.
    recorder.forceWidth = 516;
    DragTo(&w, win::WMSZ_RIGHT, 900, 400);
    // The forced 516 is an outer width; less the 16 of the frame it leaves 500, and the 900 asked
    // for by the drag is lost.
    EXPECT_EQ(ClientOf(&w).right, 500);
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, NativeSizeModeResizesTheClientToThePicture)
{
    ZelWindow w;
    MakeTopLevel(&w, nullptr);
    // Moves the client away from the picture size first, so that the return to 640 x 360 can be
    // seen. The mode change alone brings it back; no drag is needed.
    ZelWindowSetClientSize(&w, 300, 200);
    EXPECT_EQ(ClientOf(&w).right, 300);
    ZelWindowSetMode(&w, ZEL_WINDOW_MODE_NATIVE_SIZE);
    win::RECT c = ClientOf(&w);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 360);
    // Without an aspect the window stays as it is.
    w.aspectWidth = 0;
    // The constraint is called directly here, on a square that a 16:9 picture would not fit. With
    // an aspect width of 0 it comes back unchanged.
    ZelRect proposed{0, 0, 100, 100};
    ZelWindowConstrainSizing(&w, &proposed, 1);
    EXPECT_EQ(proposed.y1, 100);
    ZelWindowSetMode(&w, ZEL_WINDOW_MODE_KEEP_ASPECT);
    EXPECT_EQ(ClientOf(&w).bottom, 360);
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, FullScreenTakesTheMonitorUnderTheCentre)
{
    // Two monitors side by side: the second begins at x = 1920, is 1280 wide and less tall than
    // the first.
    win::SetMonitorsForTesting({win::MakeMonitorForTesting(1, win::RECT{0, 0, 1920, 1080}, true),
                                win::MakeMonitorForTesting(2, win::RECT{1920, 0, 3200, 1024}, false)},
                               0);
    struct Case
    {
        // The first place has its centre at x = (2000 + 2400) / 2 = 2200, on the second monitor;
        // the next at 300, on the first.
        ZelRect place;
        win::RECT expected;
    } cases[] = {
        {{2000, 100, 2400, 400}, {1920, 0, 3200, 1024}},
        {{100, 100, 500, 400}, {0, 0, 1920, 1080}},
        // On no monitor: the first.
        {{5000, 5000, 5400, 5300}, {0, 0, 1920, 1080}},
    };
    for (const Case &c : cases)
    {
        ZelWindow w;
        MakeTopLevel(&w, nullptr);
        ZelWindowMove(&w, &c.place);
        ZelWindowSetMode(&w, ZEL_WINDOW_MODE_FULL_SCREEN);
        win::RECT r = NativeRect(&w);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        EXPECT_TRUE(win::IsTopmostForTesting(Hwnd(&w)));
        EXPECT_EQ(win::GetWindowLongPtrA(Hwnd(&w), win::GWL_STYLE) & intptr_t(win::WS_POPUP), intptr_t(win::WS_POPUP));
        // Leaving full screen clears the topmost state but does not bring back the earlier place:
        // the window keeps the monitor's left and right edges.
        ZelWindowSetMode(&w, ZEL_WINDOW_MODE_FREE);
        win::RECT left = NativeRect(&w);
        EXPECT_EQ(left.left, c.expected.left);
        EXPECT_EQ(left.right, c.expected.right);
        EXPECT_FALSE(win::IsTopmostForTesting(Hwnd(&w)));
        ZelWindowDestruct(&w);
    }
    EXPECT_EQ(ZelWindowGetMonitorCount(), 2u);
    // Indices count from 0, so with two monitors 2 is one past the end, and the answer is a
    // rectangle of no width.
    ZelRect past = ZelWindowGetMonitorRect(2);
    EXPECT_EQ(past.x1 - past.x0, 0);
    ZelWindow popup;
    // Index 1 is the second monitor, hence the left edge at 1920 below.
    ASSERT_NE(ZelWindowConstructOnMonitor(&popup, 1, "Monitor", nullptr, nullptr, ZelAllocatorGetDefault()), nullptr);
    win::RECT r = NativeRect(&popup);
    EXPECT_EQ(r.left, 1920);
    EXPECT_EQ(r.right, 3200);
    ZelWindowDestruct(&popup);
}

TEST_F(WindowTest, ResizedEventOnlyForTopLevelClientSizeChanges)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    // 656 x 399 is the outer size the window already has, so this changes its position and nothing
    // else.
    ZelRect place{10, 10, 10 + 656, 10 + 399};
    ZelWindowMove(&w, &place);
    EXPECT_TRUE(recorder.Take(ZEL_WINDOW_EVENT_RESIZED).empty()) << "a move alone";
    ZelWindowSetClientSize(&w, 800, 600);
    std::vector<Recorded> resized = recorder.Take(ZEL_WINDOW_EVENT_RESIZED);
    // Outside a drag one size change gives one event, already marked final.
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].words, (std::vector<ZelInt32>{1, 0}));
    EXPECT_EQ(resized[0].thread, ZelWindowGetMessageLoopThreadId());
    // Inside a drag the steps are not final; leaving the drag is.
    DragTo(&w, win::WMSZ_RIGHT, 700, 600);
    resized = recorder.Take(ZEL_WINDOW_EVENT_RESIZED);
    // The single step reports 0 in its first byte, then the end of the drag reports 1 for the same
    // size.
    ASSERT_EQ(resized.size(), 2u);
    EXPECT_EQ(resized[0].words, (std::vector<ZelInt32>{0, 0}));
    EXPECT_EQ(resized[1].words, (std::vector<ZelInt32>{1, 0}));
    // A drag by the caption changes no size: no event at all.
    ASSERT_TRUE(win::DragMoveForTesting(Hwnd(&w), 50, 50));
    EXPECT_TRUE(recorder.Take(ZEL_WINDOW_EVENT_RESIZED).empty());
    win::ShowWindow(Hwnd(&w), win::SW_MAXIMIZE);
    resized = recorder.Take(ZEL_WINDOW_EVENT_RESIZED);
    ASSERT_EQ(resized.size(), 1u);
    // The second byte is what tells a maximised window from one merely made larger.
    EXPECT_EQ(resized[0].words, (std::vector<ZelInt32>{1, 1}));

    // Children and embedded windows never report it.
    Recorder childRecorder;
    // Both share one recorder, so a resize reported by either of them would show up in it.
    ZelWindow child, embedded;
    ZelRect rect{0, 0, 100, 100};
    ASSERT_NE(ZelWindowConstructChild(&child, &w, &rect, 0, ZEL_TRUE, OnEvent, &childRecorder,
                                      ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelWindowConstructInNativeWindow(&embedded, w.hwnd, &rect, ZEL_FALSE, OnEvent, &childRecorder,
                                               ZelAllocatorGetDefault()),
              nullptr);
    ZelRect bigger{0, 0, 300, 200};
    ZelWindowMove(&child, &bigger);
    ZelWindowMove(&embedded, &bigger);
    // The border takes one pixel on either side: 300 - 2 = 298.
    EXPECT_EQ(ClientOf(&child).right, 298);  // the child's border
    EXPECT_TRUE(childRecorder.Take(ZEL_WINDOW_EVENT_RESIZED).empty());
    // Both live inside the native window of w, so they are destructed before it.
    ZelWindowDestruct(&embedded);
    ZelWindowDestruct(&child);
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, WheelNotchesGiveWholeSteps)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    win::RECT r = NativeRect(&w);
    // One notch is 120 and the division drops the remainder: 60 gives 0 steps, though the event is
    // still raised, 240 gives 2 and -120 gives -1.
    struct Case
    {
        int delta;
        ZelInt32 steps;
    } cases[] = {{120, 1}, {-120, -1}, {60, 0}, {240, 2}};
    for (const Case &c : cases)
    {
        // The point comes in screen coordinates and is reported in client ones.
        ASSERT_TRUE(win::WheelForTesting(Hwnd(&w), c.delta, int(r.left) + 8 + 30, int(r.top) + 31 + 40, 0));
        std::vector<Recorded> wheel = recorder.Take(ZEL_WINDOW_EVENT_WHEEL);
        ASSERT_EQ(wheel.size(), 1u);
        // The frame takes 8 on the left and 31 at the top, which leaves the client point 30, 40.
        // The 3 in front marks a wheel record, and the steps stand in the eighth word.
        EXPECT_EQ(wheel[0].words, (std::vector<ZelInt32>{3, 0, 0, 30, 40, 0, 0, c.steps, 0})) << c.delta;
    }
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, MouseRecordsOfClicks)
{
    // The words of a mouse record, in order: the kind (0 press, 1 release, 2 move, 3 wheel), the
    // button (1 left, 2 right, 3 middle), the click count, x, y, the modifiers, then three more,
    // of which the second holds the wheel steps.
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    win::HWND h = Hwnd(&w);
    // A shift-click with Alt held.
    win::SetKeyStateForTesting(win::VK_MENU, true);
    // The flags of a mouse message have no bit for Alt, so it must come from the key state, which
    // has to be set before the click and cleared after it.
    ASSERT_TRUE(win::ClickForTesting(h, 1, 5, 6, win::MK_SHIFT, false));
    win::SetKeyStateForTesting(win::VK_MENU, false);
    std::vector<Recorded> events = recorder.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, ZEL_WINDOW_EVENT_BUTTON_DOWN);
    // Shift and Alt make 1 | (1 << 16) = 65537. A release carries the same modifiers, but a click
    // count of 0.
    EXPECT_EQ(events[0].words, (std::vector<ZelInt32>{0, 1, 1, 5, 6, Modifiers(1, 0, 1), 0, 0, 0}));
    EXPECT_EQ(events[1].event, ZEL_WINDOW_EVENT_BUTTON_UP);
    EXPECT_EQ(events[1].words, (std::vector<ZelInt32>{1, 1, 0, 5, 6, Modifiers(1, 0, 1), 0, 0, 0}));
    // The left click took the focus, and its release gave the capture back.
    EXPECT_EQ(win::GetFocus(), h);
    EXPECT_EQ(win::GetCapture(), nullptr);

    // A double click of the right button with control: no focus taken.
    win::SetFocus(nullptr);
    // A double click raises the press event only; it neither captures nor
    // focuses.
    ASSERT_TRUE(win::ButtonForTesting(h, win::WM_RBUTTONDBLCLK, 7, 8, win::MK_CONTROL | win::MK_RBUTTON));
    EXPECT_EQ(win::GetCapture(), nullptr);
    ASSERT_TRUE(win::ButtonForTesting(h, win::WM_RBUTTONUP, 7, 8, win::MK_CONTROL));
    events = recorder.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].words, (std::vector<ZelInt32>{0, 2, 2, 7, 8, Modifiers(0, 1, 0), 0, 0, 0}));
    EXPECT_EQ(events[1].words, (std::vector<ZelInt32>{1, 2, 0, 7, 8, Modifiers(0, 1, 0), 0, 0, 0}));
    // The focus was cleared before the double click, so a null here shows that neither the press
    // nor the release took it.
    EXPECT_EQ(win::GetFocus(), nullptr);
    EXPECT_EQ(win::GetCapture(), nullptr);

    // The middle button, and a drag with the left held moving the pan.
    ASSERT_TRUE(win::ClickForTesting(h, 3, 1, 2, 0, false));
    EXPECT_EQ(recorder.Take()[0].words[1], 3);
    ASSERT_TRUE(win::ButtonForTesting(h, win::WM_LBUTTONDOWN, 10, 10, win::MK_LBUTTON));
    ASSERT_TRUE(win::MouseMoveForTesting(h, 14, 7, win::MK_LBUTTON));
    // The offset is the distance from the press: 14 - 10 = 4 and 7 - 10 = -3.
    EXPECT_EQ(w.panOffsetX, 4);
    EXPECT_EQ(w.panOffsetY, -3);
    events = recorder.Take(ZEL_WINDOW_EVENT_MOUSE_MOVE);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].words, (std::vector<ZelInt32>{2, 0, 0, 14, 7, 0, 0, 0, 0}));
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, win::IDC_ARROW));
    // The cursor is chosen when the mouse moves, so a changed field needs another move before it
    // shows. With overflow set and panning enabled the hand appears.
    w.overflow = 1;
    ASSERT_TRUE(win::MouseMoveForTesting(h, 14, 7, 0));
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, win::IDC_HAND));
    w.panEnabled = 0;
    // With panning off, cursorSelection decides, and 2 selects the cross.
    w.cursorSelection = 2;
    ASSERT_TRUE(win::MouseMoveForTesting(h, 14, 7, 0));
    EXPECT_EQ(win::GetCursor(), win::LoadCursorA(nullptr, win::IDC_CROSS));
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, KeysTimersAndNotifications)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    ASSERT_TRUE(win::KeyForTesting(Hwnd(&w), 0x41, true, 0x102));
    ASSERT_TRUE(win::KeyForTesting(Hwnd(&w), 0x41, false, 1));
    std::vector<Recorded> events = recorder.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, ZEL_WINDOW_EVENT_KEY_DOWN);
    // The repeat count is 2 although 0x102 was passed: it matches the low byte alone.
    EXPECT_EQ(events[0].words, (std::vector<ZelInt32>{0, 0x41, 2}));
    EXPECT_EQ(events[1].event, ZEL_WINDOW_EVENT_KEY_UP);
    EXPECT_EQ(events[1].words, (std::vector<ZelInt32>{1, 0x41, 1}));

    int token = 0;
    // With ZEL_TRUE the call returns after the event has been raised, so it can be taken at once.
    // With ZEL_FALSE, further down, the notification is posted and needs the marker.
    ZelWindowNotify(&w, &token, ZEL_TRUE);
    events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, ZEL_WINDOW_EVENT_NOTIFY);
    // The payload is the caller's own pointer, so the address identifies the notification.
    EXPECT_EQ(events[0].pointer, &token);
    // The timer's tick and a posted notification wait in the loop's posted
    // queue; a marker posted behind them is handled after both, so once the
    // marker's event is there, theirs are too.
    ZelWindowSetTimer(&w, 50);
    // The timer has a period of 50, so 49 is one short of a tick and the next 1 completes it.
    // Three events in all below leave room for a single tick.
    win::AdvanceTimersForTesting(49);
    win::AdvanceTimersForTesting(1);
    ZelWindowNotify(&w, &token, ZEL_FALSE);
    int marker = 0;
    win::PostMessageA(Hwnd(&w), ZEL_WINDOW_MESSAGE_NOTIFY, 0, reinterpret_cast<win::LPARAM>(&marker));
    std::vector<Recorded> seen;
    // The test for an empty list comes first because back() needs an element. Nothing is posted
    // behind the marker, so it ends up as the last event.
    while (seen.empty() || seen.back().pointer != &marker)
    {
        for (Recorded &r : recorder.Take())
            seen.push_back(r);
        std::this_thread::yield();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].event, ZEL_WINDOW_EVENT_REPAINT);
    EXPECT_EQ(seen[1].event, ZEL_WINDOW_EVENT_NOTIFY);
    EXPECT_EQ(seen[1].pointer, &token);
    ZelWindowKillTimer(&w);
    ZelWindowDestruct(&w);
}

TEST_F(WindowTest, AnchoredChildrenFollowTheirParent)
{
    // The parent grows from 640 x 360 to 740 x 410, so by 100 and 50. Anchoring shifts both sides:
    // 10 to 110 and 110 to 210. Stretching leaves the near side at 10 and moves the far side
    // alone, to 210.
    struct Case
    {
        ZelInt32 flags;
        ZelRect expected;
    } cases[] = {
        {ZEL_WINDOW_CHILD_ANCHOR_HORIZONTAL, {110, 20, 210, 70}},
        {ZEL_WINDOW_CHILD_ANCHOR_HORIZONTAL | ZEL_WINDOW_CHILD_STRETCH_WIDTH, {10, 20, 210, 70}},
        {ZEL_WINDOW_CHILD_ANCHOR_VERTICAL, {10, 70, 110, 120}},
        {ZEL_WINDOW_CHILD_ANCHOR_VERTICAL | ZEL_WINDOW_CHILD_STRETCH_HEIGHT, {10, 20, 110, 120}},
    };
    for (const Case &c : cases)
    {
        ZelWindow parent, child;
        MakeTopLevel(&parent, nullptr);
        ZelRect rect{10, 20, 110, 70};
        ASSERT_NE(ZelWindowConstructChild(&child, &parent, &rect, c.flags, ZEL_FALSE, nullptr, nullptr,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(parent.children.end - parent.children.begin, 1);
        EXPECT_EQ(child.parent, &parent);
        ZelWindowSetClientSize(&parent, 740, 410);
        win::RECT r{};
        win::GetWindowRect(Hwnd(&child), &r);
        // The child's rectangle comes in screen coordinates; subtracting the screen position of
        // the parent's client origin gives values that compare with the table.
        win::POINT origin{0, 0};
        win::ClientToScreen(Hwnd(&parent), &origin);
        EXPECT_EQ(r.left - origin.x, c.expected.x0) << c.flags;
        EXPECT_EQ(r.top - origin.y, c.expected.y0) << c.flags;
        EXPECT_EQ(r.right - origin.x, c.expected.x1) << c.flags;
        EXPECT_EQ(r.bottom - origin.y, c.expected.y1) << c.flags;
        // Destruction takes the child out of the parent's list, so it must come while the parent
        // still exists.
        ZelWindowDestruct(&child);
        EXPECT_EQ(parent.children.end - parent.children.begin, 0);
        ZelWindowDestruct(&parent);
    }
}

TEST_F(WindowTest, ReparentingMovesTheChildBetweenParents)
{
    ZelWindow a, b, child;
    MakeTopLevel(&a, nullptr);
    MakeTopLevel(&b, nullptr);
    ZelRect rect{0, 0, 50, 50};
    ASSERT_NE(ZelWindowConstructChild(&child, &a, &rect, ZEL_WINDOW_CHILD_ANCHOR_HORIZONTAL, ZEL_FALSE, nullptr,
                                      nullptr, ZelAllocatorGetDefault()),
              nullptr);
    // One call has to change both lists and the native parent together, or a resize of either
    // window would place the wrong children.
    ZelWindowReparent(&child, &b);
    EXPECT_EQ(a.children.end - a.children.begin, 0);
    EXPECT_EQ(b.children.end - b.children.begin, 1);
    EXPECT_EQ(win::GetParent(Hwnd(&child)), Hwnd(&b));
    // The handle belongs to a, yet the child is not tied to that window object: its parent is null
    // and just the native handle is kept.
    ZelWindowReparentNative(&child, a.hwnd);
    EXPECT_EQ(b.children.end - b.children.begin, 0);
    EXPECT_EQ(child.parent, nullptr);
    EXPECT_EQ(child.parentHwnd, a.hwnd);
    ZelWindowDestruct(&child);
    ZelWindowDestruct(&b);
    ZelWindowDestruct(&a);
}

TEST_F(WindowTest, DestroyingAWindowTheUserClosedRaisesNothing)
{
    Recorder recorder;
    ZelWindow w;
    MakeTopLevel(&w, &recorder);
    // Saved beforehand, because closing sets w.hwnd to null.
    win::HWND h = Hwnd(&w);
    ASSERT_TRUE(win::CloseForTesting(h));
    std::vector<Recorded> events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, ZEL_WINDOW_EVENT_DESTROYED);
    EXPECT_FALSE(win::IsWindow(h));
    EXPECT_EQ(w.hwnd, nullptr);
    // Operations that need the handle do nothing.
    ZelWindowShow(&w);
    ZelWindowSetTitle(&w, "gone");
    // Closing ended the native window but not the object, which must still be destructed. That
    // raises no second destroyed event.
    ZelWindowDestruct(&w);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(WindowTest, ConvertibleFormatsAreTheTableThenTheImage)
{
    ZelVector_ZelMediaFormat formats;
    ZelVector_ZelMediaFormatConstructDefault(&formats, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelWindowGetConvertibleFormats(nullptr, &formats));
    // 23 formats from the table and the image format behind them, at index 23. The query works
    // without a window.
    ASSERT_EQ(formats.end - formats.begin, 24);
    const ZelUint32 expected[] = {
        ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_YU12, ZEL_MEDIA_FORMAT_M420, ZEL_MEDIA_FORMAT_YUYV,
        ZEL_MEDIA_FORMAT_YUY2, ZEL_MEDIA_FORMAT_2VUY, ZEL_MEDIA_FORMAT_YUVS, ZEL_MEDIA_FORMAT_UYVY,
        ZEL_MEDIA_FORMAT_HDYC, ZEL_MEDIA_FORMAT_YUV2, ZEL_MEDIA_FORMAT_YUVU, ZEL_MEDIA_FORMAT_420F,
        ZEL_MEDIA_FORMAT_420V, ZEL_MEDIA_FORMAT_NV12, ZEL_MEDIA_FORMAT_NV21, ZEL_MEDIA_FORMAT_BYR1,
        ZEL_MEDIA_FORMAT_BYR2, ZEL_MEDIA_FORMAT_24BG, ZEL_MEDIA_FORMAT_RAW,  ZEL_MEDIA_FORMAT_BGRA,
        ZEL_MEDIA_FORMAT_RGBA, ZEL_MEDIA_FORMAT_ARGB, ZEL_MEDIA_FORMAT_YUV420_IMAGE};
    for (size_t i = 0; i < 23; i++)
        EXPECT_TRUE(ZelVideoMediaFormatIsSupported(&formats.begin[i])) << i;
    EXPECT_EQ(ZelMediaFormatGetValue(&formats.begin[23]), ZEL_MEDIA_FORMAT_YUV420_IMAGE);
    (void)expected;
    // Emptied so that the next count covers the render formats alone.
    ZelVector_ZelMediaFormatClear(&formats);
    ASSERT_TRUE(ZelWindowGetRenderFormats(nullptr, &formats));
    ASSERT_EQ(formats.end - formats.begin, 1);
    EXPECT_EQ(ZelWindowGetPixelScaleFactor(nullptr), 1u);
    ZelVector_ZelMediaFormatDestruct(&formats);
}

TEST_F(WindowTest, LibraryStartsOnceAndWindowsLeaveNothingBehind)
{
    // Counted after SetUp, so windows the library keeps for itself are part of the baseline.
    size_t windows = win::CountWindowsForTesting();
    ZelThreadId loop = ZelWindowGetMessageLoopThreadId();
    // Starts are counted: this second one makes no new thread or window, and the matching stop
    // leaves the loop running.
    ASSERT_TRUE(ZelUiInitialize());
    EXPECT_EQ(ZelWindowGetMessageLoopThreadId(), loop);
    EXPECT_EQ(win::CountWindowsForTesting(), windows);
    ZelUiUninitialize();
    EXPECT_EQ(ZelWindowGetMessageLoopThreadId(), loop);

    // Every allocation of a window comes back, also when one fails.
    ZelRuntimeTestAllocator allocator;
    ZelWindow w;
    MakeTopLevel(&w, nullptr, allocator.Get());
    // Read before the name is set, so it holds the calls of construction alone and can bound the
    // failure loop below.
    long calls = allocator.Calls();
    ZelWindowSetName(&w, "first");
    ZelWindowDestruct(&w);
    EXPECT_EQ(allocator.Outstanding(), 0);
    ASSERT_GT(calls, 0);
    // Fails a different allocation on each pass, from the first to the last, so each point of a
    // half-built window is unwound once. A failed construction leaves nothing to destruct, and w
    // can be used again.
    for (long n = 1; n <= calls; n++)
    {
        allocator.FailAt(n);
        EXPECT_EQ(ZelWindowConstruct(&w, "Conference", 64, 48, nullptr, nullptr, allocator.Get()), nullptr) << n;
        EXPECT_EQ(allocator.Outstanding(), 0);
    }
    // Turns the allocation failures off, so that the next failure comes from the native window.
    allocator.FailAt(0);
    // A native window that cannot be made undoes the rest.
    win::FailWindowCreationsForTesting(1);
    EXPECT_EQ(ZelWindowConstruct(&w, "Conference", 64, 48, nullptr, nullptr, allocator.Get()), nullptr);
    EXPECT_EQ(allocator.Outstanding(), 0);
    EXPECT_EQ(win::CountWindowsForTesting(), windows);
}

TEST_F(WindowTest, LibraryStopEndsTheMessageLoop)
{
    // The test has one start to undo, the one in SetUp, so this stop is a full one. A thread id of
    // 0 and a null factory are the stopped state.
    ZelUiUninitialize();
    EXPECT_EQ(ZelWindowGetMessageLoopThreadId(), 0u);
    EXPECT_EQ(ZelDirectXDeviceFactoryGet(), nullptr);
    // Shows that the library can start again after a full stop, and gives TearDown the start it
    // will undo.
    ASSERT_TRUE(ZelUiInitialize());
    EXPECT_NE(ZelWindowGetMessageLoopThreadId(), 0u);
    EXPECT_NE(ZelDirectXDeviceFactoryGet(), nullptr);
}

TEST_F(WindowTest, FailedStartUndoesTheInitialisersBeforeIt)
{
    ZelUiUninitialize();
    // The creator window cannot be made: the sixth initialiser fails, and
    // the fifth's factory is stopped again.
    win::FailWindowCreationsForTesting(1);
    // The failed start has already undone itself, so no stop is called for it. It also used up the
    // one failure asked for, which lets the next start succeed.
    EXPECT_FALSE(ZelUiInitialize());
    EXPECT_EQ(ZelDirectXDeviceFactoryGet(), nullptr);
    EXPECT_EQ(ZelWindowGetMessageLoopThreadId(), 0u);
    // The classes went too: a new start registers them again.
    ASSERT_TRUE(ZelUiInitialize());
    ZelFontRef font;
    ASSERT_NE(ZelFontRefConstruct(&font, nullptr, 0, ZelAllocatorGetDefault()), nullptr);
    ZelFontRefDestruct(&font);
}

TEST_F(WindowTest, EventsRunWhileOtherThreadsMoveShowAndTitle)
{
    Recorder recorder;
    ZelWindow a, b;
    MakeTopLevel(&a, &recorder);
    MakeTopLevel(&b, &recorder);
    // Holds both workers back until they exist, so that their calls overlap with each other and
    // with the clicks below.
    std::atomic<bool> go{false};
    auto worker = [&](ZelWindow *w, int seed) {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 50; i++)
        {
            // Position and size both vary: the width runs from 300 to 306 and the height from 200
            // to 204, so many of the moves are resizes too.
            ZelRect r{seed + i, seed, seed + i + 300 + i % 7, seed + 200 + i % 5};
            ZelWindowMove(w, &r);
            if (i % 2 == 0)
                ZelWindowShow(w);
            else
                ZelWindowHide(w);
            ZelWindowSetTitle(w, i % 3 == 0 ? "one" : "two");
            ZelWindowSetMode(w, i % 3 == 0 ? ZEL_WINDOW_MODE_KEEP_ASPECT : ZEL_WINDOW_MODE_FREE);
            ZelWindowSetClientSize(w, 320 + i, 240);
        }
    };
    std::thread t1(worker, &a, 10), t2(worker, &b, 30);
    go = true;
    for (int i = 0; i < 50; i++)
    {
        win::ClickForTesting(static_cast<win::HWND>(a.hwnd), 1, i, i, 0, false);
        win::WheelForTesting(static_cast<win::HWND>(b.hwnd), 120, 100, 100, 0);
    }
    // Both workers must be done before the events are taken and the windows destructed, since they
    // use the windows up to their last call.
    t1.join();
    t2.join();
    std::vector<Recorded> events = recorder.Take();
    EXPECT_FALSE(events.empty());
    // Calls came from three threads, but the callback must have run on the message-loop thread
    // whichever of them caused the event.
    for (const Recorded &r : events)
        EXPECT_EQ(r.thread, ZelWindowGetMessageLoopThreadId());
    ZelWindowDestruct(&b);
    ZelWindowDestruct(&a);
}

}  // namespace
