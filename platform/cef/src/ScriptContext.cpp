/*
 * Runs page script for a frame on a Duktape heap owned by a ScriptContext, and carries calls,
 * values, errors and timers between that heap and the C++ side. The helpers in the engine
 * namespace wrap property access in protected calls, so a throwing getter or proxy becomes a false
 * return. Init builds the heap, runs the DOM script with a table of natives and stores the hooks
 * object it returns. C++ holds script values through numbered references in the heap stash, and
 * native functions and user data sit in maps keyed by ids stored on the script objects. Objects
 * released by the collector wait in a graveyard until an outer call has finished. Dispose may
 * happen while script is running, so code that returns from script checks heap_ before touching
 * the engine.
 */
#include <duktape.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Engine.h"
#include "Script.h"
#include "Utf.h"

namespace cefstandin {

const char* DomShimSource();
size_t DomShimSourceLength();

// ---- protected engine operations ----

namespace engine {
namespace {
// Carries C++ arguments into a protected callback through its udata pointer. key points at the
// caller's string, which outlives the call because duk_safe_call is synchronous; in GetPropCb a
// null key selects the index instead.
struct OpArgs {
  const std::string* key = nullptr;
  duk_uarridx_t index = 0;
  duk_uint_t flags = 0;
};

// A protected call runs in its caller's stack frame: its arguments are the
// top values, so every callback addresses them from the top.
duk_ret_t GetPropCb(duk_context* ctx, void* udata) {
  auto* a = static_cast<OpArgs*>(udata);
  if (a->key)
    duk_get_prop_lstring(ctx, -1, a->key->data(), a->key->size());
  else
    duk_get_prop_index(ctx, -1, a->index);
  return 1;
}

duk_ret_t DefPropCb(duk_context* ctx, void* udata) {
  auto* a = static_cast<OpArgs*>(udata);
  // [obj value] -> [obj key value]
  duk_push_lstring(ctx, a->key->data(), a->key->size());
  // The key was pushed last, so it has to move below the value: duk_def_prop expects the key under
  // the value and takes both off the stack.
  duk_insert(ctx, -2);
  // HAVE_VALUE is added here, so callers pass attribute bits only.
  duk_def_prop(ctx, -3, a->flags | DUK_DEFPROP_HAVE_VALUE);
  return 0;
}

// Plain assignment, unlike DefPropCb: setters run and an existing property keeps its attributes.
duk_ret_t PutPropIndexCb(duk_context* ctx, void* udata) {
  auto* a = static_cast<OpArgs*>(udata);
  duk_put_prop_index(ctx, -2, a->index);
  return 0;
}

duk_ret_t HasPropCb(duk_context* ctx, void* udata) {
  auto* a = static_cast<OpArgs*>(udata);
  // Follows the script "in" operator, so inherited properties count as present.
  duk_push_boolean(ctx, duk_has_prop_lstring(ctx, -1, a->key->data(), a->key->size()));
  return 1;
}

// Deleting an absent property counts as success. A property that is not configurable makes the
// engine throw, which DelProp turns into false.
duk_ret_t DelPropCb(duk_context* ctx, void* udata) {
  auto* a = static_cast<OpArgs*>(udata);
  duk_push_boolean(ctx, duk_del_prop_lstring(ctx, -1, a->key->data(), a->key->size()));
  return 1;
}

duk_ret_t OwnKeysCb(duk_context* ctx, void*) {
  // Yields own enumerable string keys; hidden symbols are left out. With the enumerator at -2 and
  // the result array on top, each key from duk_next lands above the array and is stored at the
  // next dense index.
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
  duk_push_array(ctx);
  duk_uarridx_t i = 0;
  while (duk_next(ctx, -2, 0)) duk_put_prop_index(ctx, -2, i++);
  return 1;
}
}  // namespace

// Leaves exactly one value on the stack in both outcomes: the property on true, the thrown error
// on false. The caller must pop it either way. The duplicate of the object is the call's one
// argument and is consumed by it.
bool GetProp(duk_context* ctx, duk_idx_t obj, const std::string& key) {
  OpArgs a;
  a.key = &key;
  duk_dup(ctx, obj);
  return duk_safe_call(ctx, GetPropCb, &a, 1, 1) == DUK_EXEC_SUCCESS;
}

bool GetPropIndex(duk_context* ctx, duk_idx_t obj, duk_uarridx_t index) {
  OpArgs a;
  a.index = index;
  duk_dup(ctx, obj);
  return duk_safe_call(ctx, GetPropCb, &a, 1, 1) == DUK_EXEC_SUCCESS;
}

// Takes the value to define from the top of the stack and removes it, whether or not the
// definition succeeds.
bool DefProp(duk_context* ctx, duk_idx_t obj, const std::string& key, duk_uint_t flags) {
  obj = duk_normalize_index(ctx, obj);
  OpArgs a;
  a.key = &key;
  a.flags = flags;
  duk_dup(ctx, obj);
  // The duplicate landed above the value, giving [value obj]; the swap makes the [obj value] order
  // the callback addresses from the top.
  duk_swap_top(ctx, -2);
  bool ok = duk_safe_call(ctx, DefPropCb, &a, 2, 1) == DUK_EXEC_SUCCESS;
  // The callback returns nothing, so the one requested result slot holds undefined, or the error
  // on failure; neither is of use to the caller.
  duk_pop(ctx);
  return ok;
}

// Same stack contract as DefProp: the value on top is consumed in both outcomes.
bool PutPropIndex(duk_context* ctx, duk_idx_t obj, duk_uarridx_t index) {
  obj = duk_normalize_index(ctx, obj);
  OpArgs a;
  a.index = index;
  duk_dup(ctx, obj);
  duk_swap_top(ctx, -2);
  bool ok = duk_safe_call(ctx, PutPropIndexCb, &a, 2, 1) == DUK_EXEC_SUCCESS;
  duk_pop(ctx);
  return ok;
}

// Separates "the lookup threw" (returns false) from "the property is absent" (returns true with
// has false). The stack is left as it was found.
bool HasProp(duk_context* ctx, duk_idx_t obj, const std::string& key, bool& has) {
  OpArgs a;
  a.key = &key;
  duk_dup(ctx, obj);
  bool ok = duk_safe_call(ctx, HasPropCb, &a, 1, 1) == DUK_EXEC_SUCCESS;
  has = ok && duk_get_boolean(ctx, -1);
  duk_pop(ctx);
  return ok;
}

bool DelProp(duk_context* ctx, duk_idx_t obj, const std::string& key) {
  OpArgs a;
  a.key = &key;
  duk_dup(ctx, obj);
  // When the call fails the right-hand side is skipped, but the error still fills the result slot,
  // so the single pop below balances both paths.
  bool ok = duk_safe_call(ctx, DelPropCb, &a, 1, 1) == DUK_EXEC_SUCCESS && duk_get_boolean(ctx, -1);
  duk_pop(ctx);
  return ok;
}

// Pushes an array of key strings on true or the error on false; the caller pops one value.
bool OwnKeys(duk_context* ctx, duk_idx_t obj) {
  duk_dup(ctx, obj);
  return duk_safe_call(ctx, OwnKeysCb, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
}

std::string SafeToString(duk_context* ctx, duk_idx_t idx) {
  // The conversion replaces the stack slot it works on, so a copy is converted and the caller's
  // value keeps its type. A throwing toString does not escape, because the safe variant converts
  // the error instead.
  duk_dup(ctx, idx);
  duk_size_t n = 0;
  const char* s = duk_safe_to_lstring(ctx, -1, &n);
  std::string out(s ? s : "", s ? n : 0);
  duk_pop(ctx);
  return out;
}

// Reads without coercion: a missing property, a throwing getter, a value of another type or a
// non-object all give an empty string. The result is in the engine's encoding.
std::string StringProp(duk_context* ctx, duk_idx_t obj, const char* key) {
  std::string out;
  if (!duk_is_object(ctx, obj)) return out;
  if (GetProp(ctx, obj, key) && duk_is_string(ctx, -1)) {
    duk_size_t n = 0;
    const char* s = duk_get_lstring(ctx, -1, &n);
    out.assign(s, n);
  }
  duk_pop(ctx);
  return out;
}

// Gives 0 for anything that is not a number. Script booleans are not numbers here, so a flag read
// this way must arrive as 1 rather than true.
double NumberProp(duk_context* ctx, duk_idx_t obj, const char* key) {
  double out = 0;
  if (!duk_is_object(ctx, obj)) return out;
  if (GetProp(ctx, obj, key) && duk_is_number(ctx, -1)) out = duk_get_number(ctx, -1);
  duk_pop(ctx);
  return out;
}

}  // namespace engine

using namespace engine;

namespace {

// Duktape does not allow its fatal handler to return, as the heap state is then undefined, so the
// process has to end here.
void FatalHandler(void*, const char* msg) {
  std::fprintf(stderr, "cef-standin: fatal script engine error: %s\n", msg ? msg : "");
  std::abort();
}

// Does not coerce: an argument that is not a string reads as empty text.
std::u16string ArgString(duk_context* ctx, duk_idx_t idx) {
  duk_size_t n = 0;
  const char* s = duk_get_lstring(ctx, idx, &n);
  return s ? EngineToUtf16(std::string_view(s, n)) : std::u16string();
}

// ---- natives of the page globals (called by the DOM script) ----

duk_ret_t NativePrint(duk_context* ctx) {
  {
    ScriptContext* sc = ScriptContext::FromDuk(ctx);
    duk_size_t n = 0;
    const char* lv = duk_get_lstring(ctx, 0, &n);
    // An argument that is no string falls back to "log", whose length 3 is given explicitly
    // because n was not filled from it.
    std::string level(lv ? lv : "log", lv ? n : 3);
    sc->runtime()->Console(sc->browserId(), sc->frameId(), level, ArgString(ctx, 1));
  }
  return 0;
}

// setTimer(fn, delay, repeat, exact): exact skips the nesting clamp (internal posts).
duk_ret_t NativeSetTimer(duk_context* ctx) {
  int id = 0;
  {
    ScriptContext* sc = ScriptContext::FromDuk(ctx);
    if (duk_is_function(ctx, 0)) {
      double d = duk_get_number_default(ctx, 1, 0);
      // Written as a negated comparison so that NaN also becomes 0. Together with the next line,
      // -5 gives 0, NaN gives 0 and 1e10 gives 2147483647, which keeps the cast below in range.
      if (!(d >= 0)) d = 0;
      if (d > 2147483647.0) d = 2147483647.0;
      // The function is stored in the heap stash so it survives collection until the timer fires
      // or is cleared. A first argument that is not callable skips this block and the script
      // receives id 0.
      uint32_t ref = sc->Keep(0);
      id = sc->AddTimer(ref, static_cast<int64_t>(d), duk_get_boolean_default(ctx, 2, 0) != 0);
    }
  }
  duk_push_int(ctx, id);
  return 1;
}

duk_ret_t NativeClearTimer(duk_context* ctx) {
  ScriptContext::FromDuk(ctx)->ClearTimer(static_cast<int>(duk_get_number_default(ctx, 0, 0)));
  return 0;
}

duk_ret_t NativeReportError(duk_context* ctx) {
  ScriptContext::FromDuk(ctx)->ReportErrorAt(0);
  return 0;
}

duk_ret_t NativeNow(duk_context* ctx) {
  duk_push_number(ctx, static_cast<double>(ScriptContext::FromDuk(ctx)->runtime()->NowMs()));
  return 1;
}

// focusChanged(info|null): info = {tagName, value, editable, formControl, formControlType, attributes}
duk_ret_t NativeFocusChanged(duk_context* ctx) {
  {
    // When the argument is not an object, node stays null and the runtime is told that nothing has
    // focus.
    ScriptContext* sc = ScriptContext::FromDuk(ctx);
    CefRefPtr<DomNodeSnapshot> node;
    if (duk_is_object(ctx, 0)) {
      node = new DomNodeSnapshot();
      node->tagName = EngineToUtf16(StringProp(ctx, 0, "tagName"));
      node->value = EngineToUtf16(StringProp(ctx, 0, "value"));
      node->formControlType = EngineToUtf16(StringProp(ctx, 0, "formControlType"));
      node->editable = NumberProp(ctx, 0, "editable") != 0;
      node->formControl = NumberProp(ctx, 0, "formControl") != 0;
      if (GetProp(ctx, 0, "attributes") && duk_is_object(ctx, -1) && OwnKeys(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; ++i) {
          duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
          std::string key = SafeToString(ctx, -1);
          duk_pop(ctx);
          // The key array is on top after the inner pop, so the attributes object is at -2.
          // Attribute values that are not strings are stored as empty text.
          node->attributes[EngineToUtf16(key)] = EngineToUtf16(StringProp(ctx, -2, key.c_str()));
        }
        duk_pop(ctx);
      }
      duk_pop(ctx);
    }
    sc->runtime()->FocusChanged(sc, node.get());
  }
  return 0;
}

// Every function made by CefV8Value::CreateFunction runs through here.
int RunNativeHandler(duk_context* ctx) {
  // Returns 0 for an undefined result, 1 for a value left on top, and 2 for an error left on top
  // that the trampoline must throw.
  ScriptContext* sc = ScriptContext::FromDuk(ctx);
  duk_idx_t nargs = duk_get_top(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, CEFSTANDIN_HIDDEN("fnid"));
  uint32_t fnid = static_cast<uint32_t>(duk_get_number_default(ctx, -1, 0));
  duk_pop_2(ctx);
  const ScriptContext::NativeFunction* fn = sc->FindFunction(fnid);
  if (!fn || !fn->handler) return 0;
  // Name and handler are copied out of the table entry because the handler may run script, and a
  // collection there can erase the entry through Forget while fn still points at it.
  CefString name = fn->name;
  CefRefPtr<CefV8Handler> handler = fn->handler;

  duk_context* previous = sc->duk();
  // WrapValue reads through the context's active engine thread, so this must come before the
  // arguments are wrapped; otherwise indexes 0 to nargs-1 could refer to another thread's frame.
  sc->SetActive(ctx);
  CefV8ValueList args;
  args.reserve(static_cast<size_t>(nargs));
  for (duk_idx_t i = 0; i < nargs; ++i) args.push_back(WrapValue(sc, i));
  duk_push_this(ctx);
  CefRefPtr<CefV8Value> self = WrapValue(sc, -1);
  duk_pop(ctx);

  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled = false;
  sc->runtime()->PushContext(sc, false);
  // C++ exceptions stop here and become script errors, so they do not unwind through the engine's
  // own frames.
  try {
    handled = handler->Execute(name, self, args, retval, exception);
  } catch (const std::exception& e) {
    exception = std::string("native function failed: ") + e.what();
  } catch (...) {
    exception = "native function failed";
  }
  sc->runtime()->PopContext(sc);
  sc->SetActive(previous);

  // A rethrow requested by a nested ExecuteFunction wins over the handler's exception text and its
  // return value. The original thrown value is pushed, so script catches the same object.
  if (sc->TakePendingRethrow()) return 2;
  if (!exception.empty()) {
    std::string msg = Utf16ToEngine(exception.str());
    // The message goes in as an argument, not as the format, so percent signs in it are kept
    // literally.
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", msg.c_str());
    return 2;
  }
  if (!handled || !retval) return 0;
  // An object that belongs to another context or is no longer live cannot be pushed; script then
  // receives undefined.
  if (!PushValue(sc, retval)) return 0;
  return 1;
}

// The throw is kept out of RunNativeHandler because duk_throw does not return and may leave by
// longjmp, which would skip the destructors of that function's strings, references and argument
// list.
duk_ret_t NativeFunctionTrampoline(duk_context* ctx) {
  int outcome = RunNativeHandler(ctx);
  if (outcome == 2) return duk_throw(ctx);
  return outcome;
}

// Runs when the collector drops an application-made object, and also while the heap is being
// destroyed. An id that was not set reads as 0, which stands for none.
duk_ret_t Finalizer(duk_context* ctx) {
  ScriptContext* sc = ScriptContext::FromDuk(ctx);
  duk_get_prop_string(ctx, 0, CEFSTANDIN_HIDDEN("fnid"));
  uint32_t fnid = static_cast<uint32_t>(duk_get_number_default(ctx, -1, 0));
  duk_pop(ctx);
  duk_get_prop_string(ctx, 0, CEFSTANDIN_HIDDEN("udid"));
  uint32_t udid = static_cast<uint32_t>(duk_get_number_default(ctx, -1, 0));
  duk_pop(ctx);
  sc->Forget(fnid, udid);
  return 0;
}

duk_ret_t JsonEncodeCb(duk_context* ctx, void*) {
  // These values have no JSON form, so the word undefined is returned as plain text. The check
  // after encoding covers an object whose toJSON yields undefined.
  if (duk_is_undefined(ctx, -1) || duk_is_function(ctx, -1) || duk_is_symbol(ctx, -1)) {
    duk_push_string(ctx, "undefined");
    return 1;
  }
  // Can throw, for instance on a cyclic object; EvalJson runs this callback protected for that
  // reason.
  duk_json_encode(ctx, -1);
  if (!duk_is_string(ctx, -1)) duk_push_string(ctx, "undefined");
  return 1;
}

}  // namespace

// Made available to V8Value.cpp.
duk_c_function NativeTrampolineFunction() { return NativeFunctionTrampoline; }
duk_c_function NativeFinalizerFunction() { return Finalizer; }

// ---- ScriptContext ----

ScriptContext::ScriptContext(Runtime* runtime, CefRefPtr<FrameImpl> frame, int id)
    : runtime_(runtime), frame_(frame), browserId_(frame->browserId()), frameId_(frame->GetIdentifier()), id_(id) {}

ScriptContext::~ScriptContext() { Dispose(); }

// Init passes this object as the heap's user pointer, which the engine returns along with the
// memory functions. That makes the lookup work from whichever engine thread of the heap is
// running.
ScriptContext* ScriptContext::FromDuk(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return static_cast<ScriptContext*>(funcs.udata);
}

bool ScriptContext::Init(const std::string& origin) {
  heap_ = duk_create_heap(nullptr, nullptr, nullptr, this, FatalHandler);
  if (!heap_) return false;
  active_ = heap_;
  duk_context* ctx = heap_;
  duk_push_heap_stash(ctx);
  // The reference table must exist before the DOM script runs, because natives such as setTimer
  // store functions in it through Keep.
  duk_push_object(ctx);
  duk_put_prop_string(ctx, -2, "refs");
  duk_pop(ctx);

  duk_push_string(ctx, "cef-standin:dom.js");
  // The source is compiled as one function expression and not yet run. The file name on top of the
  // stack is replaced by the function, or by the error.
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, DomShimSource(), DomShimSourceLength()) != 0) {
    std::fprintf(stderr, "cef-standin: DOM script: %s\n", SafeToString(ctx, -1).c_str());
    duk_pop(ctx);
    return false;
  }
  duk_push_global_object(ctx);
  // The returned index is absolute, so it stays correct while values are pushed above it in the
  // lines that follow.
  duk_idx_t natives = duk_push_object(ctx);
  const struct {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
  } fns[] = {
      {"print", NativePrint, 2},          {"setTimer", NativeSetTimer, 3},
      {"clearTimer", NativeClearTimer, 1}, {"reportError", NativeReportError, 1},
      {"now", NativeNow, 0},              {"focusChanged", NativeFocusChanged, 1},
  };
  for (const auto& f : fns) {
    duk_push_c_function(ctx, f.fn, f.nargs);
    duk_put_prop_string(ctx, natives, f.name);
  }
  std::string url = frame_->url();
  duk_push_lstring(ctx, url.data(), url.size());
  duk_put_prop_string(ctx, natives, "url");
  duk_push_lstring(ctx, origin.data(), origin.size());
  duk_put_prop_string(ctx, natives, "origin");
  duk_push_boolean(ctx, frame_->IsMain());
  duk_put_prop_string(ctx, natives, "isMain");
  std::string name = frame_->GetName().ToString();
  duk_push_lstring(ctx, name.data(), name.size());
  duk_put_prop_string(ctx, natives, "frameName");
  // Calls the DOM function with the global object and the natives table. Its return value becomes
  // the hooks object, from which CallHook takes "loaded" and value wrapping takes "classOf".
  if (duk_pcall(ctx, 2) != 0) {
    std::fprintf(stderr, "cef-standin: DOM script: %s\n", SafeToString(ctx, -1).c_str());
    duk_pop(ctx);
    return false;
  }
  duk_push_heap_stash(ctx);
  duk_swap_top(ctx, -2);
  duk_put_prop_string(ctx, -2, "hooks");
  duk_pop(ctx);
  return true;
}

