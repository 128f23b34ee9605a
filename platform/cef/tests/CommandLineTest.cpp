#include <gtest/gtest.h>

#include "cef/CommandLine.h"

namespace {

TEST(CefCommandLineTest, ParsesArgvSwitchesAndArguments) {
  const char* argv[] = {"/opt/QuorvelHelper", "--type=renderer", "--Lang=en-US", "-v", "file.txt",
                        "--flag", "--", "--not-a-switch"};
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(8, argv);
  EXPECT_EQ(cl->GetProgram().ToString(), "/opt/QuorvelHelper");
  EXPECT_TRUE(cl->HasSwitch("type"));
  EXPECT_EQ(cl->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_EQ(cl->GetSwitchValue("LANG").ToString(), "en-US");  // names ignore case, values keep it
  EXPECT_TRUE(cl->HasSwitch("v"));
  EXPECT_TRUE(cl->HasSwitch("flag"));
  EXPECT_TRUE(cl->GetSwitchValue("flag").empty());
  EXPECT_FALSE(cl->HasSwitch("not-a-switch"));
  CefCommandLine::ArgumentList args;
  cl->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].ToString(), "file.txt");
  EXPECT_EQ(args[1].ToString(), "--not-a-switch");
}

TEST(CefCommandLineTest, SplitsWindowsStyleCommandLines) {
  struct Case {
    const char* line;
    const char* typeValue;
    const char* firstArgument;
  } cases[] = {
      {"\"C:\\Program Files\\Q\\QuorvelHelper.exe\" --type=gpu-process", "gpu-process", nullptr},
      {"helper.exe --type=\"ren derer\" x", "ren derer", "x"},
      {"helper.exe --type=Renderer \"a \\\"q\\\" b\"", "Renderer", "a \"q\" b"},
      {"helper.exe \"c:\\dir\\\\\" --type=ppapi", "ppapi", "c:\\dir\\"},
      {"helper.exe", "", nullptr},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(c.line);
    EXPECT_EQ(cl->GetSwitchValue("type").ToString(), c.typeValue) << c.line;
    CefCommandLine::ArgumentList args;
    cl->GetArguments(args);
    if (c.firstArgument) {
      ASSERT_FALSE(args.empty()) << c.line;
      EXPECT_EQ(args[0].ToString(), c.firstArgument) << c.line;
    } else {
      EXPECT_TRUE(args.empty()) << c.line;
    }
  }
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromString("\"C:\\Program Files\\Q\\QuorvelHelper.exe\" --type=renderer");
  EXPECT_EQ(cl->GetProgram().ToString(), "C:\\Program Files\\Q\\QuorvelHelper.exe");
  EXPECT_FALSE(cl->HasSwitch("Renderer"));
}

TEST(CefCommandLineTest, BuildsAndCopies) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->SetProgram("prog");
  cl->AppendSwitchWithValue("type", "renderer");
  cl->AppendSwitch("quiet");
  cl->AppendArgument("a b");
  EXPECT_EQ(cl->GetCommandLineString().ToString(), "prog --type=renderer --quiet -- \"a b\"");
  CefRefPtr<CefCommandLine> copy = cl->Copy();
  copy->AppendSwitchWithValue("type", "gpu-process");
  EXPECT_EQ(cl->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_EQ(copy->GetSwitchValue("type").ToString(), "gpu-process");
}

}  // namespace
