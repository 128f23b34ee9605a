/*
 * Implements the CEF V8 value interface on top of Duktape. Primitive values are copied into C++
 * fields and need no heap, while objects are held as a numbered reference inside their
 * ScriptContext. WrapValue turns a stack slot into such a value and PushValue does the reverse;
 * the object methods push the object, work through the protected engine helpers and pop again.
 * Objects, arrays and functions can be created only while a context is current on the renderer
 * thread. A script error from a function call is stored on the function's value and can be handed
 * back to the calling script.
 */
#include <duktape.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Engine.h"
#include "Script.h"
#include "Utf.h"

namespace cefstandin {

duk_c_function NativeTrampolineFunction();
duk_c_function NativeFinalizerFunction();

using namespace engine;

namespace {

// Bits computed once by InspectCb when an object is wrapped and cached in the wrapper. They
// combine: an array made by CreateArray has 1 + 8 = 9, a function made by CreateFunction 2 + 8 =
// 10.
enum ObjectFlags : unsigned { kArray = 1, kFunction = 2, kDate = 4, kUser = 8 };

duk_ret_t InspectCb(duk_context* ctx, void*) {
  // Runs in the caller's frame: the object is the top value.
  duk_idx_t obj = duk_normalize_index(ctx, -1);
  unsigned flags = 0;
  if (duk_is_array(ctx, obj)) flags |= kArray;
  if (duk_is_function(ctx, obj)) flags |= kFunction;
  // The key is a hidden symbol, so ordinary script enumeration does not show the mark.
  duk_get_prop_string(ctx, obj, CEFSTANDIN_HIDDEN("user"));
  if (duk_get_boolean_default(ctx, -1, 0)) flags |= kUser;
  duk_pop(ctx);
  // An array or function is not a Date, so the script call is spared for them.
  if (!(flags & (kArray | kFunction))) {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, "hooks");
    duk_get_prop_string(ctx, -1, "classOf");
    duk_dup(ctx, obj);
    duk_call(ctx, 1);
    const char* cls = duk_get_string(ctx, -1);
    // The engine API has no date test used here; the DOM script's classOf hook supplies the class
    // text. The string stays valid because its value is still on the stack while it is compared.
    if (cls && std::string(cls) == "[object Date]") flags |= kDate;
    duk_pop_3(ctx);
  }
  duk_push_uint(ctx, flags);
  return 1;
}

// Accepts only the canonical decimal form of 0 to 4294967294: "0" and "42" pass, while "", "01",
// "-1" and "4294967295" do not. The ten-digit cap keeps the sum far below the 64-bit limit.
bool IsArrayIndex(const std::u16string& k, uint32_t& value) {
  if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == u'0')) return false;
  uint64_t v = 0;
  for (char16_t c : k) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v >= 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// One class for all value kinds, selected by kind_; fields that belong to another kind keep their
// defaults. Code here casts CefV8Value pointers straight to this type, so no other implementation
// of the interface may be passed in.
class V8ValueImpl : public CefV8Value {
 public:
  enum class Kind { Undefined, Null, Bool, Number, String, Object };

  explicit V8ValueImpl(Kind k) : kind_(k) {}
  V8ValueImpl(CefRefPtr<ScriptContext> ctx, uint32_t ref, unsigned flags)
      : kind_(Kind::Object), ctx_(ctx), ref_(ref), flags_(flags) {}
  ~V8ValueImpl() override {
    // After the context is disposed the reference table is gone with the heap, so there is nothing
    // left to drop.
    if (ref_ && ctx_ && ctx_->IsValid()) ctx_->Drop(ref_);
  }

  Kind kind_;
  bool bool_ = false;
  double num_ = 0;
  CefString str_;
  CefRefPtr<ScriptContext> ctx_;
  // Index into the context's table of kept objects. This wrapper owns it and gives it up once, in
  // the destructor.
  uint32_t ref_ = 0;
  unsigned flags_ = 0;
  // Set when a call through this function value throws; a later successful call or ClearException
  // resets it.
  CefRefPtr<CefV8Exception> exception_;
  bool rethrow_ = false;

  bool Live() const { return kind_ == Kind::Object && ctx_ && ctx_->IsValid(); }
  // Pushes the object; caller pops. False when not a live object.
  bool PushSelf() {
    // A false return leaves the stack untouched, so callers return without popping.
    if (!Live()) return false;
    // Reserves room for the few pushes a method makes on top of the object, as the engine does not
    // grow its stack on a push.
    if (!duk_check_stack(ctx_->duk(), 8)) return false;
    ctx_->PushKept(ref_);
    return true;
  }