void ScriptContext::Dispose() {
  // Makes repeated disposal harmless, which the destructor relies on.
  if (!heap_) return;
  for (auto& [id, t] : timers_) (void)t;
  // Tasks already posted for these timers still run, but FireTimer finds no entry and returns.
  timers_.clear();
  duk_context* heap = heap_;
  // Mark gone first: values dropped while the heap is torn down must not use it.
  heap_ = nullptr;
  active_ = nullptr;
  duk_destroy_heap(heap);
  // The maps are emptied only after the heap is gone, since finalizers run during its destruction
  // and call Forget, which reads both maps and fills the graveyard.
  functions_.clear();
  userData_.clear();
  graveyard_.clear();
  frame_ = nullptr;
}

CefRefPtr<CefBrowser> ScriptContext::GetBrowser() {
  return heap_ && frame_ ? frame_->GetBrowser() : nullptr;
}

CefRefPtr<CefFrame> ScriptContext::GetFrame() { return heap_ ? frame_.get() : nullptr; }

CefRefPtr<CefV8Value> ScriptContext::GetGlobal() {
  if (!heap_) return nullptr;
  duk_push_global_object(active_);
  CefRefPtr<CefV8Value> g = WrapValue(this, -1);
  duk_pop(active_);
  return g;
}

bool ScriptContext::Enter() {
  if (!heap_) return false;
  runtime_->PushContext(this, true);
  return true;
}

