// The engine library driven through its exports by the test host, as a
// host process loads it.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestRegex.h"

namespace {

class EngineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/enginehost-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    logs_ = folder_ + "/logs/";
    std::filesystem::create_directories(logs_);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(folder_);
  }

  // Runs the host over the script; its output lines and its wait status.
  std::vector<std::string> Run(const std::vector<std::string> &script, int *status) {
    const std::string path = folder_ + "/script.jsonl";
    std::ofstream out(path);
    for (const std::string &line : script) out << line << "\n";
    out.close();
    const std::string command = std::string(ENGINEHOST_PATH) + " " + SARVO_CLIENT_LIBRARY + " " + path;
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char buffer[8192];
    std::string line;  // a line longer than the buffer arrives over several reads
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
      line += buffer;
      if (line.back() != '\n') continue;
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    *status = pipe != nullptr ? pclose(pipe) : -1;
    return lines;
  }

  std::string Start() const { return R"({"op":"start","folder":")" + logs_ + R"("})"; }

  std::string folder_;
  std::string logs_;
};

TEST_F(EngineHost, LifeCycleThroughTheExports) {
  int status = 0;
  const auto lines = Run({R"({"op":"request","id":100100,"hex":"a5a5a5a5"})", Start(), Start(),
                          R"({"op":"event","id":98})", R"({"op":"stop"})", R"({"op":"event","id":300})",
                          R"({"op":"uninitialize"})", R"({"op":"version","size":8})",
                          R"({"op":"instance","id":"1234567890123"})"},
                         &status);
  EXPECT_EQ(0, status);
  const std::vector<std::string> expected = {
      R"({"result":"request","value":1,"hex":"a5a5a5a5"})",
      R"({"out":200,"size":0,"hex":""})",
      R"({"result":"start","value":true})",
      R"({"result":"start","value":true})",
      R"({"result":"event","value":true})",
      R"({"result":"stop","value":true})",
      R"({"result":"event","value":false})",
      R"({"result":"uninitialize","value":null})",
      R"({"result":"version","value":"$Name: "})",
      R"({"result":"instance","value":false})",
  };
  EXPECT_EQ(expected, lines);
  std::vector<std::string> logs;
  for (const auto &entry : std::filesystem::directory_iterator(logs_))
    if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
  ASSERT_EQ(1u, logs.size());
  EXPECT_TRUE(quorveltest::Regex(R"(SarvoDesktop_\d{8}_\d{6}\.log)").Match(logs[0])) << logs[0];
}

TEST_F(EngineHost, ConsoleModeThreeDeliversLinesAndWritesNoFile) {
  int status = 0;
  const auto lines = Run({R"({"op":"console","mode":3})", Start(), R"({"op":"log","text":"hello host"})",
                          R"({"op":"stop"})"},
                         &status);
  EXPECT_EQ(0, status);
  // "hello host" as a 2,048-byte block: the text, then zeros.
  std::string block = "68656c6c6f20686f7374";
  block.resize(4096, '0');
  const std::string line = R"({"out":3100,"size":2048,"hex":")" + block + R"("})";
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), line));
  for (const auto &entry : std::filesystem::directory_iterator(logs_))
    EXPECT_NE(".log", entry.path().extension()) << entry.path();
}

TEST_F(EngineHost, FaultAfterStartLeavesReportAndDump) {
  int status = 0;
  const auto lines = Run({Start(), R"({"op":"fault"})"}, &status);
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGSEGV)) << status;
  std::string report, dump;
  for (const auto &entry : std::filesystem::directory_iterator(logs_)) {
    const std::string name = entry.path().filename().string();
    if (quorveltest::Regex(R"(Exception_\d{14}\.log)").Match(name)) report = entry.path();
    if (quorveltest::Regex(R"(Exception_\d{14}\.dmp)").Match(name)) dump = entry.path();
  }
  ASSERT_FALSE(report.empty());
  ASSERT_FALSE(dump.empty());
  std::ifstream in(report);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(0u, first.rfind("SarvoDesktop (Tag: ", 0)) << first;
  const std::string command = std::string(ZEL_DUMPREAD_PATH) + " " + dump + " > /dev/null";
  EXPECT_EQ(0, system(command.c_str()));
}

}  // namespace

namespace {

std::string RequestLine(unsigned id, const std::string &hex) {
  return R"({"op":"request","id":)" + std::to_string(id) + R"(,"hex":")" + hex + R"("})";
}
std::string ResultLine(unsigned value, const std::string &hex) {
  return R"({"result":"request","value":)" + std::to_string(value) + R"(,"hex":")" + hex + R"("})";
}

TEST_F(EngineHost, RequestsAndAnAcknowledgedEventThroughTheExports) {
  const std::string pid128(256, '0'), dock(32, '0'), participants(7712 * 2, 'f');
  std::string participantsAfter = participants;
  participantsAfter.replace(7704 * 2, 8, "00000000");  // the count is cleared, the rest untouched
  int status = 0;
  const auto lines = Run({Start(), RequestLine(100202, pid128), RequestLine(100201, "00000000"),
                          RequestLine(102100, dock), RequestLine(101503, participants),
                          R"({"op":"event","id":200})", R"({"op":"awaitOut","id":1100,"timeoutMs":30000})",
                          R"({"op":"stop"})"},
                         &status);
  EXPECT_EQ(0, status);
  const std::vector<std::string> expected = {
      ResultLine(2, pid128), ResultLine(4, "00000000"), ResultLine(1, dock), ResultLine(1, participantsAfter),
  };
  std::vector<std::string> seen;
  for (const std::string &line : lines)
    if (line.find("\"request\"") != std::string::npos) seen.push_back(line);
  EXPECT_EQ(expected, seen);
  // The acknowledgement comes from the event thread, before or after the
  // send returns; the script waits for it before stopping the engine, whose
  // stop may come before the event thread reached the event.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), R"({"out":1100,"size":4,"hex":"c8000000"})"));
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), R"({"result":"awaitOut","value":true})"));
}

}  // namespace
