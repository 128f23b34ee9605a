// The context menu's Initialize over any drop list a data object hands it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ContextMenu.h"
#include "com/Com.h"

namespace {

struct FuzzData final : com::IDataObject {
  const uint8_t* data;
  size_t size;

  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return 1; }
  com::ULONG Release() override { return 1; }
  com::HRESULT GetData(com::FORMATETC*, com::STGMEDIUM* medium) override {
    // The block is exactly the input, so a read past the list is caught.
    win::HGLOBAL memory = win::GlobalAlloc(win::GMEM_FIXED, size);
    if (!memory) return com::E_OUTOFMEMORY;
    if (size) std::memcpy(win::GlobalLock(memory), data, size);
    *medium = com::STGMEDIUM{com::TYMED_HGLOBAL, memory, nullptr};
    return com::S_OK;
  }
  com::HRESULT GetDataHere(com::FORMATETC*, com::STGMEDIUM*) override { return com::E_NOTIMPL; }
  com::HRESULT QueryGetData(com::FORMATETC*) override { return com::E_NOTIMPL; }
  com::HRESULT GetCanonicalFormatEtc(com::FORMATETC*, com::FORMATETC*) override { return com::E_NOTIMPL; }
  com::HRESULT SetData(com::FORMATETC*, com::STGMEDIUM*, bool) override { return com::E_NOTIMPL; }
  com::HRESULT EnumFormatEtc(com::DWORD, void**) override { return com::E_NOTIMPL; }
  com::HRESULT DAdvise(com::FORMATETC*, com::DWORD, void*, com::DWORD*) override { return com::E_NOTIMPL; }
  com::HRESULT DUnadvise(com::DWORD) override { return com::E_NOTIMPL; }
  com::HRESULT EnumDAdvise(void**) override { return com::E_NOTIMPL; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static com::ComModule module;
  com::IShellExtInit* init = nullptr;
  if (com::ComCreateInstance<shellext::CSyncContextMenu>(module, nullptr, com::IID_IShellExtInit,
                                                        reinterpret_cast<void**>(&init)) != com::S_OK)
    return 0;
  FuzzData object;
  object.data = data;
  object.size = size;
  (void)init->Initialize(nullptr, &object, nullptr);
  init->Release();
  return 0;
}
