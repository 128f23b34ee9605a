// Helpers of the transport tests: the module started for one scope, waiting
// on a condition without sleeping, and scenarios run in a child process
// inside private network or mount namespaces.
#ifndef ZEL_TRANSPORT_TEST_SUPPORT_H
#define ZEL_TRANSPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ZelTransport.h"

namespace zeltransporttest {

class ModuleScope
{
public:
    ModuleScope() { ok_ = ZelTransportInitialize(); }
    ~ModuleScope()
    {
        if (ok_)
            ZelTransportUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Spins (yielding) until predicate holds; false after a generous deadline.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Child scenarios: each runs in a fresh process (this test binary started
// again) after it made its namespaces; it prints failures and returns the
// number of failed checks.
typedef int (*ChildScenario)();
struct ChildScenarioEntry
{
    const char *name;
    ChildScenario run;
    bool networkNamespace;
    bool mountNamespace;
};
const ChildScenarioEntry *FindChildScenario(const std::string &name);

// Runs the named scenario in a child; the exit code, or 77 when the
// namespaces could not be made. output gets what the child printed.
int RunChildScenario(const char *name, std::string *output);

// Registers a scenario (at static initialisation).
struct ChildScenarioRegistrar
{
    ChildScenarioRegistrar(const char *name, ChildScenario run, bool network, bool mount);
};

}  // namespace zeltransporttest

// A check inside a child scenario: prints and counts a failure.
#define ZEL_CHILD_CHECK(failures, condition)                                                        \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            (failures)++;                                                                          \
        }                                                                                          \
    } while (0)

#endif  // ZEL_TRANSPORT_TEST_SUPPORT_H