  bool IsValid() override { return kind_ != Kind::Object || Live(); }
  bool IsUndefined() override { return kind_ == Kind::Undefined; }
  bool IsNull() override { return kind_ == Kind::Null; }
  bool IsBool() override { return kind_ == Kind::Bool; }
  bool IsInt() override {
    // Fractions, NaN, infinities and -0 are not integers here. 2147483648 fails this test but
    // passes IsUInt, and -1 does the opposite.
    return kind_ == Kind::Number && std::isfinite(num_) && num_ == std::trunc(num_) && num_ >= -2147483648.0 &&
           num_ <= 2147483647.0 && !(num_ == 0 && std::signbit(num_));
  }
  bool IsUInt() override {
    return kind_ == Kind::Number && std::isfinite(num_) && num_ == std::trunc(num_) && num_ >= 0 &&
           num_ <= 4294967295.0 && !(num_ == 0 && std::signbit(num_));
  }
  // True for whole numbers as well, so callers that care must ask IsInt first.
  bool IsDouble() override { return kind_ == Kind::Number; }
  bool IsDate() override { return Live() && (flags_ & kDate); }
  bool IsString() override { return kind_ == Kind::String; }
  bool IsObject() override { return Live(); }
  bool IsArray() override { return Live() && (flags_ & kArray); }
  bool IsFunction() override { return Live() && (flags_ & kFunction); }

  bool IsSame(CefRefPtr<CefV8Value> that) override {
    auto* o = static_cast<V8ValueImpl*>(that.get());
    if (!o || o->kind_ != kind_) return false;
    switch (kind_) {
      case Kind::Undefined:
      case Kind::Null: return true;
      case Kind::Bool: return bool_ == o->bool_;
      // Plain C++ comparison: NaN is not the same as itself, while 0 and -0 are the same.
      case Kind::Number: return num_ == o->num_;
      case Kind::String: return str_ == o->str_;
      case Kind::Object: {
        // References are numbered per context, so objects of different contexts are not comparable
        // and count as different.
        if (!Live() || o->ctx_ != ctx_ || !o->Live()) return false;
        duk_context* d = ctx_->duk();
        ctx_->PushKept(ref_);
        ctx_->PushKept(o->ref_);
        // Two wrappers of one object have different reference numbers; strict equality on the
        // pushed objects compares identity instead.
        bool same = duk_strict_equals(d, -1, -2);
        duk_pop_2(d);
        return same;
      }
    }
    return false;
  }

  bool GetBoolValue() override { return kind_ == Kind::Bool && bool_; }
  // Reinterprets the wrapped 32-bit result, so -1 becomes 4294967295 and then -1 again.
  int32_t GetIntValue() override { return static_cast<int32_t>(GetUIntValue()); }
  uint32_t GetUIntValue() override {
    if (kind_ != Kind::Number || !std::isfinite(num_)) return 0;
    // Wraps modulo 2^32 as script integer conversion does: 4294967297 gives 1. fmod keeps the
    // sign, so -1 stays -1 here and needs the addition below to become 4294967295.
    double m = std::fmod(std::trunc(num_), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
  }
  double GetDoubleValue() override { return kind_ == Kind::Number ? num_ : 0; }
  CefString GetStringValue() override { return kind_ == Kind::String ? str_ : CefString(); }
  bool IsUserCreated() override { return Live() && (flags_ & kUser); }

  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }
  bool WillRethrowExceptions() override { return rethrow_; }
  bool SetRethrowExceptions(bool rethrow) override {
    rethrow_ = rethrow;
    return true;
  }

