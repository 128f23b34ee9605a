// The API table: the fixed list of every function that pages find under the
// `quorvel` namespace, with the flag that says whether the helper serves it
// itself ("1") or relays it to the browser process ("0"), and the reply-field
// table that names the values of a relayed call's answer.
//
// Both are process-wide, built together by the first BuildApiTableJson() call
// and kept until the process ends. Renderer thread only; nothing is locked.
#pragma once

#include <string>
#include <vector>

namespace quorvel::renderer {

// Returns a copy of the table text (compact JSON, two levels). The first call
// builds it and fills the reply-field table; later calls only copy.
std::string BuildApiTableJson();

// Adds one field name to the reply fields of a bare method name; an empty
// field registers the name without adding a field.
void RegisterReplyField(std::string method, std::string field);

// The reply fields of a bare method name in registration order, or null when
// the name is not registered.
const std::vector<std::string>* FindReplyFields(const std::string& method);

// Number of names in the reply-field table.
size_t ReplyFieldTableSize();

// What the build walked through: every method member, those flagged "1", and
// those registered in the reply-field table (a name registered from several
// namespaces counts once per namespace). All zero before the first build.
struct ApiTableCounts {
  size_t methods = 0;
  size_t nativeMethods = 0;
  size_t registeredMethods = 0;
};
ApiTableCounts GetApiTableCounts();

}  // namespace quorvel::renderer
