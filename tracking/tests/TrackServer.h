// The tests' handle on testpeers/trackserver: a test PKI made with openssl
// (once per build, TestFileCache.h), the server started on loopback, its
// commands over its standard input.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFileCache.h"
#include "TrackingTestSupport.h"

// Makes certificates through shell calls to openssl, then runs a Python server as a child process
// joined by two pipes. The paths held by TestPki go to the TrackServer constructor, which waits
// for the server's first line to learn its two ports. From then on a command is one line written
// and one line read back, in strict turn. Neither constructor throws on a failed step, so a test
// checks ok and Ok() before going on.
extern char** environ;

namespace trackingtest {

// A CA and a server certificate for 127.0.0.1 and localhost signed by it;
// Issue makes further certificates of the same CA.
struct TestPki {
  TestPki(const TempDir& dir, const std::string& name) : dir_(dir.Path()), name_(name), prefix_(dir.File(name)) {
    ca = prefix_ + "-ca.pem";
    // The CA must exist before Issue runs, because Issue reads its certificate and key. The &&
    // skips the server certificate when the CA fails, so ok means that both were made.
    ok = quorveltest::filecache::Provide(
             "tracking ca\n" + name + "\n",
             [&](const std::string& into) {
               const std::string p = into + "/" + name;
               return Run("openssl req -x509" + kNewKey + "-keyout " + p + "-ca.key -out " + p +
                          "-ca.pem -days 2 -subj '/CN=" + name +
                          " test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
             },
             dir_) &&
         Issue("server", "DNS:localhost,IP:127.0.0.1");
    cert = prefix_ + "-server.pem";
    key = prefix_ + "-server.key";
  }

  // <prefix>-<leaf>.pem and .key for the subjectAltName given.
  bool Issue(const std::string& leaf, const std::string& altNames) {
    const std::string ext = prefix_ + "-" + leaf + "-ext.cnf";
    WriteFile(ext, "subjectAltName=" + altNames + "\n");
    using quorveltest::filecache::ReadAll;
    // The CA's certificate and key are part of this text, so a leaf of the same name under a newly
    // made CA gets a different text.
    return quorveltest::filecache::Provide(
        "tracking leaf\n" + name_ + "\n" + leaf + "\n" + altNames + "\n" + ReadAll(ca) + "\n" +
            ReadAll(prefix_ + "-ca.key") + "\n",
        [&](const std::string& into) {
          const std::string p = into + "/" + name_ + "-" + leaf;
          // Names and paths reach the shell unquoted here, so they must hold no spaces or shell
          // characters.
          return Run("openssl req" + kNewKey + "-keyout " + p + ".key -out " + p + ".csr -subj /CN=" + leaf) &&
                 Run("openssl x509 -req -in " + p + ".csr -CA " + ca + " -CAkey " + prefix_ +
                     "-ca.key -CAcreateserial -out " + p + ".pem -days 2 -extfile " + ext);
        },
        dir_);
  }
  std::string Cert(const std::string& leaf) const { return prefix_ + "-" + leaf + ".pem"; }
  std::string Key(const std::string& leaf) const { return prefix_ + "-" + leaf + ".key"; }

  bool ok = false;
  std::string ca, cert, key;

 private:
  // The messages of openssl are discarded; a failure shows only as false.
  static bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }
  inline static const std::string kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::string dir_, name_, prefix_;
};

class TrackServer {
 public:
  TrackServer(const std::string& cert, const std::string& key) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // A child that kept the write end of its own input would never read end of file there.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The system's interpreter, not a shim on the PATH (a second a start).
    std::vector<std::string> args = {"/usr/bin/python3", TRACKSERVER_PATH, "--cert", cert, "--key", key};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy of the write end closed, ReadLine meets end of file if the server
    // dies, instead of waiting forever.
    close(out[1]);
    if (error != 0) {
      pid_ = -1;
      close(in[1]);
      close(out[0]);
      return;
    }
    toServer_ = fdopen(in[1], "w");
    fromServer_ = fdopen(out[0], "r");
    // Blocks until the server prints its ports. {"https": 40001, "http": 40002} sets both; an
    // empty line leaves both at 0 and Ok() false.
    const std::string ports = ReadLine();
    std::sscanf(ports.c_str(), "{\"https\": %d, \"http\": %d}", &httpsPort_, &httpPort_);
  }

  ~TrackServer() {
    // Input is closed before the wait, since end of file is the only sign to stop that the server
    // gets from here and waitpid blocks until it has ended.
    if (toServer_) fclose(toServer_);
    if (fromServer_) fclose(fromServer_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  bool Ok() const { return httpsPort_ > 0 && httpPort_ > 0; }
  std::string Https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
  }
  std::string Http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }

  // One command (a JSON object) and the server's one-line answer.
  std::string Command(const std::string& json) {
    if (!toServer_) return {};
    std::fputs((json + "\n").c_str(), toServer_);
    // Unflushed, the command could stay in the stdio buffer while ReadLine waits for its answer.
    std::fflush(toServer_);
    return ReadLine();
  }

 private:
  std::string ReadLine() {
    std::string line;
    if (!fromServer_) return line;
    // c is an int so that a 0xFF byte is not taken for EOF. The newline is dropped, and a line cut
    // short by end of file is returned as far as it came.
    for (int c; (c = std::fgetc(fromServer_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  pid_t pid_ = -1;
  FILE* toServer_ = nullptr;
  FILE* fromServer_ = nullptr;
  int httpsPort_ = 0;
  int httpPort_ = 0;
};

}  // namespace trackingtest
