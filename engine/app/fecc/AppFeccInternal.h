// What AppFecc.cpp (camera control and conference information) and
// AppFeccMessages.cpp (texts, commands and participant details) share: the
// one state, its lock, and the participant lookups.
#ifndef APP_FECC_INTERNAL_H
#define APP_FECC_INTERNAL_H

#include <condition_variable>
#include <mutex>
#include <string>

#include "AppFecc.h"
#include "AppYcapClient.h"
#include "ZelClientUtils.h"
#include "ZelCsConfClient.h"
#include "ZelLog.h"
#include "ZelRemoteParticipant.h"

#define FECC_LOG(level, ...) ZEL_LOG_PRINTF((level), AppFeccGetLogCategory(), __VA_ARGS__)

namespace appfecc {

// The record handed as user data to the application-control client and to
// the conference client.
struct LogicPlus
{
    ZelUint8 valid;
    ZelUint8 overYcap;       // camera control goes as RemoteControl indications
    ZelUint32 replyChannel;  // 1 "Camera", 2 "Recording"
    AppLogic *logic;
    ZelLocalParticipant *localParticipant;
    void *renderer;
    ZelCsConfClient confClient;
};

struct State
{
    std::mutex lock;
    std::condition_variable idle;  // users reached zero
    ZelUint32 users;               // callers inside the conference client or local participant
    AppYcapClient *ycap;
    ZelUint8 webcastOn;
    ZelUint8 recordingOn;
    LogicPlus plus;
    ZelUint32 count;
    char uris[APP_FECC_MAX_PARTICIPANTS][APP_FECC_URI_SIZE];
    ZelUint8 privacy[APP_FECC_MAX_PARTICIPANTS];
    ZelUint8 controlledSet;
    char controlledUri[APP_FECC_URI_SIZE];
    // From the call.
    void *appParticipant;
    std::string callLocalUri;  // set by the call; empty: the local participant's own
    std::string localUri;      // the one in use, fixed at init
};

State &Fecc();

// While a Use is alive and ok(), the conference client and the local
// participant stay constructed: the uninit waits for every Use to end.
class Use
{
public:
    Use();
    ~Use();
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    bool ok() const { return ok_; }
    AppLogic *logic() const { return logic_; }
    ZelLocalParticipant *lp() const { return lp_; }
    ZelCsConfClient *client() const { return client_; }
    void *renderer() const { return renderer_; }
    const std::string &localUri() const { return localUri_; }

private:
    bool ok_ = false;
    AppLogic *logic_ = nullptr;
    ZelLocalParticipant *lp_ = nullptr;
    ZelCsConfClient *client_ = nullptr;
    void *renderer_ = nullptr;
    std::string localUri_;
};

// Copies text into a field of size bytes, cut and always terminated.
void CopyText(char *field, size_t size, const char *text);
// The log-safe form of a text (a digest at confidentiality level 1).
std::string LogSafe(const char *text);

// A participant as the lookups return it.
struct Found
{
    bool found = false;
    std::string uri;
    std::string name;
    bool hasVideo = false;
    ZelInt32 position = 24;
    ZelRemoteParticipant handle{nullptr};  // referenced while found
    Found() = default;
    Found(const Found &) = delete;
    Found &operator=(const Found &) = delete;
    ~Found();
};

// The participant of uri among the call's remote participants; none (with
// "Found self in %s") for the local URI. refresh fetches the list again.
void GetRemoteParticipant(const Use &use, const char *uri, bool refresh, Found *out);

// Sends an OUT event through the logic (never under the state lock).
void SendOut(AppLogic *logic, ZelUint32 id, void *block, ZelUint32 size);

// The conference client's text-message listener slot.
void TextMessageListener(ZelCsConfClient *client, void *user, const char *sender, const ZelString *text,
                         ZelUint8 broadcast);

}  // namespace appfecc

#endif  // APP_FECC_INTERNAL_H
