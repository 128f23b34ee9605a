// Plays another process of the same user against the clipboard store.
//   hold                 open the clipboard, print "open", keep it open until stdin ends
//   set <format> <file>  put the file's bytes on the clipboard under the format
//   register <name>      register a format name
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestFiles.h"
#include "win/Clipboard.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold") {
    if (!win::OpenClipboard()) return 2;
    std::printf("open\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    win::CloseClipboard();
    return 0;
  }
  if (command == "set" && argc == 4) {
    const std::string bytes = quorveltest::ReadFileText(argv[3]);
    if (!win::OpenClipboard()) return 2;
    const bool ok = win::SetClipboardData(static_cast<uint16_t>(std::atoi(argv[2])), bytes);
    win::CloseClipboard();
    return ok ? 0 : 3;
  }
  if (command == "register" && argc == 3) return win::RegisterClipboardFormat(argv[2]) != 0 ? 0 : 3;
  return 1;
}
