// The session both the receiver's and the sender's tests run on: the client
// library started once per suite, the virtual clock, a timer manager that
// only the test drives, a counting allocator that must end empty, the
// captured log, and the video connection negotiating the standard test
// formats.
#ifndef ZEL_CLIENT_SESSION_TEST_FIXTURE_H
#define ZEL_CLIENT_SESSION_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "ZelClient.h"
#include "ZelClientLibraryTest.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelCoreTestSupport.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelTime.h"

namespace zeltest {

class ClientSessionFixture : public ClientLibraryTest
{
protected:
    ClientSessionFixture()
    {
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        TestCodec().Reset();
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        ZelStringConstructCStr(&cname, "scxp:me@example.com", alloc.get());
        ZelStringConstructCStr(&name, "Me", alloc.get());
        made = ZelClientMediaSessionConstructWithSrtp(&session, &cname, &name, ZEL_FALSE, nullptr, &timers, nullptr,
                                                      alloc.get(), this) != nullptr;
        if (made)
            made = AddTestConnection(&session, &transport, ZEL_CLIENT_MEDIA_TYPE_VIDEO, StandardTestFormats()) != nullptr;
    }
    ~ClientSessionFixture() override
    {
        if (session.state != nullptr)
            ZelClientMediaSessionDestruct(&session);
        ZelStringDestruct(&name);
        ZelStringDestruct(&cname);
        ZelTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
        ZelTimeVirtualClockUninstall();
    }

    size_t Logged(ZelLogLevel level, const std::string &text) { return log.Find(level, text).size(); }

    CountingAllocator alloc;
    CapturingListener log;
    TestTransport transport;
    ZelTimerManager timers;
    ZelString cname;
    ZelString name;
    ZelClientMediaSession session;
    bool made = false;
};

}  // namespace zeltest

#endif  // ZEL_CLIENT_SESSION_TEST_FIXTURE_H

