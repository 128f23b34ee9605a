// Runs cef-host as a child process and collects its output lines, for the
// tests that drive a helper through it.
#pragma once

#include <string>
#include <vector>

struct HostRun {
  std::vector<std::string> lines;  // standard output, one JSON line each
  int exitCode = -1;               // cef-host's exit code
  // Lines containing every one of the fragments.
  std::vector<std::string> Find(const std::vector<std::string>& fragments) const;
  bool Has(const std::vector<std::string>& fragments) const { return !Find(fragments).empty(); }
  std::string All() const;
};

HostRun RunHost(const std::string& hostPath, const std::vector<std::string>& args);

// A file with the given text in a fresh temporary folder; returns its path.
std::string WriteTempFile(const std::string& name, const std::string& text);
