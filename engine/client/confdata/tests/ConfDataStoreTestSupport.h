// Shared helpers of the conference-data tests: the modules started with the
// stores' invariant checks on, a capture of the module's log records, literal
// documents and a summary of result tables.
#ifndef CONF_DATA_STORE_TEST_SUPPORT_H
#define CONF_DATA_STORE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelCsConfData.h"
#include "ZelCsConfMsg.h"
#include "ZelLog.h"
#include "ZelProtocolConstants.h"

// Every record of one category, as "LEVEL text".
class ConfLogCapture
{
public:
    // The listener is registered by address and carries this object as its user data, so the
    // capture must stay where it is until its destructor has taken the listener out again.
    explicit ConfLogCapture(const char *category)
    {
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        ZelInt32 index = ZelLogCategoryFind(category);
        // The category goes into the set of each level as well as into the overall set, and all
        // levels are switched on, so a record is taken whatever its level.
        for (ZelLogLevel level = 0; level < ZEL_LOG_LEVEL_COUNT; ++level)
            ZelLogCategorySetAdd(&listener_.levelCategories[level], index);
        ZelLogCategorySetAdd(&listener_.categories, index);
        listener_.levels = ZEL_LOG_LEVEL_SET_ALL_LEVELS;
        ZelLogAddListener(&listener_);
    }
    // The listener leaves the logger before it is destructed, so no record can reach it half torn
    // down.
    ~ConfLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    // A copy would share the registered listener's contents without being registered itself, and
    // its destructor would remove and destruct it a second time.
    ConfLogCapture(const ConfLogCapture &) = delete;
    ConfLogCapture &operator=(const ConfLogCapture &) = delete;

    // The whole line has to match, level name and final full stop included; a part of a record's
    // text is not found.
    bool Has(const std::string &line) const
    {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    }
    // Streamed into failed expectations, to show what was logged instead.
    std::string All() const
    {
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all;
    }
    // Grows in the order of logging; a test that checks several steps clears it between them.
    std::vector<std::string> lines;

private:
    // Static because the logger calls a plain function; the object comes back through the user
    // data.
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<ConfLogCapture *>(l->userData)->lines.push_back(std::string(ZelLogLevelGetName(r->level)) + " " +
                                                                     r->message);
    }
    ZelLogListener listener_;
};

// The modules started around each test, with the invariant checks on.
class ConfModules : public ::testing::Test
{
protected:
    // GoogleTest calls TearDown even when an assertion here fails, which is why both capture
    // pointers start as null. The captures begin after both initializations, so records from those
    // are not in them.
    void SetUp() override
    {
        ASSERT_TRUE(ZelCsConfDataInitialize());
        ASSERT_TRUE(ZelCsConfMsgInitialize());
        ZelCsConfDataSetInvariantChecks(ZEL_TRUE);
        log_ = new ConfLogCapture("ZelCsConfData");
        msgLog_ = new ConfLogCapture("ZelCsConfMsg");
    }
    // Runs in the reverse order of SetUp. A derived fixture calls this last, since its stores have
    // to be cleared while the modules are still up.
    void TearDown() override
    {
        delete msgLog_;
        delete log_;
        ZelCsConfMsgUninitialize();
        ZelCsConfDataUninitialize();
    }
    // Usable only between SetUp and TearDown, as the capture exists no longer than that.
    ConfLogCapture &Log() { return *log_; }
    ConfLogCapture &MsgLog() { return *msgLog_; }

    // xmllint's complaints about doc against a hand-written schema; empty
    // when it validates.
    static std::string SchemaErrors(const std::string &doc, const char *schema)
    {
        // xmllint is given a file, so the document is written out first.
        std::string file = TempFile(doc);
        int status;
        // xmllint writes its verdict and its complaints to stderr; the redirection brings both
        // into the returned text.
        std::string out = RunCommand(std::string("xmllint --noout --schema " ZEL_CONFDATA_TEST_SCHEMAS "/") + schema +
                                         " " + file + " 2>&1",
                                     &status);
        RunCommand("rm -f " + file, &status);
        return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
    }

private:
    ConfLogCapture *log_ = nullptr;
    ConfLogCapture *msgLog_ = nullptr;
};

