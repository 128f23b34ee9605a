// The bus handler base and the posting helpers (see BusMsgHandler.h).
#include "BusMsgHandler.h"

#include <dlfcn.h>

#include <memory>

#include "win/Text.h"

namespace deskpane {

com::HRESULT CBusMsgHandler::AddRegisterMessageEntry(const char16_t* name, const char16_t* callerTag,
                                                     tackle::MsgProc handler, int32_t entryType, bool flagA,
                                                     bool flagB) {
  const com::HRESULT hr = AddRegisterMessageImp(name, callerTag, entryType, flagA, flagB);
  if (com::Failed(hr)) return hr;
  SetMsgProcEntry(name, std::make_shared<tackle::MsgProcEntry>(handler));
  return hr;
}

std::u16string BusSender(const char16_t* callerTag) {
  static const std::u16string module = [] {
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&BusSender), &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
    const size_t slash = path.find_last_of("/\\");
    return win::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
  }();
  return std::u16string(callerTag != nullptr ? callerTag : u"") + u"@" + module;
}

namespace {

template <class Post>
void WithBus(Post post) {
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core == nullptr) throw com::ComError(com::E_POINTER);
  hearth::IMessageBus* bus = nullptr;
  const int32_t got = core->GetDefaultMessageBus(&bus);
  core->Release();
  if (got < 0) throw com::ComError(got);
  if (bus == nullptr) throw com::ComError(com::E_POINTER);
  const int32_t status = post(bus);
  bus->Release();
  if (status < 0) throw com::ComError(status);
}

}  // namespace

void PostBusMessage(const char16_t* name, const char16_t* callerTag, hearth::IHearthUnknown* parameter,
                    int32_t value, bool flag) {
  const std::u16string sender = BusSender(callerTag);
  WithBus([&](hearth::IMessageBus* bus) { return bus->PostBusMessage(name, sender.c_str(), parameter, value, flag); });
}

void PostBusMessageNoFlag(const char16_t* name, const char16_t* callerTag, hearth::IHearthUnknown* parameter,
                          int32_t value) {
  const std::u16string sender = BusSender(callerTag);
  WithBus([&](hearth::IMessageBus* bus) { return bus->PostMessageNoFlag(name, sender.c_str(), parameter, value); });
}

}  // namespace deskpane
