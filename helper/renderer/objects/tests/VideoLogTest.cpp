#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "Base64.h"
#include "ScriptFixture.h"
#include "VideoLog.h"

namespace quorvel::renderer::testing {
namespace {

namespace fs = std::filesystem;

std::string Inflate(const std::string& stream) {
  std::string out(8 << 20, '\0');
  uLongf length = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(stream.data()),
                 stream.size()) != Z_OK) {
    return "<inflate failed>";
  }
  out.resize(length);
  return out;
}

// The text decoded by the system's base64 program, as an outside check of
// the codec.
std::string DecodeWithBase64Program(const std::string& text) {
  std::string pattern = (fs::temp_directory_path() / "videolog-b64-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return "<no temp file>";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "<write failed>";
  close(fd);
  std::string decoded;
  if (FILE* pipe = popen(("base64 -d " + pattern).c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) decoded.append(buffer, n);
    pclose(pipe);
  }
  fs::remove(pattern);
  return decoded;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "videolog-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& content, int ageSeconds) {
    std::ofstream(path_ / name, std::ios::binary) << content;
    Age(name, ageSeconds);
  }
  void Age(const std::string& name, int ageSeconds) {
    fs::last_write_time(path_ / name, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }

 private:
  fs::path path_;
};

class VideoLogTest : public ScriptFixture {
 protected:
  void SetUp() override {
    Bind("vlog", CreateVideoLogObject);
    Eval("vlog.release(); var got = [];"
         "function fetch(name, data) { got.push([name, data]); }");
  }

  // Waits for every run to end, then delivers what they posted.
  void Settle() {
    ASSERT_TRUE(VideoLog::Instance().WaitForRunsForTesting(std::chrono::seconds(60)));
    harness_.RunUntilIdle();
  }

  std::string Name(int i) { return Eval("got[" + std::to_string(i) + "][0]"); }
  std::string Text(int i) {
    std::string json = Eval("got[" + std::to_string(i) + "][1]");
    return Inflate(DecodeBase64(json.substr(1, json.size() - 2)));
  }
};

TEST_F(VideoLogTest, TextRunDeliversBufferedTextThenEmpty) {
  Eval("vlog.addLog('a'); vlog.addLog('b'); vlog.on('fetchLog', fetch); vlog.start()");
  Settle();
  ASSERT_EQ(Eval("got.length"), "1");
  EXPECT_EQ(Name(0), "\"\"");
  EXPECT_EQ(Text(0), "ab");
  const std::string json = Eval("got[0][1]");
  EXPECT_EQ(Inflate(DecodeWithBase64Program(json.substr(1, json.size() - 2))), "ab");
  Eval("vlog.start(12)");  // not a string: also a text run
  Settle();
  ASSERT_EQ(Eval("got.length"), "2");
  EXPECT_EQ(Text(1), "");
}

TEST_F(VideoLogTest, FolderRunPicksNewestSmallLogFile) {
  TempFolder folder;
  folder.Write("old.log", "old", 300);
  folder.Write("app.log", std::string(1000, 'x') + "\r\nend\r\n\x1a" + "after", 100);
  {
    std::ofstream(folder.path() / "big.log");  // 6 MB, sparse, newest
    fs::resize_file(folder.path() / "big.log", 6 << 20);
  }
  fs::create_directory(folder.path() / "dir.log");
  folder.Write("other.txt", "not a log", 0);

  Eval("vlog.addLog('a'); vlog.addLog('b'); vlog.on('fetchLog', fetch)");
  // A trailing separator makes no difference.
  Eval("vlog.start('" + folder.path().string() + "/')");
  Settle();
  ASSERT_EQ(Eval("got.length"), "1");
  EXPECT_EQ(Name(0), "\"app.log\"");
  EXPECT_EQ(Text(0), "ab\n\n" + std::string(1000, 'x') + "\nend\n");

  // The buffer went with the file; the next run sends only the file.
  Eval("vlog.start('" + folder.path().string() + "')");
  Settle();
  EXPECT_EQ(Name(1), "\"app.log\"");
  EXPECT_EQ(Text(1), "\n\n" + std::string(1000, 'x') + "\nend\n");
}

TEST_F(VideoLogTest, FolderWithoutLogFileRedeliversPreviousResult) {
  TempFolder folder;
  Eval("vlog.addLog('kept'); vlog.on('fetchLog', fetch); vlog.start('" + folder.path().string() + "')");
  Settle();
  ASSERT_EQ(Eval("got"), "[[\"\",\"\"]]");
  Eval("vlog.start()");  // the buffer was kept
  Settle();
  EXPECT_EQ(Text(1), "kept");
}

TEST_F(VideoLogTest, StartRefusesMissingFolder) {
  EXPECT_EQ(Eval("vlog.start('')"), "throws:Uncaught Error: Invalid arguments: log folder path not exist.");
  EXPECT_EQ(Eval("vlog.start('/nonexistent/objects-test')"),
            "throws:Uncaught Error: Invalid arguments: log folder path not exist.");
  EXPECT_EQ(Eval("vlog.addLog(1)"), "throws:Uncaught Error: Invalid arguments");
  EXPECT_EQ(Eval("vlog.on('fetchLog')"), "throws:Uncaught Error: Invalid arguments");
  EXPECT_EQ(Eval("vlog.on('fetchLog', 'f')"), "throws:Uncaught Error: Invalid arguments");
}

TEST_F(VideoLogTest, RunWithoutCallbackKeepsBufferAndReleaseDropsDelivery) {
  Eval("vlog.addLog('keep'); vlog.start()");
  Settle();
  Eval("vlog.on('fetchLog', fetch); vlog.start()");
  ASSERT_TRUE(VideoLog::Instance().WaitForRunsForTesting(std::chrono::seconds(60)));
  Eval("vlog.release()");
  harness_.RunUntilIdle();
  EXPECT_EQ(Eval("got.length"), "0");

  Eval("vlog.addLog('again'); vlog.on('fetchLog', fetch); vlog.start()");
  Settle();
  EXPECT_EQ(Text(0), "again");
}

// Overlapping folder runs each read their own folder, and the text buffer
// goes out exactly once.
TEST_F(VideoLogTest, OverlappingRunsDoNotMixFolders) {
  TempFolder one, two;
  one.Write("one.log", "first folder", 10);
  two.Write("two.log", "second folder", 10);
  Eval("vlog.on('fetchLog', fetch)");
  for (int round = 0; round < 10; ++round) {
    Eval("got = []; vlog.addLog('shared'); vlog.start('" + one.path().string() + "'); vlog.start('" +
         two.path().string() + "')");
    Settle();
    ASSERT_EQ(Eval("got.length"), "2");
    int shared = 0;
    for (int i = 0; i < 2; ++i) {
      const std::string name = Name(i);
      const std::string text = Text(i);
      const std::string body = name == "\"one.log\"" ? "first folder" : "second folder";
      ASSERT_TRUE(name == "\"one.log\"" || name == "\"two.log\"") << name;
      if (text == "shared\n\n" + body) {
        ++shared;
      } else {
        EXPECT_EQ(text, "\n\n" + body);
      }
    }
    EXPECT_EQ(shared, 1);
  }
}

TEST(VideoLogTextTest, TextModeEndsAtControlZAndFoldsCrLf) {
  EXPECT_EQ(TextModeContent("a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
  EXPECT_EQ(TextModeContent(std::string("x\x1ay", 3)), "x");
  EXPECT_EQ(TextModeContent("\r"), "\r");
}

}  // namespace
}  // namespace quorvel::renderer::testing
