// Shared helpers of the signalling tests: strings, the two independent
// judges of written XML (xmllint and Python's ElementTree, run as separate
// processes) and a capture of the binding parser's error log.
#ifndef SIGNALING_TEST_SUPPORT_H
#define SIGNALING_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "ZelXmlTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZelLog.h"
#include "ZelString.h"
#include "ZelTextTestAllocator.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

inline std::string Str(const ZelString *s)
{
    return s != nullptr ? std::string(ZelStringCStr(s), ZelStringLength(s)) : std::string("<null>");
}

// A string over the allocator that a test destructs itself.
class TestString
{
public:
    explicit TestString(ZelAllocator *a, const std::string &text = "")
    {
        ZelStringConstructCStrLen(&s_, text.data(), (ZelUint32)text.size(), a);
    }
    ~TestString() { ZelStringDestruct(&s_); }
    TestString(const TestString &) = delete;
    TestString &operator=(const TestString &) = delete;
    ZelString *get() { return &s_; }
    std::string str() const { return Str(&s_); }
    void clear() { ZelStringAssignCStr(&s_, ""); }

private:
    ZelString s_;
};

// Writes text into a fresh temporary file; returns its path.
inline std::string TempFile(const std::string &text)
{
    char path[] = "/tmp/zelsignalingXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return path;
}

// Runs a shell command line, returning its standard output and exit status.
inline std::string RunCommand(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
    {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// True when xmllint finds the document well formed.
inline bool XmllintAccepts(const std::string &doc)
{
    std::string path = TempFile(doc);
    int status;
    std::string out = RunCommand("xmllint --noout " + path + " 2>&1", &status);
    unlink(path.c_str());
    EXPECT_EQ(status, 0) << out << "\n" << doc;
    return status == 0;
}

// Evaluates Python expressions over the document's root element r (read by
// xml.etree.ElementTree), one result per line.
inline std::vector<std::string> PyRead(const std::string &doc, const std::vector<std::string> &expressions)
{
    std::string script = "import sys, xml.etree.ElementTree as E\nr = E.parse(sys.argv[1]).getroot()\n";
    for (const std::string &e : expressions)
        script += "print(repr(" + e + "))\n";
    std::string docPath = TempFile(doc);
    std::string scriptPath = TempFile(script);
    int status;
    std::string out = RunCommand("/usr/bin/python3 " + scriptPath + " " + docPath + " 2>&1", &status);
    unlink(docPath.c_str());
    unlink(scriptPath.c_str());
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size())
    {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Collects the error records of the binding parser.
using ParserLog = XsdLogCapture;

// Starts the modules the parser logs through.
class SignalingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelXmlParserInitialize());
        ASSERT_TRUE(ZelXsdParserInitialize());
    }
    void TearDown() override
    {
        JudgeWritten();
        ZelXsdParserUninitialize();
        ZelXmlParserUninitialize();
    }

    // Records a text the test wrote; at the end of the test xmllint must find
    // every one well formed (fragments are judged inside a wrapper element).
    const std::string &Written(const std::string &text, bool fragment = false)
    {
        written_.push_back(fragment ? "<fragment>" + text + "</fragment>" : text);
        return text;
    }

    void JudgeWritten()
    {
        if (written_.empty())
            return;
        std::string files;
        for (const std::string &doc : written_)
            files += " " + TempFile(doc);
        int status;
        std::string out = RunCommand("xmllint --noout" + files + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        RunCommand("rm -f" + files, &status);
        written_.clear();
    }

    // Runs step with the n-th allocation failing, for every n until a run
    // needs no more allocations than n; step reports whether it succeeded.
    // Every run must leave nothing allocated.
    template <class Step>
    void EveryAllocationFails(Step step)
    {
        for (int n = 1;; ++n)
        {
            ZelTextTestAllocator a;
            a.FailAt(n);
            bool ok = step(a.get());
            ASSERT_EQ(a.outstanding(), 0u) << "allocation " << n;
            if (a.requests() < n)
            {
                EXPECT_TRUE(ok) << "a run without a failed allocation failed";
                break;
            }
            ASSERT_LT(n, 100000);
        }
    }

private:
    std::vector<std::string> written_;
};

// The death-test pattern of a failed position check of a list instance: the
// check's text, the instance function and the source file, as the assertion
// handler prints them.
inline std::string ListCheckFailure(const std::string &text, const std::string &function, const std::string &file)
{
    std::string pattern;
    for (char c : "Assertion failed: (" + text + "), function " + function + ", file " + file + ", line ")
    {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Breaks each position and range rule of a list instance once, on a vector
// with room for four and no element: positions past the end, erasing at the
// end, a range outside the vector and ranges given backwards. No element is
// read: the checks come first.
template <class V, class T>
void ExpectListPositionChecks(const std::string &name, const std::string &file, ZelAllocator *allocator,
                              V *(*construct)(V *, ZelAllocator *), ZelBool (*reserve)(V *, ZelUint32),
                              T *(*insert)(V *, T *, const T *), ZelBool (*insertN)(V *, T *, ZelUint32, const T *),
                              ZelBool (*insertRange)(V *, T *, const T *, const T *), T *(*erase)(V *, T *),
                              T *(*eraseRange)(V *, T *, T *),
                              V *(*constructRange)(V *, const T *, const T *, ZelAllocator *), void (*destruct)(V *))
{
    const std::string insertAt = "(pos >= x->begin) && (pos <= x->end)";
    const std::string eraseAt = "(pos >= x->begin) && (pos < x->end)";
    const std::string inside = "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)";
    const std::string ordered = "first <= last";
    V v;
    construct(&v, allocator);
    ASSERT_TRUE(reserve(&v, 4));
    T *b = v.begin;
    V w;
    EXPECT_DEATH(insert(&v, b + 1, b), ListCheckFailure(insertAt, name + "Insert", file));
    EXPECT_DEATH(insertN(&v, b + 2, 1, b), ListCheckFailure(insertAt, name + "InsertN", file));
    EXPECT_DEATH(insertRange(&v, b + 1, b, b), ListCheckFailure(insertAt, name + "InsertRange", file));
    EXPECT_DEATH(insertRange(&v, b, b + 1, b), ListCheckFailure(ordered, name + "InsertRange", file));
    EXPECT_DEATH(erase(&v, b), ListCheckFailure(eraseAt, name + "Erase", file));
    EXPECT_DEATH(eraseRange(&v, b, b + 3), ListCheckFailure(inside, name + "EraseRange", file));
    EXPECT_DEATH(eraseRange(&v, b + 1, b), ListCheckFailure(ordered, name + "EraseRange", file));
    EXPECT_DEATH(constructRange(&w, b + 1, b, allocator), ListCheckFailure(ordered, name + "ConstructRange", file));
    // Positions inside the rules pass: empty ranges at the end.
    EXPECT_EQ(eraseRange(&v, b, b), b);
    EXPECT_TRUE(insertRange(&v, v.end, b, b));
    destruct(&v);
}

#define EXPECT_LIST_POSITION_CHECKS(T, file, allocator)                                                       \
    ExpectListPositionChecks<ZelVector_##T, T>(                                                                \
        "ZelVector_" #T, file, allocator, ZelVector_##T##ConstructDefault, ZelVector_##T##Reserve,             \
        ZelVector_##T##Insert, ZelVector_##T##InsertN, ZelVector_##T##InsertRange, ZelVector_##T##Erase,       \
        ZelVector_##T##EraseRange, ZelVector_##T##ConstructRange, ZelVector_##T##Destruct)

#endif  // SIGNALING_TEST_SUPPORT_H