bool ScriptContext::Exit() {
  // Refuses to unbalance the runtime's stack: the context must be the entered or the current one.
  if (runtime_->EnteredContext() != this && runtime_->CurrentContext() != this) return false;
  runtime_->PopContext(this);
  return true;
}

bool ScriptContext::Eval(const CefString& code, const CefString& script_url, int start_line,
                         CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
  retval = nullptr;
  exception = nullptr;
  if (!heap_) return false;
  duk_context* ctx = active_;
  runtime_->PushContext(this, true);
  std::string src(start_line > 1 ? static_cast<size_t>(start_line - 1) : 0, '\n');
  src += Utf16ToEngine(code.str());
  std::string url = script_url.empty() ? std::string("eval") : Utf16ToEngine(script_url.str());
  duk_push_lstring(ctx, url.data(), url.size());
  int rc = duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, src.data(), src.size());
  // If compilation failed, its error is already on top. Both paths therefore leave one value
  // there, a result or an error, for the code below to wrap and pop.
  if (rc == 0) rc = duk_pcall(ctx, 0);
  if (rc == 0)
    retval = WrapValue(this, -1);
  else
    exception = MakeException(-1);
  duk_pop(ctx);
  runtime_->PopContext(this);
  // A safe point to destroy what the collector released during the run, now that the script has
  // returned and the context is popped.
  graveyard_.clear();
  return rc == 0;
}