  bool HasValue(const CefString& key) override {
    if (!PushSelf()) return false;
    bool has = false;
    // The result flag is also false when the lookup throws, so its return value is not needed
    // here.
    HasProp(ctx_->duk(), -1, Utf16ToEngine(key.str()), has);
    duk_pop(ctx_->duk());
    return has;
  }
  // Property names are strings in the engine, so index 3 looks up the key "3".
  bool HasValue(int index) override { return index >= 0 && HasValue(CefString(std::to_string(index))); }
  bool DeleteValue(const CefString& key) override {
    if (!PushSelf()) return false;
    bool ok = DelProp(ctx_->duk(), -1, Utf16ToEngine(key.str()));
    duk_pop(ctx_->duk());
    return ok;
  }
  bool DeleteValue(int index) override { return index >= 0 && DeleteValue(CefString(std::to_string(index))); }

  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    if (!PushSelf()) return nullptr;
    duk_context* d = ctx_->duk();
    CefRefPtr<CefV8Value> out;
    // A missing property gives a value of undefined; a null pointer comes back only if the getter
    // throws or the object is not live. One value is on the stack in both cases, which with the
    // object makes the two popped below.
    if (GetProp(d, -1, Utf16ToEngine(key.str()))) out = WrapValue(ctx_.get(), -1);
    duk_pop_2(d);
    return out;
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    if (index < 0 || !PushSelf()) return nullptr;
    duk_context* d = ctx_->duk();
    CefRefPtr<CefV8Value> out;
    if (GetPropIndex(d, -1, static_cast<duk_uarridx_t>(index))) out = WrapValue(ctx_.get(), -1);
    duk_pop_2(d);
    return out;
  }

  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) override {
    if (!PushSelf()) return false;
    duk_context* d = ctx_->duk();
    // PushValue leaves nothing behind when it fails, so only the object is popped.
    if (!PushValue(ctx_.get(), value)) {
      duk_pop(d);
      return false;
    }
    // Stating all three attributes makes them explicit even when the property exists already; with
    // no attribute bits given, the property becomes writable, enumerable and configurable.
    duk_uint_t flags = DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= DUK_DEFPROP_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= DUK_DEFPROP_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= DUK_DEFPROP_CONFIGURABLE;
    // Defines an own property instead of assigning, so setters are not run. The value is consumed
    // by the helper, and only the object remains to pop.
    bool ok = DefProp(d, -2, Utf16ToEngine(key.str()), flags);
    duk_pop(d);
    return ok;
  }
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    if (index < 0 || !PushSelf()) return false;
    duk_context* d = ctx_->duk();
    if (!PushValue(ctx_.get(), value)) {
      duk_pop(d);
      return false;
    }
    // Unlike the named overload this is an ordinary assignment, so setters and read-only
    // properties have their usual effect.
    bool ok = PutPropIndex(d, -2, static_cast<duk_uarridx_t>(index));
    duk_pop(d);
    return ok;
  }

  bool GetKeys(std::vector<CefString>& keys) override {
    keys.clear();
    if (!PushSelf()) return false;
    duk_context* d = ctx_->duk();
    bool ok = OwnKeys(d, -1);
    std::vector<std::pair<uint32_t, std::u16string>> indexes;
    std::vector<std::u16string> named;
    if (ok) {
      duk_size_t n = duk_get_length(d, -1);
      for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(d, -1, static_cast<duk_uarridx_t>(i));
        duk_size_t len = 0;
        const char* s = duk_get_lstring(d, -1, &len);
        std::u16string k = s ? EngineToUtf16(std::string_view(s, len)) : std::u16string();
        duk_pop(d);
        uint32_t v;
        if (IsArrayIndex(k, v))
          indexes.emplace_back(v, k);
        else
          named.push_back(k);
      }
    }
    // Removes the key array, or the error if listing failed, and the object.
    duk_pop_2(d);
    // Integer keys first in ascending order, then the rest in insertion order,
    // as the engine the pages were written for enumerates them.
    std::stable_sort(indexes.begin(), indexes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // For keys inserted as b, 10, a, 2 the result is 2, 10, b, a. A key such as "01" is not an
    // index and stays among the named ones.
    for (auto& i : indexes) keys.emplace_back(i.second);
    for (auto& k : named) keys.emplace_back(k);
    return ok;
  }

  bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override {
    if (!IsUserCreated() || !PushSelf()) return false;
    duk_context* d = ctx_->duk();
    duk_get_prop_string(d, -1, CEFSTANDIN_HIDDEN("udid"));
    uint32_t old = static_cast<uint32_t>(duk_get_number_default(d, -1, 0));
    duk_pop(d);
    // The previous data goes to the context's graveyard, not straight to its destructor. The
    // function id 0 means no handler is to be released.
    ctx_->Forget(0, old);
    uint32_t id = user_data ? ctx_->AddUserData(user_data) : 0;
    duk_push_uint(d, id);
    // The finalizer reads this id from the object to release the data when the object is
    // collected; 0 records that there is none.
    duk_put_prop_string(d, -2, CEFSTANDIN_HIDDEN("udid"));
    duk_pop(d);
    return true;
  }
  CefRefPtr<CefBaseRefCounted> GetUserData() override {
    if (!IsUserCreated() || !PushSelf()) return nullptr;
    duk_context* d = ctx_->duk();
    duk_get_prop_string(d, -1, CEFSTANDIN_HIDDEN("udid"));
    uint32_t id = static_cast<uint32_t>(duk_get_number_default(d, -1, 0));
    duk_pop_2(d);
    return ctx_->FindUserData(id);
  }

  int GetArrayLength() override {
    if (!IsArray() || !PushSelf()) return 0;
    int n = static_cast<int>(duk_get_length(ctx_->duk(), -1));
    duk_pop(ctx_->duk());
    return n;
  }

  uint32_t FunctionId() {
    if (!IsFunction() || !PushSelf()) return 0;
    duk_context* d = ctx_->duk();
    // Functions not made by CreateFunction lack this property and give 0, for which no handler is
    // found; GetFunctionName then reads the script's own name property.
    duk_get_prop_string(d, -1, CEFSTANDIN_HIDDEN("fnid"));
    uint32_t id = static_cast<uint32_t>(duk_get_number_default(d, -1, 0));
    duk_pop_2(d);
    return id;
  }

  CefString GetFunctionName() override {
    if (!IsFunction()) return CefString();
    if (auto* f = ctx_->FindFunction(FunctionId())) return f->name;
    PushSelf();
    CefString name = EngineToUtf16(StringProp(ctx_->duk(), -1, "name"));
    duk_pop(ctx_->duk());
    return name;
  }

  CefRefPtr<CefV8Handler> GetFunctionHandler() override {
    if (!IsFunction()) return nullptr;
    auto* f = ctx_->FindFunction(FunctionId());
    return f ? f->handler : nullptr;
  }

  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override {
    return ExecuteFunctionWithContext(nullptr, object, arguments);
  }

  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override {
    if (!IsFunction()) return nullptr;
    ScriptContext* enter = nullptr;
    if (context) {
      enter = dynamic_cast<ScriptContext*>(context.get());
      if (!enter || !enter->IsValid()) return nullptr;
    }
    // The called script may release the context, and its validity is still checked after the call.
    CefRefPtr<ScriptContext> keep = ctx_;
    duk_context* d = ctx_->duk();
    // Remembered so that one duk_set_top removes the function, this, arguments and result on the
    // exit paths taken while the heap still exists.
    duk_idx_t base = duk_get_top(d);
    // Covers the arguments plus the function and the this value, with two slots to spare.
    if (!duk_check_stack(d, static_cast<duk_idx_t>(arguments.size()) + 4)) return nullptr;
    ctx_->PushKept(ref_);
    // A receiver that is missing or belongs to another context becomes undefined, while an
    // argument that cannot be pushed cancels the call.
    if (!object || !PushValue(ctx_.get(), object)) duk_push_undefined(d);
    for (const auto& a : arguments) {
      if (!PushValue(ctx_.get(), a)) {
        duk_set_top(d, base);
        return nullptr;
      }
    }
    Runtime* rt = ctx_->runtime();
    if (enter) rt->PushContext(enter, true);
    // The function's own context goes on top of the requested one and becomes current; the pops
    // below run in reverse order.
    rt->PushContext(ctx_.get(), false);
    int rc = duk_pcall_method(d, static_cast<duk_idx_t>(arguments.size()));
    rt->PopContext(ctx_.get());
    if (enter) rt->PopContext(enter);
    // The script may have disposed its own context. The heap behind d is gone then, so not even
    // the stack top may be restored.
    if (!ctx_->IsValid()) return nullptr;
    CefRefPtr<CefV8Value> result;
    if (rc == 0) {
      exception_ = nullptr;
      result = WrapValue(ctx_.get(), -1);
    } else {
      exception_ = ctx_->MakeException(-1);
      // With a context still current after the pops, an outer call is waiting. The thrown value is
      // kept so that RunNativeHandler can throw it again there.
      if (rethrow_ && rt->CurrentContext()) ctx_->SetPendingRethrow(-1);
    }
    duk_set_top(d, base);
    return result;
  }

 private:
  IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

