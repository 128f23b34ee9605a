#include "BridgeV8Handler.h"

#include <rapidjson/reader.h>

#include <vector>

#include "ApiTable.h"
#include "CallbackRegistry.h"
#include "FrameKey.h"
#include "GuidString.h"
#include "NativeDispatcher.h"
#include "PageAccess.h"
#include "cef/ProcessMessage.h"

namespace quorvel::renderer {
namespace {

int g_liveNodes = 0;

constexpr const char* kArrayTooLongToRelay = "an array longer than 1000000 elements cannot be relayed";

// Builds a JSON text's values into a document, with a container stack of its
// own. The library's document parser (and its text writer) start from an
// unallocated stack and offset its null pointer before allocating it, which
// is undefined behaviour; its reader, parsing in place, needs no stack.
class TableBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TableBuilder> {
 public:
  explicit TableBuilder(rapidjson::Document& document) : document_(document) {}

  bool Null() { return Add(rapidjson::Value()); }
  bool Bool(bool b) { return Add(rapidjson::Value(b)); }
  bool Int(int i) { return Add(rapidjson::Value(i)); }
  bool Uint(unsigned u) { return Add(rapidjson::Value(u)); }
  bool Int64(int64_t i) { return Add(rapidjson::Value(i)); }
  bool Uint64(uint64_t u) { return Add(rapidjson::Value(u)); }
  bool Double(double d) { return Add(rapidjson::Value(d)); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Add(rapidjson::Value(text, length, document_.GetAllocator()));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    keys_.emplace_back(text, length, document_.GetAllocator());
    return true;
  }
  bool StartObject() {
    open_.emplace_back(rapidjson::kObjectType);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() {
    open_.emplace_back(rapidjson::kArrayType);
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // The whole text's value (null until the text ended well).
  rapidjson::Value& root() { return root_; }

 private:
  bool Close() {
    rapidjson::Value done(std::move(open_.back()));
    open_.pop_back();
    return Add(std::move(done));
  }
  bool Add(rapidjson::Value value) {
    if (open_.empty()) {
      root_ = value;  // moves
      return true;
    }
    rapidjson::Value& container = open_.back();
    if (container.IsArray()) {
      container.PushBack(value, document_.GetAllocator());
    } else {
      container.AddMember(keys_.back(), value, document_.GetAllocator());
      keys_.pop_back();
    }
    return true;
  }

  rapidjson::Document& document_;
  std::vector<rapidjson::Value> open_;
  std::vector<rapidjson::Value> keys_;
  rapidjson::Value root_;
};

// A deep copy made member by member: the library's own copy goes through a
// document parse stack as well.
rapidjson::Value CopyValue(const rapidjson::Value& from, rapidjson::Document::AllocatorType& allocator) {
  if (from.IsObject()) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (auto it = from.MemberBegin(); it != from.MemberEnd(); ++it) {
      rapidjson::Value name(it->name.GetString(), it->name.GetStringLength(), allocator);
      rapidjson::Value value = CopyValue(it->value, allocator);
      object.AddMember(name, value, allocator);
    }
    return object;
  }
  if (from.IsArray()) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (auto it = from.Begin(); it != from.End(); ++it) {
      rapidjson::Value value = CopyValue(*it, allocator);
      array.PushBack(value, allocator);
    }
    return array;
  }
  if (from.IsString()) return rapidjson::Value(from.GetString(), from.GetStringLength(), allocator);
  if (from.IsBool()) return rapidjson::Value(from.GetBool());
  if (from.IsInt64()) return rapidjson::Value(from.GetInt64());
  if (from.IsUint64()) return rapidjson::Value(from.GetUint64());
  if (from.IsNumber()) return rapidjson::Value(from.GetDouble());
  return rapidjson::Value();
}

// The value of the first member named `name`: the table lists some methods
// twice, and the first listing decides.
const rapidjson::Value* FirstMember(const rapidjson::Value& object, const std::string& name) {
  for (rapidjson::SizeType i = 0; i < object.MemberCount(); ++i) {
    const auto& member = object.MemberBegin()[i];
    if (name.size() == member.name.GetStringLength() &&
        name.compare(0, name.size(), member.name.GetString(), member.name.GetStringLength()) == 0)
      return &member.value;
  }
  return nullptr;
}

}  // namespace

BridgeV8Handler::BridgeV8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : browser_(browser), frame_(frame), isRoot_(true), path_("quorvel") {
  document_.SetObject();
  dispatcher_ = new NativeDispatcher(this);
  ++g_liveNodes;
}

BridgeV8Handler::BridgeV8Handler(const std::string& name, BridgeV8Handler* parent)
    : browser_(parent->browser_),
      frame_(parent->frame_),
      isRoot_(false),
      name_(name),
      path_(parent->path_ + "." + name) {
  document_.SetObject();
  dispatcher_ = new NativeDispatcher(this);
  ++g_liveNodes;
}

BridgeV8Handler::~BridgeV8Handler() { --g_liveNodes; }

int BridgeV8Handler::LiveCount() { return g_liveNodes; }

void BridgeV8Handler::InitializeRoot() {
  name_ = "quorvel";
  BindApiTable(BuildApiTableJson());
}

void BridgeV8Handler::BindApiTable(const std::string& text) {
  std::string source = text;
  // The table is ASCII; the ANSI code page is UTF-8 here, so after the byte
  // order mark there is nothing left to re-encode.
  if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);