void ScriptContext::RunPageScript(const CefString& code, const CefString& url, int startLine) {
  if (!heap_) return;
  // Script or error reporting may release the last outside reference to this context; members are
  // still used after the call.
  CefRefPtr<ScriptContext> keep(this);
  duk_context* ctx = active_;
  runtime_->PushContext(this, true);
  std::string src(startLine > 1 ? static_cast<size_t>(startLine - 1) : 0, '\n');
  src += Utf16ToEngine(code.str());
  std::string name = url.empty() ? std::string("script") : Utf16ToEngine(url.str());
  duk_push_lstring(ctx, name.data(), name.size());
  int rc = duk_pcompile_lstring_filename(ctx, 0, src.data(), src.size());
  if (rc == 0) rc = duk_pcall(ctx, 0);
  if (rc != 0) ReportErrorAt(-1);
  // If the context was disposed during the run, ctx points at a destroyed heap and must not be
  // popped.
  if (heap_) duk_pop(ctx);
  runtime_->PopContext(this);
  graveyard_.clear();
}

bool ScriptContext::CallHook(const char* name) {
  if (!heap_) return false;
  duk_context* ctx = active_;
  // Builds [stash hooks function]. The call replaces the function with its result or error, so
  // three values are popped afterwards, provided the heap still exists.
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, "hooks");
  duk_get_prop_string(ctx, -1, name);
  runtime_->PushContext(this, true);
  int rc = duk_pcall(ctx, 0);
  if (rc != 0) ReportErrorAt(-1);
  runtime_->PopContext(this);
  if (heap_) duk_pop_3(ctx);
  graveyard_.clear();
  return rc == 0;
}

