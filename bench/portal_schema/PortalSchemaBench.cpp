// The portal binding against libxml2 on the replies a guest's sign-in reads
// (the guest sign-in reply and a SOAP fault with a fault element in its
// detail, both canned replies of the portal test peer) and on a search reply
// of 32 entities, the portal data cache's page.
//
// The binding's parse into its records, against libxml2's xmlReadMemory
// followed by a walk of the tree that copies the same fields (texts into
// strings, the integer and booleans into numbers, the fault element into its
// number) into a plain structure. Both sides are checked to read the same
// values before anything is timed.
//
// After the run the program prints each binding time as a ratio of
// libxml2's (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "YcsoapSchema.h"
#include "ZelAllocator.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

namespace {

const char kSearch32[] = "search32";

// A search reply of 32 entities, each with the elements the cache copies and
// a room mode.
std::string Search32()
{
    std::string doc = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "xmlns:ns1=\"http://portal.example.test/v1_1\"><soapenv:Body><ns1:SearchResponse>"
                      "<total>32</total>";
    for (int i = 0; i < 32; ++i)
    {
        std::string n = std::to_string(1000 + i);
        doc += "<Entity><entityID>" + n + "</entityID><participantID>p" + n +
               "</participantID><EntityType>Member</EntityType><ownerID>0</ownerID><displayName>User " + n +
               " Example</displayName><extension>" + n + "</extension><emailAddress>user" + n +
               "@example.test</emailAddress><tenant>Default</tenant><description>d</description>"
               "<Language>en</Language><MemberStatus>Online</MemberStatus><MemberMode>Available</MemberMode>"
               "<canCallDirect>true</canCallDirect><canJoinMeeting>true</canJoinMeeting>"
               "<isInMyContacts>false</isInMyContacts><RoomStatus>Empty</RoomStatus><RoomMode><roomURL>"
               "https://portal.example.test/r?key=" + n + "</roomURL><isLocked>false</isLocked>"
               "<hasPIN>false</hasPIN></RoomMode></Entity>";
    }
    return doc + "</ns1:SearchResponse></soapenv:Body></soapenv:Envelope>";
}

std::string ReadReply(const char *name)
{
    if (strcmp(name, kSearch32) == 0)
        return Search32();
    std::ifstream in(std::string(PORTAL_REPLIES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty())
        std::abort();
    return text.str();
}

struct Fields
{
    std::vector<std::string> texts;
    std::vector<long> numbers;
    bool operator==(const Fields &o) const { return texts == o.texts && numbers == o.numbers; }
};

const char *const kFaultElements[] = {"InvalidArgumentFault", "GeneralFault", "ConferenceLockedFault",
                                      "WrongPinFault", "WrongPINFault", "ResourceNotAvailableFault",
                                      "AccessRestrictedFault", "EndpointNotBoundFault", "RoomIsFullFault",
                                      "ControlMeetingFault", "PrefixNotConfiguredFault", nullptr};

void Walk(xmlNode *node, Fields *f)
{
    for (xmlNode *n = node; n != nullptr; n = n->next)
    {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        const char *name = (const char *)n->name;
        if (n->parent != nullptr && n->parent->type == XML_ELEMENT_NODE &&
            strcmp((const char *)n->parent->name, "detail") == 0)
        {
            for (long i = 0; kFaultElements[i] != nullptr; ++i)
                if (strcmp(kFaultElements[i], name) == 0)
                    f->numbers.push_back(i + 1);
        }
        xmlNode *child = n->children;
        if (child != nullptr && child->type == XML_TEXT_NODE && child->next == nullptr)
        {
            const char *text = (const char *)child->content;
            if (strcmp(name, "guestID") == 0 || strcmp(name, "total") == 0)
                f->numbers.push_back(strtol(text, nullptr, 0));
            else if (strcmp(name, "isLocked") == 0 || strcmp(name, "hasPin") == 0 || strcmp(name, "hasPIN") == 0 ||
                     strncmp(name, "can", 3) == 0 || strcmp(name, "isInMyContacts") == 0)
                f->numbers.push_back(strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0);
            else
                f->texts.emplace_back(text);
        }
        else
        {
            Walk(n->children, f);
        }
    }
}

Fields Libxml2Read(const std::string &doc)
{
    Fields f;
    xmlDoc *d = xmlReadMemory(doc.data(), (int)doc.size(), nullptr, nullptr, XML_PARSE_NONET);
    if (d == nullptr)
        std::abort();
    Walk(xmlDocGetRootElement(d), &f);
    xmlFreeDoc(d);
    return f;
}

void Optional(Fields *f, const char *text)
{
    if (text != nullptr)
        f->texts.emplace_back(text);
}

// The same fields out of the binding's records.
Fields BindingFields(const YcsoapResponseBody *body)
{
    Fields f;
    const YcsoapResponses *r = YcsoapResponseBodyGetBody(body);
    if (const YcsoapLogInGuestResponseParam *g = YcsoapResponsesGetLogInAsGuestResponse(r))
    {
        f.numbers.push_back(g->guestID);
        f.numbers.push_back(g->isLocked);
        f.numbers.push_back(g->hasPin);
        Optional(&f, YcsoapLogInGuestResponseParamGetSmaddressCStr(g));
        Optional(&f, YcsoapLogInGuestResponseParamGetProxyaddressCStr(g));
        Optional(&f, YcsoapLogInGuestResponseParamGetLoctagCStr(g));
        f.texts.emplace_back(YcsoapLogInGuestResponseParamGetUnCStr(g));
        f.texts.emplace_back(YcsoapLogInGuestResponseParamGetPakCStr(g));
        f.texts.emplace_back(YcsoapLogInGuestResponseParamGetPortalCStr(g));
        f.texts.emplace_back(YcsoapLogInGuestResponseParamGetPortalVersionCStr(g));
        Optional(&f, YcsoapLogInGuestResponseParamGetReverseProxyCStr(g));
        Optional(&f, YcsoapLogInGuestResponseParamGetClientIPAddressCStr(g));
        Optional(&f, YcsoapLogInGuestResponseParamGetPak2CStr(g));
    }
    else if (const YcsoapSearchResponseParam *search = YcsoapResponsesGetSearchResponse(r))
    {
        f.numbers.push_back(search->total);
        const ZelVector_YcsoapEntityParam *list = YcsoapSearchResponseParamGetEntity(search);
        for (const YcsoapEntityParam *e = list != nullptr ? list->begin : nullptr; list != nullptr && e != list->end; ++e)
        {
            // In document order, as the tree walk meets them.
            f.texts.emplace_back(YcsoapEntityParamGetEntityIDCStr(e));
            Optional(&f, YcsoapEntityParamGetParticipantIDCStr(e));
            f.texts.emplace_back(YcsoapEntityParamGetEntityTypeCStr(e));
            Optional(&f, YcsoapEntityParamGetOwnerIDCStr(e));
            f.texts.emplace_back(YcsoapEntityParamGetDisplayNameCStr(e));
            f.texts.emplace_back(YcsoapEntityParamGetExtensionCStr(e));
            Optional(&f, YcsoapEntityParamGetEmailAddressCStr(e));
            Optional(&f, YcsoapEntityParamGetTenantCStr(e));
            f.texts.emplace_back(YcsoapEntityParamGetDescriptionCStr(e));
            Optional(&f, YcsoapEntityParamGetLanguageCStr(e));
            Optional(&f, YcsoapEntityParamGetMemberStatusCStr(e));
            Optional(&f, YcsoapEntityParamGetMemberModeCStr(e));
            for (const ZelUint8 *b : {YcsoapEntityParamGetCanCallDirect(e), YcsoapEntityParamGetCanJoinMeeting(e),
                                      YcsoapEntityParamGetCanRecordMeeting(e), YcsoapEntityParamGetIsInMyContacts(e)})
                if (b != nullptr)
                    f.numbers.push_back(*b);
            Optional(&f, YcsoapEntityParamGetRoomStatusCStr(e));
            if (const YcsoapRoomModeParam *m = YcsoapEntityParamGetRoomMode(e))
            {
                Optional(&f, YcsoapRoomModeParamGetRoomURLCStr(m));
                f.numbers.push_back(m->isLocked);
                if (const ZelUint8 *p = YcsoapRoomModeParamGetHasPIN(m))
                    f.numbers.push_back(*p);
            }
        }
    }
    else if (const YcsoapFaultResponseParam *fault = YcsoapResponsesGetFault(r))
    {
        f.texts.emplace_back(YcsoapFaultResponseParamGetFaultcodeCStr(fault));
        f.texts.emplace_back(YcsoapFaultResponseParamGetFaultstringCStr(fault));
        const YcsoapDetailParam *detail = YcsoapFaultResponseParamGetDetail(fault);
        ZelUint32 selector = YcsoapDetailParamGetSelection(detail);
        if (selector != 0)
        {
            f.numbers.push_back(selector);
            // Every fault element is an error message record.
            Optional(&f, YcsoapErrorMessageParamGetErrorMessageCStr(&detail->Choice.value.InvalidArgumentFault));
        }
    }
    return f;
}

Fields BindingRead(const std::string &doc)
{
    YcsoapResponseBody *body = YcsoapResponseBodyCreateFromXml(doc.c_str(), ZelAllocatorGetDefault());
    if (body == nullptr)
        std::abort();
    Fields f = BindingFields(body);
    YcsoapResponseBodyDelete(body);
    return f;
}

void BindingParse(benchmark::State &state, const char *file)
{
    const std::string text = ReadReply(file);
    for (auto _ : state)
    {
        Fields f = BindingRead(text);
        benchmark::DoNotOptimize(f);
    }
}

void Libxml2Parse(benchmark::State &state, const char *file)
{
    const std::string text = ReadReply(file);
    for (auto _ : state)
    {
        Fields f = Libxml2Read(text);
        benchmark::DoNotOptimize(f);
    }
}

const char kGuest[] = "08-LogInAsGuestResponse.xml";
const char kFault[] = "11-Fault.xml";

BENCHMARK_CAPTURE(BindingParse, guest_sign_in, kGuest);
BENCHMARK_CAPTURE(Libxml2Parse, guest_sign_in, kGuest);
BENCHMARK_CAPTURE(BindingParse, fault, kFault);
BENCHMARK_CAPTURE(Libxml2Parse, fault, kFault);
BENCHMARK_CAPTURE(BindingParse, search32, kSearch32);
BENCHMARK_CAPTURE(Libxml2Parse, search32, kSearch32);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelXmlParserInitialize() || !ZelXsdParserInitialize())
        return 1;
    xmlInitParser();
    for (const char *file : {kGuest, kFault, kSearch32})
    {
        std::string doc = ReadReply(file);
        Fields ours = BindingRead(doc);
        if (!(ours == Libxml2Read(doc)) || ours.texts.empty())
        {
            std::fprintf(stderr, "the two readers disagree on %s\n", file);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BindingParse/guest_sign_in", "Libxml2Parse/guest_sign_in",
                        "read guest sign-in reply (goal <= 1.5)");
    reporter.PrintRatio("BindingParse/fault", "Libxml2Parse/fault", "read SOAP fault (goal <= 1.5)");
    reporter.PrintRatio("BindingParse/search32", "Libxml2Parse/search32", "read search reply, 32 entities (goal <= 1.5)");
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