  document_.SetObject();
  TableBuilder builder(document_);
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(source.data());  // NUL-ended: std::string keeps one
  if (reader.Parse<rapidjson::kParseInsituFlag>(stream, builder).IsError() || !builder.root().IsObject()) return;
  static_cast<rapidjson::Value&>(document_).Swap(builder.root());
  BindMembers();
}

void BridgeV8Handler::BindApiValue(const rapidjson::Value& table) {
  rapidjson::Value copy = CopyValue(table, document_.GetAllocator());
  static_cast<rapidjson::Value&>(document_).Swap(copy);
  BindMembers();
}

void BridgeV8Handler::BindMembers() {
  for (rapidjson::SizeType i = 0; i < document_.MemberCount(); ++i) {
    const auto& member = document_.MemberBegin()[i];
    std::string memberName(member.name.GetString(), member.name.GetStringLength());
    if (member.value.IsObject()) {
      namespaceNames_.insert(memberName);
      CefRefPtr<BridgeV8Handler> child = new BridgeV8Handler(memberName, this);
      child->BindApiValue(member.value);
      children_[memberName] = child;
    } else {
      methodNames_.insert(memberName);
    }
  }
}

void BridgeV8Handler::BindToScriptObject(CefRefPtr<CefV8Value> object) {
  for (const std::string& method : methodNames_)
    object->SetValue(method, CefV8Value::CreateFunction(method, this), V8_PROPERTY_ATTRIBUTE_NONE);
  for (const std::string& ns : namespaceNames_) {
    auto it = children_.find(ns);
    if (it == children_.end()) continue;
    CefRefPtr<CefV8Value> inner = CefV8Value::CreateObject(nullptr, nullptr);
    object->SetValue(ns, inner, V8_PROPERTY_ATTRIBUTE_NONE);
    it->second->BindToScriptObject(inner);
  }
}

CefRefPtr<BridgeV8Handler> BridgeV8Handler::child(const std::string& name) const {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second;
}

bool BridgeV8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                              const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                              CefString& exception) {
  const std::string id = CreateGuidString();
  const std::string method = name.ToString();

  bool callbackRegistered = false;
  if (!arguments.empty()) {
    CefRefPtr<CefV8Context> current = CefV8Context::GetCurrentContext();
    const std::string frameKey = MakeFrameKey(current ? current->GetBrowser() : nullptr);
    if (arguments.back() && arguments.back()->IsFunction()) {
      RecordPendingCallback(id, frameKey, arguments.back());
      callbackRegistered = true;
    }
  }

  const std::string fullName = path_ + "." + method;
  const std::string pageUrl = frame_ ? frame_->GetURL().ToString() : std::string();
  if (!IsCallAllowed(pageUrl, fullName)) return false;

  const rapidjson::Value* flag = FirstMember(document_, method);
  if (flag && flag->IsString() && std::string(flag->GetString(), flag->GetStringLength()) == "1" &&
      dispatcher_) {
    return dispatcher_->DispatchNativeFunction(id, fullName, method, object, arguments, retval, exception);
  }

  if (callbackRegistered || arguments.empty()) RecordPendingMethodName(id, method);

  const bool dragDrop = name_ == "dragdrop" && method == "getDropedFiles";
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create(dragDrop ? "dazad_dragdrop_message" : "dazad_rpc_message");
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  list->SetString(0, id);
  list->SetString(1, name_);
  list->SetString(2, method);
  list->SetInt(3, relayTag_);
  const size_t passed = arguments.size() - (callbackRegistered ? 1 : 0);
  for (size_t i = 0; i < passed; ++i) {
    bool refused = false;
    list->SetValue(4 + i, ConvertV8ToValue(arguments[i], &refused));
    if (refused) {
      // Nothing is relayed, so no answer will come for this call.
      ForgetPendingCallback(id);
      ForgetPendingMethodName(id);
      exception = kArrayTooLongToRelay;
      return true;
    }
  }
  if (browser_) browser_->SendProcessMessage(PID_BROWSER, message);
  return true;
}

}  // namespace quorvel::renderer