void ScriptContext::FireLoadEvents() {
  CefRefPtr<ScriptContext> keep(this);
  CallHook("loaded");
}

std::string ScriptContext::EvalJson(const std::string& code, std::string* exceptionText) {
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  if (!Eval(code, "eval", 1, result, exception)) {
    // A failure without an exception object means Eval found no heap, hence the fixed text.
    if (exceptionText) *exceptionText = exception ? exception->GetMessage().ToString() : "context released";
    return std::string();
  }
  if (!heap_) return "undefined";
  duk_context* ctx = active_;
  PushValue(this, result);
  std::string out = "undefined";
  if (duk_safe_call(ctx, JsonEncodeCb, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_size_t n = 0;
    const char* s = duk_get_lstring(ctx, -1, &n);
    // Going through UTF-16 joins surrogate pairs: a character outside the basic plane takes two
    // 3-byte units in the engine's form and one 4-byte sequence in UTF-8.
    if (s) out = CefUtf16ToUtf8(EngineToUtf16(std::string_view(s, n)));
  } else if (exceptionText) {
    *exceptionText = SafeToString(ctx, -1);
    out.clear();
  }
  duk_pop(ctx);
  return out;
}

// ---- references ----

uint32_t ScriptContext::Keep(int idx) {
  duk_context* ctx = active_;
  // A relative index would shift once the stash and table are pushed, so it is made absolute
  // first.
  idx = duk_normalize_index(ctx, idx);
  // 0 is reserved for "no reference" and 0xFFFFFFFF is not a valid array index, so after
  // 0xFFFFFFFE the counter starts again at 1.
  if (++nextRef_ == 0xFFFFFFFFu) nextRef_ = 1;
  uint32_t ref = nextRef_;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, "refs");
  duk_dup(ctx, idx);
  duk_put_prop_index(ctx, -2, ref);
  duk_pop_2(ctx);
  return ref;
}

