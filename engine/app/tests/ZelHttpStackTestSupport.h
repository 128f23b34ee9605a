// Helpers of the HTTP stack tests: the property map filled from a list, one
// send through a fresh stack and session, the test certificates (made once
// per build by testpeers/testportal/makecerts.py, copied once per program)
// and the outside peers (the test portal, openssl s_server, the web-proxy
// peers) as child processes. The program runs in a private network namespace of its own
// (ZelHttpStackTestMain.cpp), so fixed ports are free for it.
#ifndef ZEL_HTTP_STACK_TEST_SUPPORT_H
#define ZEL_HTTP_STACK_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelHttpPropertyMap.h"
#include "TestFileCache.h"
#include "ZelWinHttpStack.h"

namespace zelhttptest {

static const char kPython[] = "/usr/bin/python3";

inline std::string PortalScript(const char *name)
{
    return std::string(ZEL_TEST_PORTAL_DIR) + "/" + name;
}

// A private temporary folder, removed with the object.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/zel-http-XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The certificates of makecerts.py, made once for the program and removed
// when it ends.
inline const TempDir &Certificates()
{
    static TempDir dir;
    static const bool made = [] {
        if (!quorveltest::filecache::PortalCertificates(kPython, PortalScript("makecerts.py"), dir.path()))
            ADD_FAILURE() << "makecerts.py failed";
        return true;
    }();
    (void)made;
    return dir;
}
inline std::string Cert(const std::string &name) { return Certificates().File(name); }

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A property map filled from (name, value) pairs in order.
class Properties
{
public:
    Properties(std::initializer_list<std::pair<const char *, std::string>> items = {})
    {
        ok_ = ZelHttpPropertyMapConstruct(ZelAllocatorGetMalloc(), ZelAllocatorGetMalloc(), &map_) != nullptr;
        for (const auto &item : items)
            Add(item.first, item.second);
    }
    ~Properties()
    {
        if (ok_)
            ZelHttpPropertyMapDestruct(&map_);
    }
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;
    bool Add(const char *name, const std::string &value)
    {
        return ZelHttpPropertyMapInsert(name, &map_, value.c_str()) == ZEL_TRUE;
    }
    ZelHttpPropertyMap *get() { return &map_; }
    bool ok() const { return ok_; }

private:
    ZelHttpPropertyMap map_;
    bool ok_ = false;
};

// What one send gave.
struct Outcome
{
    bool answer = false;
    int status = 0;
    int result = 0;
    std::string body;
    std::string redirect;
};

inline Outcome Send(const std::string &url, Properties &properties, const std::string &body = "")
{
    Outcome out;
    ZelAllocator *a = ZelAllocatorGetMalloc();
    ZelHttpStack *stack = ZelWinHttpStackCreate(a);
    if (stack == nullptr)
    {
        ADD_FAILURE() << "no stack";
        return out;
    }
    ZelString u, b;
    ZelStringConstructCStr(&u, url.c_str(), a);
    ZelStringConstructCStrLen(&b, body.data(), (ZelUint32)body.size(), a);
    ZelHttpSession *session = stack->operations->sessionCreate(stack, &u, a);
    ZelHttpResponse response;
    ZelHttpResponseConstruct(&response, a);
    out.answer = session->operations->sendRequest(session, &b, properties.get(), &response) == ZEL_TRUE;
    out.status = response.httpStatus;
    out.result = response.pluginResult;
    out.body.assign(ZelStringCStr(&response.body), ZelStringLength(&response.body));
    out.redirect.assign(ZelStringCStr(&response.redirectUrl), ZelStringLength(&response.redirectUrl));
    ZelHttpResponseDestruct(&response);
    ZelWinHttpSessionDelete(session);
    ZelStringDestruct(&u);
    ZelStringDestruct(&b);
    ZelAllocatorDeallocate(a, stack, sizeof(ZelHttpStack));
    return out;
}

inline std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "answer " << o.answer << " status " << o.status << " result " << o.result << " body " << o.body;
}

// A peer that prints {"<key>": port} once it listens, or any program.
class Peer
{
public:
    explicit Peer(const std::vector<std::string> &argv) : process_(argv) {}
    int Port(const std::string &key = "listening") { return process_.WaitForNumberAfter("{\"" + key + "\": "); }
    std::string Output() { return process_.Output(); }
    bool WaitFor(const std::string &text) { return process_.WaitFor(text); }
    // The JSON lines of requests the portal printed; with atLeast, first
    // waits (bounded) until that many are printed, since the portal prints a
    // request's line after it has answered it.
    std::vector<std::string> Requests(size_t atLeast = 0)
    {
        if (atLeast > 0)
            process_.WaitUntil([&](const std::string &out) { return RequestLines(out).size() >= atLeast; },
                               std::chrono::seconds(30));
        return RequestLines(Output());
    }

private:
    static std::vector<std::string> RequestLines(const std::string &output)
    {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"request\": ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    zeltlstest::ChildProcess process_;
};

// The test portal with extra arguments; TLS with the named certificate stem
// ("portal", "server", ...) unless stem is empty.
inline std::unique_ptr<Peer> StartPortal(const std::string &stem, std::vector<std::string> extra = {})
{
    std::vector<std::string> argv = {kPython, PortalScript("testportal.py")};
    if (!stem.empty())
    {
        argv.insert(argv.end(), {"--cert", Cert(stem + ".pem"), "--key", Cert(stem + ".key")});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::unique_ptr<Peer>(new Peer(argv));
}

}  // namespace zelhttptest

#endif  // ZEL_HTTP_STACK_TEST_SUPPORT_H
