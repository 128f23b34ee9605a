// The shared block as mapped bytes of any size and content: every reader of
// the view, and the path rules over the roots it yields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SharedBlock.h"
#include "SyncPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const shellext::BlockView view(bytes.data(), bytes.size());
  (void)view.ValidateSharedHeader();
  (void)view.ChangeStamp();
  (void)view.StatusStamp();
  for (int32_t i = 0; i < view.RootCount(); ++i) {
    const std::u16string root(view.Root(i));
    const char16_t separator = shellext::RootSeparator(root);
    (void)shellext::PathHasRootPrefix(root, u"D:\\Drive\\x", separator);
    (void)shellext::PathEqualsRoot(root, u"/data/Drive");
    (void)shellext::IsCacheRelativePath(shellext::MakeRelativePath(u"/data/Drive/.cache", root));
  }
  return 0;
}