void ScriptContext::PushKept(uint32_t ref) {
  duk_context* ctx = active_;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, "refs");
  duk_get_prop_index(ctx, -1, ref);
  // Turns [stash refs value] into [value refs stash], so that popping two leaves just the value. A
  // reference that was dropped yields undefined.
  duk_swap_top(ctx, -3);
  duk_pop_2(ctx);
}

void ScriptContext::Drop(uint32_t ref) {
  // Value wrappers can outlive the heap, so dropping after disposal has to be a no-op.
  if (!heap_ || !ref) return;
  duk_context* ctx = active_;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, "refs");
  duk_del_prop_index(ctx, -1, ref);
  duk_pop_2(ctx);
}

uint32_t ScriptContext::AddFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
  uint32_t id = ++nextFunction_;
  functions_[id] = NativeFunction{name, handler};
  return id;
}

const ScriptContext::NativeFunction* ScriptContext::FindFunction(uint32_t id) const {
  auto it = functions_.find(id);
  return it == functions_.end() ? nullptr : &it->second;
}

uint32_t ScriptContext::AddUserData(CefRefPtr<CefBaseRefCounted> data) {
  uint32_t id = ++nextUserData_;
  userData_[id] = data;
  return id;
}

CefRefPtr<CefBaseRefCounted> ScriptContext::FindUserData(uint32_t id) const {
  auto it = userData_.find(id);
  return it == userData_.end() ? nullptr : it->second;
}

