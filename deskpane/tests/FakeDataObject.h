// A data object offering fixed blocks under given formats, as a drag source
// would; each block is handed out in global memory of exactly its size, so a
// read past it is caught by the address sanitizer.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "com/Shell.h"

struct FakeDataObject final : com::IDataObject {
  struct Entry {
    uint16_t format;
    std::string block;
    bool available = true;  // what QueryGetData says
  };
  std::vector<Entry> entries;

  struct Enumerator final : com::IEnumFORMATETC {
    const std::vector<Entry>* entries;
    size_t next = 0;
    com::ULONG refs = 1;
    com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
    com::ULONG AddRef() override { return ++refs; }
    com::ULONG Release() override {
      const com::ULONG left = --refs;
      if (left == 0) delete this;
      return left;
    }
    com::HRESULT Next(com::ULONG count, com::FORMATETC* formats, com::ULONG* fetched) override {
      com::ULONG given = 0;
      for (; given < count && next < entries->size(); ++given, ++next)
        formats[given] = com::FORMATETC{(*entries)[next].format, nullptr, com::DVASPECT_CONTENT, -1, com::TYMED_HGLOBAL};
      if (fetched) *fetched = given;
      return given == count ? com::S_OK : com::S_FALSE;
    }
    com::HRESULT Skip(com::ULONG count) override {
      next += count;
      return com::S_OK;
    }
    com::HRESULT Reset() override {
      next = 0;
      return com::S_OK;
    }
    com::HRESULT Clone(com::IEnumFORMATETC**) override { return com::E_NOTIMPL; }
  };

  const Entry* Find(uint16_t format) const {
    for (const Entry& e : entries)
      if (e.format == format) return &e;
    return nullptr;
  }

  com::HRESULT QueryInterface(com::REFIID, void**) override { return com::E_NOINTERFACE; }
  com::ULONG AddRef() override { return 1; }
  com::ULONG Release() override { return 1; }
  com::HRESULT GetData(com::FORMATETC* format, com::STGMEDIUM* medium) override {
    const Entry* e = Find(format->cfFormat);
    if (!e) return com::E_FAIL;
    win::HGLOBAL memory = win::GlobalAlloc(win::GMEM_FIXED, e->block.size());
    if (!memory) return com::E_OUTOFMEMORY;
    if (!e->block.empty()) std::memcpy(win::GlobalLock(memory), e->block.data(), e->block.size());
    *medium = com::STGMEDIUM{com::TYMED_HGLOBAL, memory, nullptr};
    return com::S_OK;
  }
  com::HRESULT GetDataHere(com::FORMATETC*, com::STGMEDIUM*) override { return com::E_NOTIMPL; }
  com::HRESULT QueryGetData(com::FORMATETC* format) override {
    const Entry* e = Find(format->cfFormat);
    return e && e->available ? com::S_OK : com::E_FAIL;
  }
  com::HRESULT GetCanonicalFormatEtc(com::FORMATETC*, com::FORMATETC*) override { return com::E_NOTIMPL; }
  com::HRESULT SetData(com::FORMATETC*, com::STGMEDIUM*, bool) override { return com::E_NOTIMPL; }
  com::HRESULT EnumFormatEtc(com::DWORD direction, void** enumerator) override {
    if (direction != com::DATADIR_GET) return com::E_NOTIMPL;
    auto* e = new Enumerator();
    e->entries = &entries;
    *enumerator = static_cast<com::IEnumFORMATETC*>(e);
    return com::S_OK;
  }
  com::HRESULT DAdvise(com::FORMATETC*, com::DWORD, void*, com::DWORD*) override { return com::E_NOTIMPL; }
  com::HRESULT DUnadvise(com::DWORD) override { return com::E_NOTIMPL; }
  com::HRESULT EnumDAdvise(void**) override { return com::E_NOTIMPL; }
};
