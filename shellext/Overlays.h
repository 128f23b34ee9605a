// The four icon-overlay handlers: syncing, done, error, and "ignore" for a
// root's own .cache folder. An overlay object holds nothing but its
// reference count; what it shows comes from SyncStateSource. Any thread.
#pragma once

#include "com/Com.h"
#include "com/Shell.h"

namespace shellext {

enum class OverlayKind { Error, Ignore, SyncDone, Syncing };

// What each class answers for and how it is registered.
struct OverlayClass {
  OverlayKind kind;
  com::CLSID clsid;
  com::IID iid;           // the class's own interface (no methods of its own)
  int registryScript;     // the registrar script resource
  const char* className;  // the CLSID key's default value
  const char16_t* identifier;  // the overlay identifier key, six leading spaces
  int icon;               // the group-icon resource: GetOverlayInfo gives -icon
};

const OverlayClass& OverlayClassOf(OverlayKind kind);

// The membership rule: S_OK when the overlay of `kind` goes on the item.
com::HRESULT OverlayIsMemberOf(OverlayKind kind, const char16_t* path);

template <OverlayKind Kind>
class CIconOverlay : public com::ComObjectRoot, public com::IShellIconOverlayIdentifier {
 public:
  static constexpr com::IID kPrimaryIid = com::IID_IShellIconOverlayIdentifier;
  // Only the done overlay may be aggregated.
  static constexpr bool kAggregatable = Kind == OverlayKind::SyncDone;

  void* FindInterface(com::REFIID iid) {
    if (win::IsEqualGUID(iid, com::IID_IShellIconOverlayIdentifier) || win::IsEqualGUID(iid, OverlayClassOf(Kind).iid))
      return static_cast<com::IShellIconOverlayIdentifier*>(this);
    return nullptr;
  }
  com::HRESULT IsMemberOf(const char16_t* path, com::DWORD) override { return OverlayIsMemberOf(Kind, path); }
  com::HRESULT GetOverlayInfo(char16_t* iconFile, int capacity, int* index, com::DWORD* flags) override;
  com::HRESULT GetPriority(int* priority) override;
};

using CIconOverlayError = CIconOverlay<OverlayKind::Error>;
using CIconOverlayIgnore = CIconOverlay<OverlayKind::Ignore>;
using CIconOverlaySyncDone = CIconOverlay<OverlayKind::SyncDone>;
using CIconOverlaySyncing = CIconOverlay<OverlayKind::Syncing>;

// The module's own full path, as the shell loads icons from it.
std::u16string ModulePath();

}  // namespace shellext
