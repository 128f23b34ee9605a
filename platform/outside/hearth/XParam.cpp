// The stand-in's parameter object (see hearth/XParam.h).
#include "hearth/XParam.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace hearth {
namespace {

constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr win::GUID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct Value {
  enum Kind { kByte, kInt, kString } kind;
  int32_t number = 0;
  std::u16string text;
};

class XParamObject final : public IXParam {
 public:
  int32_t QueryInterface(const win::GUID& iid, void** object) override {
    if (object == nullptr) return kPointer;
    if (std::memcmp(&iid, &kXParamInterface, sizeof iid) == 0 || std::memcmp(&iid, &kUnknown, sizeof iid) == 0) {
      AddRef();
      *object = static_cast<IXParam*>(this);
      return 0;
    }
    *object = nullptr;
    return kNoInterface;
  }
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    const unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int32_t SetByte(const char16_t* name, uint8_t value) override { return Store(name, {Value::kByte, value, {}}); }
  int32_t SetInt(const char16_t* name, int32_t value) override { return Store(name, {Value::kInt, value, {}}); }
  int32_t SetString(const char16_t* name, const char16_t* value, size_t length) override {
    if (value == nullptr && length != 0) return kPointer;
    return Store(name, {Value::kString, 0, value != nullptr ? std::u16string(value, length) : std::u16string()});
  }
  int32_t GetByte(const char16_t* name, uint8_t* value) override {
    int32_t number = 0;
    const int32_t status = GetInt(name, &number);
    if (status == 0) *value = uint8_t(number);
    return status;
  }
  int32_t GetInt(const char16_t* name, int32_t* value) override {
    if (name == nullptr || value == nullptr) return kPointer;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = values_.find(name);
    if (found == values_.end() || found->second.kind == Value::kString) return kInvalidArg;
    *value = found->second.number;
    return 0;
  }
  int32_t GetString(const char16_t* name, std::u16string* value) override {
    if (name == nullptr || value == nullptr) return kPointer;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = values_.find(name);
    if (found == values_.end() || found->second.kind != Value::kString) return kInvalidArg;
    *value = found->second.text;
    return 0;
  }
  bool Has(const char16_t* name) override {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return values_.count(name) != 0;
  }

 private:
  ~XParamObject() = default;
  int32_t Store(const char16_t* name, Value value) {
    if (name == nullptr) return kPointer;
    std::lock_guard<std::mutex> guard(lock_);
    values_[name] = std::move(value);
    return 0;
  }
  std::atomic<unsigned long> refs_{1};
  std::mutex lock_;
  std::map<std::u16string, Value> values_;
};

}  // namespace

IXParam* NewXParam() { return new XParamObject; }

}  // namespace hearth