// A string over the process-wide allocator.
class ConfText
{
public:
    // The length is passed along, so the text does not depend on a terminator.
    explicit ConfText(const std::string &text)
    {
        ZelStringConstructCStrLen(&s_, text.data(), (ZelUint32)text.size(), ZelAllocatorGetMalloc());
    }
    ~ConfText() { ZelStringDestruct(&s_); }
    ConfText(const ConfText &) = delete;
    ConfText &operator=(const ConfText &) = delete;
    // Lets a test write &alt where the C functions expect a const ZelString pointer. The address
    // of the ConfText itself is therefore not available through the plain operator.
    const ZelString *operator&() const { return &s_; }
    ZelString *Get() { return &s_; }

private:
    ZelString s_;
};

// A ConfData Notify document around body.
inline std::string ConfDataDoc(const std::string &body)
{
    // The body goes in verbatim after the fixed header elements, so it must be complete, already
    // escaped table elements.
    return "<ZelCsConfDataParser:ConfDataMessage xmlns:ZelCsConfDataParser=\"" ZEL_NAMESPACE_CONFDATA
           "\"><Version>1.0.1.0</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>" +
           body + "</ZelCsConfDataParser:ConfDataMessage>";
}

// The items are joined without separators; an empty string gives an empty Updates element.
inline std::string CameraTable(bool full, const std::string &items)
{
    return std::string("<CameraTable><Full>") + (full ? "true" : "false") + "</Full><Updates>" + items +
           "</Updates></CameraTable>";
}

