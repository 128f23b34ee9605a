// The MAC-address object (quorvel.video.getmacaddr): `getMacAddress()` gives
// the hardware address of the first network adapter whose address is 6
// bytes long, as "0A:1B:2C:3D:4E:5F", or "" when there is none.
// MacAddressHandler is one process-wide instance. Renderer thread only.
#pragma once

#include <string>
#include <vector>

#include "cef/V8.h"
#include "win/NetworkAdapters.h"

namespace quorvel::renderer {

class MacAddressHandler : public CefV8Handler {
 public:
  static CefRefPtr<MacAddressHandler> GetInstance();

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

 private:
  IMPLEMENT_REFCOUNTING(MacAddressHandler);
};

// The first 6-byte address of the list, formatted; "" when none.
std::string FirstMacAddress(const std::vector<win::NetworkAdapter>& adapters);
// FirstMacAddress of the system's adapters; "" when they cannot be listed.
std::string QueryMacAddress();

// A new MAC-address object (needs a current script context).
CefRefPtr<CefV8Value> CreateMacAddressObject();

}  // namespace quorvel::renderer
