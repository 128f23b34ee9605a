// The tunnel-owner pair of the membership stack's tests.
#include "ZelCmcpTunnelPair.h"

#include <string.h>

#include <utility>

namespace zelcmcptest {

namespace {

// Gets from a session handle back to the TunnelEnd around it: the session is a member, so stepping
// back by its offset gives the start of the end. This holds only for handles made by
// TunnelPair::Handle(); the handle of a session that is not inside a TunnelEnd would lead to
// unrelated memory.
TunnelEnd *EndOf(ZelScxpSessionHandle h)
{
    ZelScxpSession *s = ZelScxpSessionFromHandle(h);
    return (TunnelEnd *)((char *)s - offsetof(TunnelEnd, session));
}

ZelBool GetRemoteUri(ZelScxpSessionHandle h, ZelString *out)
{
    return ZelStringAppendCStr(out, EndOf(h)->peerUri.c_str()) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool SendTunnelled(ZelScxpSessionHandle h, const char *protocol, const char *content, ZelUint32 length,
                      ZelScxpGenericCommandCallback callback, void *userData)
{
    TunnelEnd *end = EndOf(h);
    return end->pair->Send(end->index, protocol, content, length, callback, userData) ? ZEL_TRUE : ZEL_FALSE;
}

ZelScxpSessionInterface MakeInterface()
{
    // The braces clear the table, so each operation not set below stays null; a stack that starts
    // to call another one needs it filled in here.
    ZelScxpSessionInterface i{};
    i.GetRemoteUri = GetRemoteUri;
    i.SendGenericCommandWithCallback = SendTunnelled;
    return i;
}

const ZelScxpSessionInterface kInterface = MakeInterface();

// The ends are members of the pair and are not freed one by one, so a count that drops to zero
// must release nothing.
void NoRelease(ZelRefCounted *)
{
}

}  // namespace

TunnelPair::TunnelPair(const std::string &peerOf0, const std::string &peerOf1)
{
    for (int i = 0; i < 2; i++)
    {
        TunnelEnd &e = ends_[i];
        e.pair = this;
        e.index = i;
        e.peerUri = i == 0 ? peerOf0 : peerOf1;
        ZelRefCountedConstruct(&e.refs, NoRelease);
        e.session.interface = &kInterface;
        e.session.dialog.owner = &e.refs;
    }
}

TunnelPair::~TunnelPair()
{
    FailAll();
}

// Queues a copy and returns at once; done is called later by Deliver, Drop or Fail, outside
// mutex_. A refused send returns false and its done is not called.
bool TunnelPair::Send(int from, const char *protocol, const char *text, ZelUint32 length,
                      ZelScxpGenericCommandCallback done, void *context)
{
    if (ends_[from].refuseSends)
        return false;
    Tunnelled t;
    t.from = from;
    t.protocol = protocol;
    t.text.assign(text, length);
    t.done = done;
    t.context = context;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(t));
    return true;
}

size_t TunnelPair::Pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::string TunnelPair::Peek(size_t i)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < queue_.size() ? queue_[i].text : std::string();
}

bool TunnelPair::PeekIs(size_t i, const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < queue_.size() && queue_[i].text == text;
}

Tunnelled TunnelPair::Take(size_t i)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The default Tunnelled has a null done, which Deliver, Drop and Fail read as nothing taken,
    // so an index past the end has no effect.
    if (i >= queue_.size())
        return Tunnelled();
    Tunnelled t = std::move(queue_[i]);
    queue_.erase(queue_.begin() + (long)i);
    return t;
}

std::string TunnelPair::Deliver(size_t i, const ZelPacket *parsed)
{
    Tunnelled t = Take(i);
    if (t.done == nullptr)
        return std::string();
    int to = 1 - t.from;
    // The sender hears of its success before the receiver sees the packet, so an answer sent while
    // the packet is processed is queued after the completion.
    t.done(Handle(t.from), t.context, ZEL_TRUE);
    if (ends_[to].stack != nullptr && parsed != nullptr)
        ZelCmcpSignalingStackProcessParsedPacketFromTunnel(ends_[to].stack, (void *)Handle(to), parsed);
    else if (ends_[to].stack != nullptr)
        ZelCmcpSignalingStackProcessPacketFromTunnel(ends_[to].stack, (void *)Handle(to), t.text.data(),
                                                     (ZelUint32)t.text.size());
    return std::move(t.text);
}

