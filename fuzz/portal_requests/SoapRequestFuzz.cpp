// A host's portal request record is outside input of any size. Whatever it
// holds, reading it either refuses it (too short for its type's fields, or a
// type without steps: no thread would start) or fills a parameter record
// whose texts are terminated within their fields, without reading past the
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "SarvoClientSoapInterface.h"

namespace {

void Terminated(const char *text, size_t size)
{
    if (memchr(text, 0, size) == nullptr)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // An exact-size copy, so that a read past the record is caught.
    std::vector<uint8_t> record(data, data + size);
    std::unique_ptr<SoapParameterRecord> parameters(new SoapParameterRecord());
    const ZelBool read = SoapInterfaceReadRequest(record.data(), (ZelUint32)size, parameters.get());
    if (!read)
        return 0;
    if (size < 8)
        abort();
    uint32_t type;
    memcpy(&type, data, 4);
    // A search by the user's own entity identifier runs as type 13.
    const uint32_t runsAs = type == 14 ? 13 : type;
    if (parameters->type != runsAs || parameters->op.header.faultCode != 1001 ||
        parameters->op.header.httpStatus != 200)
        abort();
    const SoapParameterRecord &p = *parameters;
    // The texts of the record the type fills.
    switch (type)
    {
    case 11:
        Terminated(p.op.link.endpointId, sizeof p.op.link.endpointId);
        Terminated(p.linkVersion, sizeof p.linkVersion);
        Terminated(p.linkPageAddress, sizeof p.linkPageAddress);
        break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        Terminated(p.op.search.query, sizeof p.op.search.query);
        Terminated(p.op.search.entityId, sizeof p.op.search.entityId);
        if (p.op.search.limit > 32)
            abort();
        break;
    case 26:
    case 27:
    case 28:
    case 30:
    case 32:
        Terminated(p.op.room.roomId, sizeof p.op.room.roomId);
        Terminated(p.op.room.pin, sizeof p.op.room.pin);
        Terminated(p.op.room.moderatorPin, sizeof p.op.room.moderatorPin);
        break;
    case 35:
    case 36:
    case 37:
    case 38:
        Terminated(p.op.media.conferenceId, sizeof p.op.media.conferenceId);
        Terminated(p.op.media.participantId, sizeof p.op.media.participantId);
        break;
    case 53:
        Terminated(p.op.token.endpointId, sizeof p.op.token.endpointId);
        break;
    case 72:
        Terminated(p.op.endpointDetails.endpointId, sizeof p.op.endpointDetails.endpointId);
        break;
    default:
        break;
    }
    return 0;
}
