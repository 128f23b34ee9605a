// A test suite over the client library: the OS layer, the log and the client
// modules started once for the suite and stopped after it.
#ifndef ZEL_CLIENT_LIBRARY_TEST_H
#define ZEL_CLIENT_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include "ZelClient.h"
#include "ZelLog.h"
#include "ZelOs.h"

namespace zeltest {

class ClientLibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelClientInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelClientUninitialize();
        ZelLogUninitialize();
        ZelOsUninitialize();
    }
};

}  // namespace zeltest

#endif  // ZEL_CLIENT_LIBRARY_TEST_H
