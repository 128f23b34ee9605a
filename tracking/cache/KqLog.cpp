#include "KqLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include "SdkSystem.h"
#include "win/Module.h"

namespace Util::Log {

namespace {

const char* LevelName(int level) {
  switch (level) {
    case kLevelDebug: return "debg";
    case kLevelInfo: return "info";
    case kLevelWarn: return "warn";
    case kLevelError: return "erro";
    default: return "unkown";
  }
}

}  // namespace

Log_Manager::Log_Manager() = default;

Log_Manager::~Log_Manager() {
  if (ownsBuffer_) std::free(ownedBuffer_);
  ownedBuffer_ = nullptr;
  ownsBuffer_ = false;
}

int Log_Manager::Init(int, const void*) {
  if (State() != Kq::Common::Created) return 0;
  SetState(Kq::Common::Initialising);
  if ((outputMask & kOutputFile) && !filePath.empty()) OpenFile();
  SetState(Kq::Common::Initialised);
  return 0;
}

int Log_Manager::Uninit() {
  std::lock_guard<std::mutex> lock(lock_);
  asyncLoop = nullptr;
  if (file_.is_open()) file_.close();
  memoryBuffer_.flush();
  return 0;
}

std::string Log_Manager::Prefix(int level) const {
  if (prefixMask == 0 || (level & kLevelNoPrefix)) return {};
  std::string prefix = "[";
  if (prefixMask & kPrefixLevel) prefix += LevelName(level);
  if (prefixMask & kPrefixDate) {
    if (prefix.size() > 1) prefix += ' ';
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[40];
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    prefix += date;
  }
  if (prefixMask & kPrefixThread) {
    if (prefix.size() > 1) prefix += ' ';
    prefix += std::to_string(static_cast<long>(syscall(SYS_gettid)));
  }
  return prefix + "] ";
}

int Log_Manager::Log(int level, const char* format, ...) {
  if ((level & levelMask) == 0) return -1;
  std::string line = Prefix(level);
  if (format) {
    char small[2048];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && length <= 2047) {
      line.append(small, static_cast<size_t>(length));
    } else if (length > 0) {
      std::vector<char> large(static_cast<size_t>(length) + 1);
      va_start(args, format);
      std::vsnprintf(large.data(), large.size(), format, args);
      va_end(args);
      line.append(large.data(), static_cast<size_t>(length));
    }
  }
  if ((outputMask & kOutputAsync) && asyncLoop) {
    PostTask(asyncLoop, [this, level, line] { WriteLine(level, line); });
    return 0;
  }
  WriteLine(level, line);
  return 0;
}

void Log_Manager::WriteLine(int level, const std::string& line) {
  std::lock_guard<std::mutex> lock(lock_);
  WriteLineLocked(level, line);
}

void Log_Manager::WriteLineLocked(int level, const std::string& line) {
  const std::string text = "kqsdk:" + line;
  if (outputMask & kOutputStdout) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (level & kLevelStdoutOnly) return;
  if (outputMask & kOutputDebugger) win::OutputDebugString(text);
  if (outputMask & kOutputFile) {
    try {
      if (file_.is_open()) {
        file_.write(text.data(), static_cast<std::streamsize>(text.size()));
        file_.flush();
      }
      // Lines written while the file is closed still count towards rotation.
      bytesWritten += text.size();
      if (bytesWritten >= kRotateBytes) RotateFileLocked();
    } catch (...) {
    }
  }
  if (outputMask & kOutputMemory) {
    try {
      memoryBuffer_ << text;
      if (memoryBuffer_.tellp() >= static_cast<std::streamoff>(kMemoryLimit)) {
        const std::string all = memoryBuffer_.str();
        memoryBuffer_.str(all.substr(kMemoryDrop, kMemoryLimit));
        memoryBuffer_.seekp(0, std::ios::end);
      }
    } catch (...) {
    }
  }
}

std::string Log_Manager::MemoryText() {
  std::lock_guard<std::mutex> lock(lock_);
  return memoryBuffer_.str();
}

int Log_Manager::OpenFile() {
  std::lock_guard<std::mutex> lock(lock_);
  return OpenFileLocked();
}

int Log_Manager::OpenFileLocked() {
  if (file_.is_open()) return 0;
  file_.clear();
  file_.open(filePath, std::ios::binary | ((outputMask & kOutputAppend) ? std::ios::app : std::ios::trunc));
  if (!file_.is_open()) {
    std::cerr << "open log file error: " << filePath << std::endl;
    return -1;
  }
  return 0;
}

void Log_Manager::RotateFile() {
  std::lock_guard<std::mutex> lock(lock_);
  RotateFileLocked();
}

void Log_Manager::RotateFileLocked() {
  if (file_.is_open()) file_.close();
  Util::RemovePath(filePath + ".9");
  for (int n = 9; n >= 0; n--) {
    const std::string source = n == 0 ? filePath : filePath + "." + std::to_string(n);
    if (Util::PathExists(source)) Util::RenamePath(source, filePath + "." + std::to_string(n + 1));
  }
  bytesWritten = 0;
  OpenFileLocked();
}

}  // namespace Util::Log
