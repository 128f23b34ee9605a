// The SDK's debug log: printf-style messages with a level, let through by the
// level mask, written as "kqsdk:" lines to the outputs of the output mask
// (standard output, a size-rotated file, the debugger output, a memory
// buffer, or the same through a loop).
//
// One process-wide instance (Kq::Base::Singleton<Log_Manager>::Instance()).
// Log may be called from any thread; the outputs are serialised by the
// manager's own lock, so lines never interleave and the file's byte count
// and rotation stay consistent. The masks are set by the SDK's start-up
// before the loops run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "KqModule.h"
#include "KqPool.h"
#include "KqSingleton.h"

namespace Util::Log {

// Output mask bits.
inline constexpr int32_t kOutputStdout = 1;
inline constexpr int32_t kOutputAppend = 2;
inline constexpr int32_t kOutputFile = 4;
inline constexpr int32_t kOutputDebugger = 16;
inline constexpr int32_t kOutputMemory = 32;
inline constexpr int32_t kOutputAsync = 128;

// Prefix mask bits.
inline constexpr int32_t kPrefixLevel = 1;
inline constexpr int32_t kPrefixDate = 2;
inline constexpr int32_t kPrefixThread = 8;

// Levels, and the two flag bits a message's level may carry.
inline constexpr int kLevelDebug = 1;
inline constexpr int kLevelInfo = 2;
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;
inline constexpr int kLevelNoPrefix = 32;
inline constexpr int kLevelStdoutOnly = 64;

// A file that has reached this size is rotated to ".1".
inline constexpr uint64_t kRotateBytes = 104857600;
inline constexpr size_t kMemoryLimit = 65536;
inline constexpr size_t kMemoryDrop = 21845;

class Log_Manager : public Kq::Common::Module {
 public:
  Log_Manager();
  ~Log_Manager() override;

  int Init(int value, const void* argument) override;  // slot 0
  int Uninit() override;                               // slot 1
  virtual int Reserved() { return 0; }                 // slot 14
  // slot 15: 0 when the line went to the outputs, -1 when its level is masked.
  virtual int Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  void WriteLine(int level, const std::string& line);
  void RotateFile();
  int OpenFile();

  // The in-memory copy of the lines (output bit 32).
  std::string MemoryText();

  int32_t outputMask = 0;
  int32_t prefixMask = 0;
  int32_t levelMask = 0;
  std::string filePath;
  uint64_t bytesWritten = 0;
  Kq::Pool::Loop* asyncLoop = nullptr;

 private:
  void WriteLineLocked(int level, const std::string& line);
  void RotateFileLocked();
  int OpenFileLocked();
  std::string Prefix(int level) const;

  std::ofstream file_;
  std::ostringstream memoryBuffer_;
  std::mutex lock_;  // serialises every output and the file's byte count
  // Present in the manager's layout, used by no operation of this system.
  std::condition_variable condition_;
  void* ownedBuffer_ = nullptr;
  bool ownsBuffer_ = true;
};

// The process-wide debug log.
inline Log_Manager* DebugLog() { return Kq::Base::Singleton<Log_Manager>::Instance(); }

// Whether the level mask lets a line of this level through: a caller on a
// hot path asks first, so a masked line costs no argument passing or call.
inline bool DebugLogPasses(int level) { return (level & DebugLog()->levelMask) != 0; }

}  // namespace Util::Log