CefRefPtr<V8ValueImpl> Primitive(V8ValueImpl::Kind k) { return new V8ValueImpl(k); }

// Null off the renderer thread or when no context is active; the factories for objects, arrays and
// functions then return null.
ScriptContext* CurrentScriptContext() {
  Runtime* rt = Runtime::Current();
  return rt && rt->OnRendererThread() ? rt->CurrentContext() : nullptr;
}

}  // namespace

// Pushes exactly one value on true and nothing on false. A null pointer counts as undefined; only
// an object that is dead or from another context is refused.
bool PushValue(ScriptContext* context, CefRefPtr<CefV8Value> value) {
  duk_context* d = context->duk();
  auto* v = static_cast<V8ValueImpl*>(value.get());
  if (!v) {
    duk_push_undefined(d);
    return true;
  }
  switch (v->kind_) {
    case V8ValueImpl::Kind::Undefined: duk_push_undefined(d); return true;
    case V8ValueImpl::Kind::Null: duk_push_null(d); return true;
    case V8ValueImpl::Kind::Bool: duk_push_boolean(d, v->bool_); return true;
    case V8ValueImpl::Kind::Number: duk_push_number(d, v->num_); return true;
    case V8ValueImpl::Kind::String: {
      // The engine copies the bytes; the conversion buffer is kept for the
      // thread's next string unless it grew past a large frame's size.
      constexpr size_t kKeptBytes = 16u << 20;
      thread_local std::unique_ptr<char[]> buffer;
      thread_local size_t capacity = 0;
      const std::u16string& text = v->str_.str();
      // A UTF-16 unit takes at most 3 bytes in the engine's form, and the conversion asks for one
      // spare byte: 100 units need 301 bytes, empty text needs 1.
      const size_t needed = text.size() * 3 + 1;
      if (needed > capacity) {
        buffer.reset(new char[needed]);
        capacity = needed;
      }
      duk_push_lstring(d, buffer.get(), Utf16ToEngineAt(text, buffer.get()));
      // The limit is 16777216 bytes, which is exactly what 5592405 units need; one unit more and
      // the buffer is freed after use.
      if (capacity > kKeptBytes) {
        buffer.reset();
        capacity = 0;
      }
      return true;
    }
    case V8ValueImpl::Kind::Object:
      if (!v->Live() || v->ctx_.get() != context) return false;
      context->PushKept(v->ref_);
      return true;
  }
  return false;
}

