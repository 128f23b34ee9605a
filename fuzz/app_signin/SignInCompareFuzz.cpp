// A sign-in record comes from the host or from a browser through the helper
// server, and the bind challenge from the manager: all outside input. Texts
// need not end within their fields. A record compared with texts taken from
// itself shows no change; the portal address completed once needs nothing
// more; the challenge's answer is exactly two hexadecimal digits a position,
// or empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppLogicSignIn.h"

namespace {

template <size_t N>
std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SarvoClientPortalSignInRecord record;
    memset(&record, 0, sizeof record);
    memcpy(&record, data, size < sizeof record ? size : sizeof record);
    const std::string address = Field(record.managerAddress), port = Field(record.managerPort),
                      identity = Field(record.managerIdentity), location = Field(record.locationTag),
                      user = Field(record.userName), external = Field(record.externalAddress);
    const AppLogicStoredSignIn same = {address.c_str(),  port.c_str(), identity.c_str(),
                                       location.c_str(), user.c_str(), external.c_str()};
    if (LogicCompareSignIn(&record, &same) != 0) abort();
    const AppLogicStoredSignIn empty = {};
    const ZelUint32 changes = LogicCompareSignIn(&record, &empty);
    if (((changes & APP_SIGN_IN_USER_CHANGED) != 0) != !user.empty()) abort();

    char portal[sizeof record.portalAddress + 16];
    LogicCompletePortalAddress(Field(record.portalAddress).c_str(), portal, sizeof portal);
    char again[sizeof portal + 16];
    if (LogicCompletePortalAddress(portal, again, sizeof again) || strcmp(portal, again) != 0) abort();

    // The challenge: the rest of the input after the record's password.
    const std::string key = Field(record.password);
    const std::string challenge =
        size > sizeof record ? std::string(reinterpret_cast<const char *>(data) + sizeof record, size - sizeof record)
                             : Field(record.userName);
    const ZelUint32 length = size > 0 ? data[0] % 80u : 0u;
    std::string answer(2 * length + 2, 'X');
    fnXorChallengeResponse(key.c_str(), challenge.c_str(), answer.data(), length);
    const size_t written = strlen(answer.c_str());
    const bool empty_inputs = key.empty() || strlen(challenge.c_str()) == 0 || length == 0;
    if (written != (empty_inputs ? 0 : 2 * length)) abort();
    if (answer.find_first_not_of("0123456789abcdef") < written) abort();
    return 0;
}