void ScriptContext::Forget(uint32_t functionId, uint32_t userDataId) {
  // Collection can happen in the middle of any engine call: keep the
  // released objects until a safe point instead of running their destructors here.
  auto f = functions_.find(functionId);
  if (f != functions_.end()) {
    // The graveyard takes its reference before the entry is erased, so erasing cannot drop the
    // last one.
    graveyard_.push_back(f->second.handler.get());
    functions_.erase(f);
  }
  auto u = userData_.find(userDataId);
  if (u != userData_.end()) {
    graveyard_.push_back(u->second);
    userData_.erase(u);
  }
}

// ---- errors ----

CefRefPtr<CefV8Exception> ScriptContext::MakeException(int idx) {
  duk_context* ctx = active_;
  idx = duk_normalize_index(ctx, idx);
  // A thrown value need not be an error: for throw "x" the text is "Uncaught x", the file is empty
  // and the line is 0.
  std::string text = SafeToString(ctx, idx);
  std::string file = StringProp(ctx, idx, "fileName");
  int line = static_cast<int>(NumberProp(ctx, idx, "lineNumber"));
  return new CefV8Exception(CefString(EngineToUtf16("Uncaught " + text)), CefString(), EngineToUtf16(file), line);
}

CefRefPtr<CefV8StackTrace> ScriptContext::StackOfError(int idx) {
  duk_context* ctx = active_;
  idx = duk_normalize_index(ctx, idx);
  std::vector<CefRefPtr<CefV8StackFrame>> frames;
  // Gives at most one frame, built from the error's own file and line. Other thrown values give an
  // empty trace.
  if (duk_is_error(ctx, idx)) {
    std::string file = StringProp(ctx, idx, "fileName");
    int line = static_cast<int>(NumberProp(ctx, idx, "lineNumber"));
    frames.push_back(new CefV8StackFrame(EngineToUtf16(file), CefString(), line));
  }
  return new CefV8StackTrace(std::move(frames));
}

