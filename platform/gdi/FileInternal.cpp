// Reading an image file whole (see FileInternal.h).
#include "FileInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gdi::internal {

// Reads the file in pieces and hands the bytes back only once the end was reached, so an error
// part way gives nullopt, not a truncated image.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> out;
  // Checked on the open descriptor, so the answer concerns the very file being read.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) out = std::move(bytes);
      break;
    }
  }
  close(fd);
  return out;
}

}  // namespace gdi::internal