CefRefPtr<CefV8Value> WrapValue(ScriptContext* context, int idx) {
  duk_context* d = context->duk();
  // Made absolute because the object branch pushes a copy before the index is used again.
  idx = duk_normalize_index(d, idx);
  switch (duk_get_type(d, idx)) {
    case DUK_TYPE_NULL: return Primitive(V8ValueImpl::Kind::Null).get();
    case DUK_TYPE_BOOLEAN: {
      auto v = Primitive(V8ValueImpl::Kind::Bool);
      v->bool_ = duk_get_boolean(d, idx) != 0;
      return v.get();
    }
    case DUK_TYPE_NUMBER: {
      auto v = Primitive(V8ValueImpl::Kind::Number);
      v->num_ = duk_get_number(d, idx);
      return v.get();
    }
    case DUK_TYPE_STRING: {
      // The engine reports symbols as strings. They become undefined so that their internal bytes
      // are not passed off as text.
      if (duk_is_symbol(d, idx)) return Primitive(V8ValueImpl::Kind::Undefined).get();
      duk_size_t n = 0;
      const char* s = duk_get_lstring(d, idx, &n);
      auto v = Primitive(V8ValueImpl::Kind::String);
      v->str_ = EngineToUtf16(std::string_view(s, n));
      return v.get();
    }
    case DUK_TYPE_OBJECT:
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_LIGHTFUNC: {
      // InspectCb consumes this copy and leaves one result. If inspection throws, flags stay 0 and
      // the value is treated as a plain object.
      duk_dup(d, idx);
      unsigned flags = 0;
      if (duk_safe_call(d, InspectCb, nullptr, 1, 1) == DUK_EXEC_SUCCESS) flags = duk_get_uint(d, -1);
      duk_pop(d);
      // The wrapper takes over this reference, so the caller may pop the original value right
      // away.
      uint32_t ref = context->Keep(idx);
      return new V8ValueImpl(context, ref, flags);
    }
    default: return Primitive(V8ValueImpl::Kind::Undefined).get();
  }
}

