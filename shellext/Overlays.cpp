#include "Overlays.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "SyncStateSource.h"
#include "win/Text.h"

namespace shellext {
namespace {

using com::Guid;

const OverlayClass kOverlayClasses[] = {
    {OverlayKind::Error, Guid("D1FA3F7A-E2DD-4C30-A986-BBA6BE7083DA"), Guid("97068A5D-E3E7-4656-98D5-A20CB1628E62"),
     205, "IconOverlayError Class", u"      QuorSyncError", 208},
    {OverlayKind::Ignore, Guid("C42307BA-CA49-4DF5-9326-4A80843CB9EC"), Guid("2004B014-7A71-4FD7-B647-0C5042C0E17F"),
     108, "IconOverlayIgnore Class", u"      QuorSyncIgnore", 201},
    {OverlayKind::SyncDone, Guid("820379E5-9924-4D5A-8589-FE6C0547D5CF"), Guid("3BE239D1-C4E4-4723-BBA9-4B5C9B20FAE5"),
     107, "IconOverlaySyncDone Class", u"      QuorSyncDone", 202},
    {OverlayKind::Syncing, Guid("15FF64D1-4170-4257-87FC-B405EC9A60E1"), Guid("560316F8-C5AE-421A-9C22-7D953B8FF40C"),
     106, "IconOverlaySyncing Class", u"      QuorSyncSyncing", 203},
};

}  // namespace

const OverlayClass& OverlayClassOf(OverlayKind kind) { return kOverlayClasses[static_cast<int>(kind)]; }

com::HRESULT OverlayIsMemberOf(OverlayKind kind, const char16_t* path) {
  if (!path) return com::S_FALSE;
  const std::u16string_view item(path);
  SyncStateSource& source = SyncStateSource::Instance();
  if (!source.IsAvailable()) return com::S_FALSE;
  const int root = source.FindRoot(item);
  if (root < 0) return com::S_FALSE;
  const bool cacheFolder = source.IsCacheFolder(root, item);
  if (kind == OverlayKind::Ignore) return cacheFolder ? com::S_OK : com::S_FALSE;
  if (cacheFolder) return com::S_FALSE;
  const int status = source.GetStatus(root, item);
  bool member = false;
  switch (kind) {
    case OverlayKind::Syncing: member = status >= 0 && status <= 3; break;
    case OverlayKind::Error: member = status == kStatusError; break;
    case OverlayKind::SyncDone: member = status >= kStatusDone || status <= -2; break;
    case OverlayKind::Ignore: break;
  }
  return member ? com::S_OK : com::S_FALSE;
}

std::u16string ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  char* full = realpath(info.dli_fname, nullptr);
  if (!full) return win::Utf8ToUtf16(info.dli_fname);
  std::u16string path = win::Utf8ToUtf16(full);
  free(full);
  return path;
}

template <OverlayKind Kind>
com::HRESULT CIconOverlay<Kind>::GetOverlayInfo(char16_t* iconFile, int capacity, int* index, com::DWORD* flags) {
  if (!iconFile || !index || !flags || capacity <= 0) return com::E_POINTER;
  const std::u16string path = ModulePath();
  const size_t units = std::min(path.size(), static_cast<size_t>(capacity) - 1);
  path.copy(iconFile, units);
  iconFile[units] = u'\0';
  *index = -OverlayClassOf(Kind).icon;
  *flags = com::ISIOI_ICONFILE | com::ISIOI_ICONINDEX;
  return com::S_OK;
}

template <OverlayKind Kind>
com::HRESULT CIconOverlay<Kind>::GetPriority(int* priority) {
  if (!priority) return com::E_POINTER;
  *priority = 2;
  return com::S_OK;
}

template class CIconOverlay<OverlayKind::Error>;
template class CIconOverlay<OverlayKind::Ignore>;
template class CIconOverlay<OverlayKind::SyncDone>;
template class CIconOverlay<OverlayKind::Syncing>;

}  // namespace shellext