CefRefPtr<CefV8StackTrace> ScriptContext::CurrentStack(int limit) {
  std::vector<CefRefPtr<CefV8StackFrame>> frames;
  if (heap_) {
    duk_context* ctx = active_;
    // Level -1 is the innermost call and lower levels move outward until the engine returns
    // undefined. A limit of 0 or less means unbounded, and native frames do not count towards it.
    for (int level = -1; limit <= 0 || static_cast<int>(frames.size()) < limit; --level) {
      duk_inspect_callstack_entry(ctx, level);
      if (duk_is_undefined(ctx, -1)) {
        duk_pop(ctx);
        break;
      }
      int line = static_cast<int>(NumberProp(ctx, -1, "lineNumber"));
      std::string fnName, file;
      bool native = false;
      if (GetProp(ctx, -1, "function") && duk_is_object(ctx, -1)) {
        native = duk_is_c_function(ctx, -1) != 0;
        fnName = StringProp(ctx, -1, "name");
        file = StringProp(ctx, -1, "fileName");
      }
      // Removes the function value and the call stack entry; GetProp leaves a value even when it
      // fails.
      duk_pop_2(ctx);
      // Script frames only, as a script stack trace shows them.
      if (!native) frames.push_back(new CefV8StackFrame(EngineToUtf16(file), EngineToUtf16(fnName), line));
    }
  }
  return new CefV8StackTrace(std::move(frames));
}

void ScriptContext::ReportErrorAt(int idx) {
  if (!heap_) return;
  CefRefPtr<ScriptContext> keep(this);
  CefRefPtr<CefV8Exception> exception = MakeException(idx);
  CefRefPtr<CefV8StackTrace> stack = StackOfError(idx);
  runtime_->ReportUncaught(this, exception, stack);
}

void ScriptContext::SetPendingRethrow(int idx) {
  if (!heap_) return;
  // Only the latest pending value is kept, so the older reference is released first.
  if (pendingRethrow_) Drop(pendingRethrow_);
  pendingRethrow_ = Keep(idx);
}

bool ScriptContext::TakePendingRethrow() {
  if (!pendingRethrow_ || !heap_) return false;
  // The value must be on the stack before its reference is dropped, or nothing would keep it
  // alive.
  PushKept(pendingRethrow_);
  Drop(pendingRethrow_);
  pendingRethrow_ = 0;
  return true;
}

// ---- timers ----

int ScriptContext::AddTimer(uint32_t fnRef, int64_t delayMs, bool repeat) {
  // Timers set from timer callbacks nest; past five levels the delay is at
  // least 4 ms, so zero-delay chains and intervals cannot starve the loop.
  int nesting = runtime_->timerNesting() + 1;
  // With a timer of nesting 4 running, a new one has nesting 5 and may keep delay 0; from nesting
  // 5 it gets 6 and waits 4 ms.
  if (nesting > 5 && delayMs < 4) delayMs = 4;
  int id = ++nextTimer_;
  timers_[id] = Timer{fnRef, delayMs, repeat, nesting};
  ScheduleTimer(id, delayMs);
  return id;
}

void ScriptContext::ClearTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  Drop(it->second.fnRef);
  timers_.erase(it);
}

void ScriptContext::ScheduleTimer(int id, int64_t delay) {
  // The posted task holds a reference, so the context object outlives it. It carries just the id,
  // which lets a cleared timer be recognised when the task runs.
  CefRefPtr<ScriptContext> self(this);
  runtime_->PostTask([self, id] { self->FireTimer(id); }, delay);
}

void ScriptContext::FireTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end() || !heap_) return;
  // Copied because the entry is erased below for one-shot timers, and the callback may clear a
  // repeating one.
  Timer t = it->second;
  if (t.repeat) {
    // A zero-delay interval created outside timers starts at nesting 1 and reaches 6 in its fifth
    // firing, so from the sixth on the firings are 4 ms apart.
    it->second.nesting++;
    if (it->second.nesting > 5 && it->second.delay < 4) it->second.delay = 4;
    // Rescheduled before the callback runs, so a callback that clears its own interval erases the
    // entry and the task posted here does nothing.
    ScheduleTimer(id, it->second.delay);
  } else {
    timers_.erase(it);
  }
  duk_context* ctx = active_;
  int previousNesting = runtime_->timerNesting();
  // AddTimer reads this level for timers created inside the callback; the earlier level is put
  // back at the end.
  runtime_->setTimerNesting(t.nesting);
  runtime_->PushContext(this, true);
  PushKept(t.fnRef);
  // Safe to release now, since the function is already on the stack for the call. Repeating timers
  // keep their reference until ClearTimer.
  if (!t.repeat) Drop(t.fnRef);
  if (duk_pcall(ctx, 0) != 0) ReportErrorAt(-1);
  if (heap_) duk_pop(ctx);
  runtime_->PopContext(this);
  runtime_->setTimerNesting(previousNesting);
  graveyard_.clear();
}

}  // namespace cefstandin
