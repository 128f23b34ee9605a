#include "com/DragDrop.h"

#include <gtest/gtest.h>

#include <string>

namespace com {
namespace {

// Writes down each call; answers DROPEFFECT_NONE to moves when refusing.
class RecordingTarget final : public IDropTarget {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDropTarget) return E_NOINTERFACE;
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    Write("enter", point, keys);
    seen = data;
    return Answer(effect);
  }
  HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) override {
    Write("over", point, keys);
    return Answer(effect);
  }
  HRESULT DragLeave() override {
    calls += "leave;";
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    Write("drop", point, keys);
    seen = data;
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }

  ULONG references = 1;
  bool refuse = false;
  std::string calls;
  IDataObject* seen = nullptr;

 private:
  void Write(const char* what, POINTL p, DWORD keys) {
    calls += std::string(what) + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " k" + std::to_string(keys) + ";";
  }
  HRESULT Answer(DWORD* effect) {
    *effect = refuse ? DROPEFFECT_NONE : (*effect & DROPEFFECT_COPY);
    return S_OK;
  }
};

win::LRESULT Procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  return win::DefWindowProcA(window, message, wParam, lParam);
}

struct DragDropTest : ::testing::Test {
  void SetUp() override {
    win::WNDCLASSA c{};
    c.lpfnWndProc = Procedure;
    c.lpszClassName = "drop target window";
    win::RegisterClassA(&c);
    window = win::CreateWindowExA(0, "drop target window", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED) << "each test revokes its own";
    win::DestroyWindow(window);
  }
  win::HWND window = nullptr;
};

TEST_F(DragDropTest, RegistrationHoldsOneReferenceUntilRevoked) {
  RecordingTarget target;
  EXPECT_EQ(RegisterDragDrop(window, nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(reinterpret_cast<win::HWND>(uintptr_t(0xdead)), &target), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
  ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
  EXPECT_EQ(target.references, 2u);
  RecordingTarget second;
  EXPECT_EQ(RegisterDragDrop(window, &second), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(second.references, 1u);
  EXPECT_EQ(RevokeDragDrop(window), S_OK);
  EXPECT_EQ(target.references, 1u);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(DragDropTest, PlayedDragsEnterMoveAndDropOrLeave) {
  struct Case {
    const char* name;
    bool refuse;
    bool drop;
    std::string calls;
    DWORD effect;
  } cases[] = {
      {"dropped", false, true, "enter 10,20 k1;over 15,25 k1;drop 15,25 k1;", DROPEFFECT_COPY},
      {"refused by the target", true, true, "enter 10,20 k1;over 15,25 k1;leave;", DROPEFFECT_NONE},
      {"taken away again", false, false, "enter 10,20 k1;over 15,25 k1;leave;", DROPEFFECT_NONE},
  };
  auto* data = reinterpret_cast<IDataObject*>(uintptr_t(0x1000));  // passed through, never called
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    target.refuse = c.refuse;
    ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
    DWORD effect = 99;
    EXPECT_EQ(PlayDragForTesting(window, data, 1, {{10, 20}, {15, 25}}, c.drop, DROPEFFECT_COPY | DROPEFFECT_MOVE,
                                 &effect),
              S_OK);
    EXPECT_EQ(target.calls, c.calls);
    EXPECT_EQ(effect, c.effect);
    EXPECT_EQ(target.seen, data);
    EXPECT_EQ(target.references, 2u) << "the drag's own reference is given back";
    ASSERT_EQ(RevokeDragDrop(window), S_OK);
  }
  EXPECT_EQ(PlayDragForTesting(window, data, 0, {{1, 1}}, true, DROPEFFECT_COPY, nullptr), DRAGDROP_E_NOTREGISTERED);
  RecordingTarget target;
  ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
  EXPECT_EQ(PlayDragForTesting(window, data, 0, {}, true, DROPEFFECT_COPY, nullptr), E_INVALIDARG);
  EXPECT_EQ(RevokeDragDrop(window), S_OK);
}

}  // namespace
}  // namespace com

namespace com {
namespace {

TEST(ExternalLockTest, EachLockHoldsAReferenceUntilItsUnlock) {
  RecordingTarget target;
  EXPECT_EQ(CoLockObjectExternal(&target, true, false), S_OK);
  EXPECT_EQ(CoLockObjectExternal(&target, true, false), S_OK);
  EXPECT_EQ(target.references, 3u);
  EXPECT_EQ(ExternalLockCountForTesting(&target), 2);
  EXPECT_EQ(CoLockObjectExternal(&target, false, false), S_OK);
  EXPECT_EQ(CoLockObjectExternal(&target, false, true), S_OK);
  EXPECT_EQ(target.references, 1u);
  EXPECT_EQ(ExternalLockCountForTesting(&target), 0);
  EXPECT_EQ(CoLockObjectExternal(&target, false, true), E_UNEXPECTED) << "no lock left";
  EXPECT_EQ(target.references, 1u);
  EXPECT_EQ(CoLockObjectExternal(nullptr, true, false), E_INVALIDARG);
}

TEST(DragImageHelperTest, TheShellsHelperIsMadeRunAndWritesDownWhatItIsTold) {
  TakeDragImageStepsForTesting();
  struct Case {
    const char* name;
    CLSID clsid;
    bool available;
    IUnknown* outer;
    HRESULT created;
  } cases[] = {
      {"the helper", CLSID_DragDropHelper, true, nullptr, S_OK},
      {"another class", IID_IDropTarget, true, nullptr, REGDB_E_CLASSNOTREG},
      {"the helper made unavailable", CLSID_DragDropHelper, false, nullptr, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDragDropHelperAvailableForTesting(c.available);
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, CLSCTX_INPROC_SERVER, IID_IDropTargetHelper, &raw), c.created);
    if (Failed(c.created)) {
      EXPECT_EQ(raw, nullptr);
      continue;
    }
    auto* helper = static_cast<IDropTargetHelper*>(raw);
    EXPECT_EQ(OleRun(helper), S_OK);
    win::POINT at{3, 4};
    RecordingTarget unused;
    auto* data = reinterpret_cast<IDataObject*>(&unused);  // only its presence is written down
    helper->DragEnter(reinterpret_cast<win::HWND>(uintptr_t{42}), data, &at, DROPEFFECT_COPY);
    at.x = 5;
    helper->DragOver(&at, DROPEFFECT_NONE);
    helper->Drop(nullptr, &at, DROPEFFECT_COPY);
    helper->DragLeave();
    EXPECT_EQ(TakeDragImageStepsForTesting(),
              (std::vector<std::string>{"enter 42 3,4 1 data", "over 5,4 0", "drop 5,4 1", "leave"}));
    EXPECT_EQ(helper->Release(), 0u);
  }
  SetDragDropHelperAvailableForTesting(true);
  void* raw = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTarget, &raw),
            E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace com