// A camera item; an empty uri leaves ParticipantUri out, fields false leaves
// the five descriptive texts out.
inline std::string Cam(const char *type, const char *alt, const char *id, const char *uri = "sip:a@example.com",
                       bool fields = true, const char *name = "n")
{
    // Nothing is escaped here. Cam("Remove", "b", "2", "", false) yields just InfoType, AltId and
    // CameraId.
    std::string item = std::string("<Cameras><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><CameraId>" +
                       id + "</CameraId>";
    // The name is used only in this branch, so passing one together with fields false has no
    // effect.
    if (fields)
        item += std::string("<CameraName>") + name +
                "</CameraName><CameraType>t</CameraType><CameraControl>c</CameraControl><CameraSource>s</"
                "CameraSource><CameraStatus>Ready</CameraStatus>";
    // Looks at the first character, so leaving the uri out takes an empty string and not a null
    // pointer.
    if (*uri != '\0')
        item += std::string("<ParticipantUri>") + uri + "</ParticipantUri>";
    return item + "</Cameras>";
}

// A parsed document that deletes itself.
class Parsed
{
public:
    // A document that cannot be parsed leaves a null message, which tests check through Get()
    // before they use it.
    explicit Parsed(const std::string &doc)
        : message_(ZelCsConfDataMessageConstructFromXml(doc.data(), (ZelUint32)doc.size()))
    {
    }
    ~Parsed()
    {
        if (message_ != nullptr)
            ZelCsConfDataParserMessageDelete(message_);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    ZelCsConfDataMessage *Get() const { return message_; }

private:
    ZelCsConfDataMessage *message_;
};

// A result message (id 0, Notify) that destructs itself.
class Result
{
public:
    // The message lives inside this object, so it is destructed in place, whereas Parsed deletes
    // one that it was handed.
    Result() { ZelCsConfDataMessageConstruct(&message_, 0, ZELCSCONFDATAPARSERMESSAGETYPES_Notify); }
    ~Result() { ZelCsConfDataParserMessageDestruct(&message_); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ZelCsConfDataMessage *Get() { return &message_; }
    // An empty string stands for a failed encoding. The ZelString is filled by the encoder, so it
    // is read and destructed only after success.
    std::string Xml()
    {
        ZelString s;
        if (ZelCsConfDataMessageEncodeToXml(&s, &message_) == NULL)
            return "";
        std::string text = ZelStringCStr(&s);
        ZelStringDestruct(&s);
        return text;
    }
    // The tables as "Kind[ full]: InfoType key, ..." lines.
    std::string Summary()
    {
        // The order is fixed as cameras, recorders, participants, routers, whatever order the
        // tables were added in. A missing table gives no line, while an empty one still gives its
        // heading, such as "Camera:".
        std::string out;
        ZelUint8 full;
        // Indexed by the numeric InfoType, so the order of the names must follow the enumeration;
        // a value of 4 or more prints as "?".
        static const char *const kTypes[] = {"Remove", "Change", "Add", "Other"};
        auto type = [](ZelUint32 t) { return t < 4 ? kTypes[t] : "?"; };
        ZelVector_ZelCsConfDataParserCameraType *cameras;
        // The second getter runs only if the first succeeded, so neither the flag nor the list is
        // read when the table is absent.
        if (ZelCsConfDataMessageGetCameraTableFull(&message_, &full) &&
            ZelCsConfDataMessageGetCameraTable(&message_, &cameras))
        {
            out += std::string("Camera") + (full ? " full" : "") + ":";
            for (ZelUint32 i = 0; i < ZelCsConfDataMessageCameraListGetSize(cameras); ++i)
                out += std::string(" ") + type(cameras->begin[i].InfoType) + " " +
                       ZelStringCStr(&cameras->begin[i].AltId) + "/" + ZelStringCStr(&cameras->begin[i].CameraId);
            out += "\n";
        }
        // Recorders have a two-part key like cameras, printed as AltId/RecorderId, for example
        // "Add a/1".
        ZelVector_ZelCsConfDataParserRecorderType *recorders;
        if (ZelCsConfDataMessageGetRecorderTableFull(&message_, &full) &&
            ZelCsConfDataMessageGetRecorderTable(&message_, &recorders))
        {
            out += std::string("Recorder") + (full ? " full" : "") + ":";
            for (ZelUint32 i = 0; i < ZelCsConfDataMessageRecorderListGetSize(recorders); ++i)
                out += std::string(" ") + type(recorders->begin[i].InfoType) + " " +
                       ZelStringCStr(&recorders->begin[i].AltId) + "/" + ZelStringCStr(&recorders->begin[i].RecorderId);
            out += "\n";
        }
        // A participant is keyed by its AltId alone.
        ZelVector_ZelCsConfDataParserParticipantType *participants;
        if (ZelCsConfDataMessageGetParticipantTableFull(&message_, &full) &&
            ZelCsConfDataMessageGetParticipantTable(&message_, &participants))
        {
            out += std::string("Participant") + (full ? " full" : "") + ":";
            for (ZelUint32 i = 0; i < ZelCsConfDataMessageParticipantListGetSize(participants); ++i)
                out += std::string(" ") + type(participants->begin[i].InfoType) + " " +
                       ZelStringCStr(&participants->begin[i].AltId);
            out += "\n";
        }
        // A router is keyed by its RouterId alone.
        ZelVector_ZelCsConfDataParserRouterType *routers;
        if (ZelCsConfDataMessageGetRouterTableFull(&message_, &full) &&
            ZelCsConfDataMessageGetRouterTable(&message_, &routers))
        {
            out += std::string("Router") + (full ? " full" : "") + ":";
            for (ZelUint32 i = 0; i < ZelCsConfDataMessageRouterListGetSize(routers); ++i)
                out += std::string(" ") + type(routers->begin[i].InfoType) + " " +
                       ZelStringCStr(&routers->begin[i].RouterId);
            out += "\n";
        }
        return out;
    }

private:
    ZelCsConfDataMessage message_;
};

#endif  // CONF_DATA_STORE_TEST_SUPPORT_H