namespace {

// Marks a new object as made by the application, with the finalizer that
// releases its handler and user data when the page drops it.
void MarkUserCreated(duk_context* d) {
  // Expects the object on top and must run before WrapValue: the mark is read only while wrapping,
  // and without it SetUserData refuses the object.
  duk_push_true(d);
  duk_put_prop_string(d, -2, CEFSTANDIN_HIDDEN("user"));
  duk_push_c_function(d, NativeFinalizerFunction(), 1);
  duk_set_finalizer(d, -2);
}

}  // namespace

}  // namespace cefstandin

using cefstandin::CurrentScriptContext;
using cefstandin::Primitive;
using cefstandin::V8ValueImpl;

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return Primitive(V8ValueImpl::Kind::Undefined).get(); }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return Primitive(V8ValueImpl::Kind::Null).get(); }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  auto v = Primitive(V8ValueImpl::Kind::Bool);
  v->bool_ = value;
  return v.get();
}
// Script has one number type; a double holds all 32-bit integers exactly, so IsInt and IsUInt
// still recognise them.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) { return CreateDouble(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) { return CreateDouble(value); }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  auto v = Primitive(V8ValueImpl::Kind::Number);
  v->num_ = value;
  return v.get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  auto v = Primitive(V8ValueImpl::Kind::String);
  v->str_ = value;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(CefString&& value) {
  auto v = Primitive(V8ValueImpl::Kind::String);
  v->str_ = std::move(value);
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  cefstandin::ScriptContext* sc = CurrentScriptContext();
  // Accessors and interceptors are not supported; asking for one gives null instead of an object
  // that ignores it.
  if (!sc || accessor || interceptor) return nullptr;
  duk_context* d = sc->duk();
  duk_push_object(d);
  cefstandin::MarkUserCreated(d);
  CefRefPtr<CefV8Value> v = cefstandin::WrapValue(sc, -1);
  duk_pop(d);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  cefstandin::ScriptContext* sc = CurrentScriptContext();
  if (!sc) return nullptr;
  duk_context* d = sc->duk();
  duk_push_array(d);
  if (length > 0) {
    // Sets the length without creating elements: CreateArray(3) reports length 3 but has no index
    // keys. Zero and negative lengths give an empty array.
    duk_push_int(d, length);
    duk_put_prop_string(d, -2, "length");
  }
  cefstandin::MarkUserCreated(d);
  CefRefPtr<CefV8Value> v = cefstandin::WrapValue(sc, -1);
  duk_pop(d);
  return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  cefstandin::ScriptContext* sc = CurrentScriptContext();
  if (!sc || !handler) return nullptr;
  duk_context* d = sc->duk();
  duk_push_c_function(d, cefstandin::NativeTrampolineFunction(), DUK_VARARGS);
  // The handler stays in the context's table and the function carries just its id, by which the
  // shared trampoline finds it on a call.
  duk_push_uint(d, sc->AddFunction(name, handler));
  duk_put_prop_string(d, -2, CEFSTANDIN_HIDDEN("fnid"));
  std::string engineName = cefstandin::Utf16ToEngine(name.str());
  duk_push_lstring(d, engineName.data(), engineName.size());
  // Naming the writable and enumerable attributes without switching them on makes the name
  // read-only and hidden from enumeration, yet still configurable. FORCE lets the definition
  // replace an existing property that is locked.
  cefstandin::engine::DefProp(d, -2, "name", DUK_DEFPROP_FORCE | DUK_DEFPROP_HAVE_WRITABLE |
                                                 DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                                                 DUK_DEFPROP_CONFIGURABLE);
  cefstandin::MarkUserCreated(d);
  CefRefPtr<CefV8Value> v = cefstandin::WrapValue(sc, -1);
  duk_pop(d);
  return v;
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return CurrentScriptContext(); }

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  cefstandin::Runtime* rt = cefstandin::Runtime::Current();
  return rt && rt->OnRendererThread() ? rt->EnteredContext() : nullptr;
}

bool CefV8Context::InContext() { return CurrentScriptContext() != nullptr; }

CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  cefstandin::ScriptContext* sc = CurrentScriptContext();
  return sc ? sc->CurrentStack(frame_limit) : nullptr;
}
