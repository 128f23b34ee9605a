// The clipboard's data-object view (see OleClipboard.h).
#include "com/OleClipboard.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "win/Clipboard.h"

namespace com {
namespace {

// Holds the clipboard open for one read; nested in the caller's own open
// when there is one.
class OpenForRead {
 public:
  OpenForRead() : opened_(win::OpenClipboard()) {}
  ~OpenForRead() {
    if (opened_) win::CloseClipboard();
  }
  OpenForRead(const OpenForRead&) = delete;
  OpenForRead& operator=(const OpenForRead&) = delete;
  bool IsOpen() const { return opened_; }

 private:
  bool opened_;
};

template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  HRESULT Answer(REFIID iid, const IID& own, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!win::IsEqualGUID(iid, IID_IUnknown) && !win::IsEqualGUID(iid, own)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> refs_{0};
};

class FormatEnumerator final : public Counted<IEnumFORMATETC> {
 public:
  explicit FormatEnumerator(std::vector<uint16_t> formats, size_t next = 0)
      : formats_(std::move(formats)), next_(next) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, IID_IEnumFORMATETC, object); }
  HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) override {
    if (formats == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && next_ < formats_.size(); ++given, ++next_)
      formats[given] = FORMATETC{formats_[next_], nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const size_t left = formats_.size() - next_;
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC** copy) override {
    if (copy == nullptr) return E_POINTER;
    auto* made = new (std::nothrow) FormatEnumerator(formats_, next_);
    if (made == nullptr) return E_OUTOFMEMORY;
    made->AddRef();
    *copy = made;
    return S_OK;
  }

 private:
  std::vector<uint16_t> formats_;
  size_t next_;
};

class ClipboardView final : public Counted<IDataObject> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid, IID_IDataObject, object); }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format == nullptr || medium == nullptr) return E_INVALIDARG;
    *medium = STGMEDIUM{0, nullptr, nullptr};
    if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
    OpenForRead open;
    if (!open.IsOpen()) return CLIPBRD_E_CANT_OPEN;
    const std::optional<std::string> block = win::GetClipboardData(format->cfFormat);
    if (!block) return DV_E_FORMATETC;
    win::HGLOBAL memory = win::GlobalAlloc(win::GMEM_FIXED, block->size());
    if (memory == nullptr) return E_OUTOFMEMORY;
    if (!block->empty()) std::memcpy(win::GlobalLock(memory), block->data(), block->size());
    win::GlobalUnlock(memory);
    *medium = STGMEDIUM{TYMED_HGLOBAL, memory, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (format == nullptr) return E_INVALIDARG;
    if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
    return win::IsClipboardFormatAvailable(format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, bool) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD direction, void** enumerator) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<uint16_t> formats;
    {
      OpenForRead open;
      if (!open.IsOpen()) return CLIPBRD_E_CANT_OPEN;
      formats = win::EnumClipboardFormats();
    }
    auto* made = new (std::nothrow) FormatEnumerator(std::move(formats));
    if (made == nullptr) return E_OUTOFMEMORY;
    made->AddRef();
    *enumerator = static_cast<IEnumFORMATETC*>(made);
    return S_OK;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(void**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

}  // namespace

HRESULT OleGetClipboard(IDataObject** data) {
  if (data == nullptr) return E_POINTER;
  auto* view = new (std::nothrow) ClipboardView;
  *data = view;
  if (view == nullptr) return E_OUTOFMEMORY;
  view->AddRef();
  return S_OK;
}

}  // namespace com
