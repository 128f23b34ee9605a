#include "HostDriver.h"

#include <fcntl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace quorvel::renderer::testing {

// Output that is not JSON has no event, so Find passes over it.
std::string HostLine::event() const {
  if (!json || !json->IsObject() || !json->HasMember("event") || !(*json)["event"].IsString()) return "";
  return (*json)["event"].GetString();
}

std::string HostLine::Member(const char* name) const {
  if (!json || !json->IsObject() || !json->HasMember(name)) return "";
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  (*json)[name].Accept(writer);
  return buffer.GetString();
}

std::vector<HostLine> HostRun::Find(const std::string& event,
                                    const std::vector<std::string>& fragments) const {
  std::vector<HostLine> out;
  for (const auto& line : lines) {
    if (line.event() != event) continue;
    bool all = true;
    // Fragments are compared with the raw line, so quotes within JSON strings must be given with
    // their backslashes. An empty fragment list accepts the line.
    for (const auto& f : fragments) all = all && line.text.find(f) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

std::string HostRun::All() const {
  std::string out;
  for (const auto& line : lines) out += line.text + "\n";
  return out;
}

HostRun RunHost(const HostOptions& options) {
  HostRun run;
  std::string pattern = (std::filesystem::temp_directory_path() / "bridge-host-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer.
  const std::string folder = mkdtemp(pattern.data());
  const std::string page = folder + "/page.js", inbound = folder + "/inbound.jsonl";
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // child starts.
  std::ofstream(page) << options.page;
  std::ofstream(inbound) << options.inbound;

  std::vector<std::string> args = {CEF_HOST_PATH, "--helper", options.helper, "--url", options.url,
                                   "--page",      page,       "--inbound",    inbound};
  args.insert(args.end(), options.extra.begin(), options.extra.end());
  // These pointers refer into args, which must not change until the spawn; the list has to end
  // with a null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the comparison, so an option named env replaces "env=x" but leaves
    // "envoy=x" alone.
    for (const auto& [name, value] : options.env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : options.env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  // The flag closes both ends in the child, while the copy made on descriptor 1 stays open as its
  // output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds the write end, the read loop would never see the end of the output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return run;
  }
  FILE* out = fdopen(pipeFds[0], "r");
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, out)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto doc = std::make_shared<rapidjson::Document>();
    doc->Parse(text.c_str());
    // Unparsable lines are kept with a null document, so All still shows them in failure messages.
    run.lines.push_back({text, doc->HasParseError() ? nullptr : doc});
  }
  free(line);
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported the way shells do: signal 11 gives 139.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return run;
}

}  // namespace quorvel::renderer::testing
