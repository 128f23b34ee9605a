// Runs the browser-process stand-in (cef-host) with a helper and collects its
// JSON lines, for the tests that watch the bridge from the browser's side.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::renderer::testing {

struct HostLine {
  std::string text;
  std::shared_ptr<rapidjson::Document> json;
  std::string event() const;
  // The member as compact JSON text ("" when absent).
  std::string Member(const char* name) const;
};

struct HostRun {
  std::vector<HostLine> lines;
  int exitCode = -1;
  // Lines of an event kind whose text holds every fragment.
  std::vector<HostLine> Find(const std::string& event, const std::vector<std::string>& fragments = {}) const;
  std::string All() const;
};

struct HostOptions {
  std::string helper;
  std::string url;
  std::string page;     // page script text
  std::string inbound;  // inbound action lines
  std::vector<std::string> extra;
  std::vector<std::pair<std::string, std::string>> env;  // set for the run
};

HostRun RunHost(const HostOptions& options);

}  // namespace quorvel::renderer::testing