void TunnelPair::DeliverAll(size_t limit)
{
    for (size_t n = 0; n < limit; n++)
    {
        size_t found = SIZE_MAX;
        {
            // The lock covers the search alone: Deliver locks mutex_ again in Take, and the stack
            // may call Send, either of which would deadlock on a mutex still held.
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < queue_.size() && found == SIZE_MAX; i++)
                if (ends_[1 - queue_[i].from].stack != nullptr)
                    found = i;
        }
        if (found == SIZE_MAX)
            return;
        Deliver(found);
    }
}

std::string TunnelPair::Drop(size_t i)
{
    Tunnelled t = Take(i);
    if (t.done != nullptr)
        t.done(Handle(t.from), t.context, ZEL_TRUE);
    return std::move(t.text);
}

std::string TunnelPair::Fail(size_t i)
{
    Tunnelled t = Take(i);
    if (t.done != nullptr)
        t.done(Handle(t.from), t.context, ZEL_FALSE);
    return std::move(t.text);
}

void TunnelPair::FailAll()
{
    // Pending() is asked anew each round, so a packet that a failing completion sends is failed as
    // well.
    while (Pending() > 0)
        Fail(0);
}

void TunnelPair::Inject(int end, const std::string &text)
{
    if (ends_[end].stack != nullptr)
        ZelCmcpSignalingStackProcessPacketFromTunnel(ends_[end].stack, (void *)Handle(end), text.data(),
                                                     (ZelUint32)text.size());
}

std::string PacketAttribute(const std::string &packet, const char *name)
{
    // The leading space keeps the name from matching the tail of a longer one, and the test
    // against the first closing bracket keeps the search inside the first tag.
    std::string key = std::string(" ") + name + "=\"";
    size_t at = packet.find(key);
    size_t end = packet.find('>');
    if (at == std::string::npos || at > end)
        return std::string();
    at += key.size();
    return packet.substr(at, packet.find('"', at) - at);
}

unsigned PacketTransactionId(const std::string &packet)
{
    size_t at = packet.find("transactionId=\"");
    // 15 is the length of transactionId=" and strtoul stops at the closing quote, so
    // transactionId="42" gives 42.
    return at == std::string::npos ? 0u : (unsigned)strtoul(packet.c_str() + at + 15, nullptr, 10);
}

std::string PacketBody(const std::string &packet)
{
    size_t open = packet.find("transactionId=\"");
    if (open == std::string::npos)
        return std::string();
    open = packet.find('>', open) + 1;
    size_t close = packet.rfind("</");
    // The last closing tag is the packet's and the one before it the request's or response's, so
    // the body ends where that second one starts.
    close = packet.rfind("</", close - 1);
    return packet.substr(open, close - open);
}

std::vector<std::string> ReplyCodes(const std::string &packet)
{
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = packet.find("<reply result=\"", at)) != std::string::npos)
    {
        at += 15;
        out.push_back(packet.substr(at, packet.find('"', at) - at));
    }
    return out;
}

std::string ResponseTo(const std::string &packet, const std::string &body)
{
    return "<packet srcUri=\"" + PacketAttribute(packet, "dstUri") + "\" dstUri=\"" + PacketAttribute(packet, "srcUri") +
           "\" version=\"2\"><response transactionId=\"" + std::to_string(PacketTransactionId(packet)) + "\">" + body +
           "</response></packet>";
}

std::string RequestAfter(const std::string &packet, unsigned transactionId, const std::string &body)
{
    return "<packet srcUri=\"" + PacketAttribute(packet, "dstUri") + "\" dstUri=\"" + PacketAttribute(packet, "srcUri") +
           "\" version=\"2\"><request transactionId=\"" + std::to_string(transactionId) + "\">" + body +
           "</request></packet>";
}

}  // namespace zelcmcptest
