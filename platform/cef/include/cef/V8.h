// Script values, native functions and script contexts (ES5.1 engine).
//
// Each frame's page has its own script context. Values of object kind
// (objects, arrays, functions, dates) belong to the context they were made in
// and cannot be placed into another context; primitive values (undefined,
// null, bool, numbers, strings) belong to none and can be used anywhere.
// After a context is released its object values report IsValid() false and
// every operation on them fails.
//
// Numbers follow the V8 rules: IsDouble() is true for every number, IsInt()
// for an integral value in the signed 32-bit range (not -0), IsUInt() for an
// integral value in the unsigned 32-bit range; GetIntValue/GetUIntValue
// convert like ToInt32/ToUint32. GetKeys lists an object's own enumerable
// keys: array indexes in ascending order first, then the other keys in
// insertion order.
//
// Creating objects, arrays and functions needs a current context (inside a
// script call, or between CefV8Context::Enter and Exit); without one the
// Create function returns null. Everything here runs on the renderer thread.
#pragma once

#include <cstdint>
#include <vector>

#include "cef/CefString.h"
#include "cef/RefCounting.h"

class CefBrowser;
class CefFrame;
class CefV8Context;
class CefV8Exception;
class CefV8StackTrace;
class CefV8Value;

enum cef_v8_propertyattribute_t {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

// The native side of a script function made by CefV8Value::CreateFunction.
// Execute is called within the script call. Return false for "not handled":
// the script sees undefined. Set `exception` to throw an Error with that
// message; otherwise `retval` (null means undefined) is the call's result.
// `object` is the receiver (`this`).
class CefV8Handler : public virtual CefBaseRefCounted {
 public:
  virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                       const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                       CefString& exception) = 0;
};

// Objects with accessors or interceptors are not provided by this layer;
// CreateObject accepts only null for both.
class CefV8Accessor : public virtual CefBaseRefCounted {};
class CefV8Interceptor : public virtual CefBaseRefCounted {};

// A script exception as caught: "Uncaught " and the thrown value's text as
// the message (for example "Uncaught Error: boom"), and where it was thrown.
class CefV8Exception final : public virtual CefBaseRefCounted {
 public:
  CefV8Exception(const CefString& message, const CefString& source_line,
                 const CefString& script_resource_name, int line_number)
      : message_(message), sourceLine_(source_line), resourceName_(script_resource_name),
        lineNumber_(line_number) {}

  CefString GetMessage() const { return message_; }
  CefString GetSourceLine() const { return sourceLine_; }
  CefString GetScriptResourceName() const { return resourceName_; }
  int GetLineNumber() const { return lineNumber_; }  // 1-based, 0 when unknown
  int GetStartPosition() const { return 0; }
  int GetEndPosition() const { return 0; }
  int GetStartColumn() const { return 0; }
  int GetEndColumn() const { return 0; }

 private:
  CefString message_, sourceLine_, resourceName_;
  int lineNumber_;
  IMPLEMENT_REFCOUNTING(CefV8Exception);
};

class CefV8StackFrame final : public virtual CefBaseRefCounted {
 public:
  CefV8StackFrame(const CefString& script_name, const CefString& function_name, int line_number)
      : scriptName_(script_name), functionName_(function_name), lineNumber_(line_number) {}
  bool IsValid() const { return true; }
  CefString GetScriptName() const { return scriptName_; }
  CefString GetScriptNameOrSourceURL() const { return scriptName_; }
  CefString GetFunctionName() const { return functionName_; }
  int GetLineNumber() const { return lineNumber_; }
  int GetColumn() const { return 0; }
  bool IsEval() const { return false; }
  bool IsConstructor() const { return false; }

 private:
  CefString scriptName_, functionName_;
  int lineNumber_;
  IMPLEMENT_REFCOUNTING(CefV8StackFrame);
};

class CefV8StackTrace final : public virtual CefBaseRefCounted {
 public:
  // The script call stack of the current context, innermost first; null when
  // no context is current.
  static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);
  explicit CefV8StackTrace(std::vector<CefRefPtr<CefV8StackFrame>> frames) : frames_(std::move(frames)) {}
  bool IsValid() const { return true; }
  int GetFrameCount() const { return static_cast<int>(frames_.size()); }
  CefRefPtr<CefV8StackFrame> GetFrame(int index) const {
    return index >= 0 && index < GetFrameCount() ? frames_[index] : nullptr;
  }

 private:
  std::vector<CefRefPtr<CefV8StackFrame>> frames_;
  IMPLEMENT_REFCOUNTING(CefV8StackTrace);
};

class CefV8Context : public virtual CefBaseRefCounted {
 public:
  // The context of the running script, or the last entered one; null if none.
  static CefRefPtr<CefV8Context> GetCurrentContext();
  // The last context entered by Enter() (or by the layer when it runs a
  // frame's script); null if none.
  static CefRefPtr<CefV8Context> GetEnteredContext();
  static bool InContext();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetFrame() = 0;
  virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
  // Enter/Exit nest; Exit must match the latest Enter. Enter fails on a
  // released context.
  virtual bool Enter() = 0;
  virtual bool Exit() = 0;
  virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
  // Evaluates `code` as eval code in this context. Returns true with the
  // completion value in `retval`, or false with `exception` set.
  virtual bool Eval(const CefString& code, const CefString& script_url, int start_line,
                    CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) = 0;
  bool Eval(const CefString& code, CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
    return Eval(code, CefString(), 0, retval, exception);
  }
};

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  using PropertyAttribute = cef_v8_propertyattribute_t;

  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // Takes the text over without copying it (large strings).
  static CefRefPtr<CefV8Value> CreateString(CefString&& value);
  // These four need a current context.
  static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                            CefRefPtr<CefV8Interceptor> interceptor);
  static CefRefPtr<CefV8Value> CreateArray(int length);
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

  virtual bool IsValid() = 0;
  virtual bool IsUndefined() = 0;
  virtual bool IsNull() = 0;
  virtual bool IsBool() = 0;
  virtual bool IsInt() = 0;
  virtual bool IsUInt() = 0;
  virtual bool IsDouble() = 0;
  virtual bool IsDate() = 0;
  virtual bool IsString() = 0;
  virtual bool IsObject() = 0;  // true for arrays, functions and dates too
  virtual bool IsArray() = 0;
  virtual bool IsFunction() = 0;
  // Same primitive value, or the same object.
  virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

  virtual bool GetBoolValue() = 0;
  virtual int32_t GetIntValue() = 0;
  virtual uint32_t GetUIntValue() = 0;
  virtual double GetDoubleValue() = 0;
  virtual CefString GetStringValue() = 0;  // empty unless a string

  // Objects made by CreateObject/CreateArray/CreateFunction.
  virtual bool IsUserCreated() = 0;

  // The exception of the last failed ExecuteFunction* on this function.
  virtual bool HasException() = 0;
  virtual CefRefPtr<CefV8Exception> GetException() = 0;
  virtual bool ClearException() = 0;
  // With rethrow set, an exception of ExecuteFunction* made inside a native
  // function call is also thrown on to the calling script once the native
  // function returns.
  virtual bool WillRethrowExceptions() = 0;
  virtual bool SetRethrowExceptions(bool rethrow) = 0;

  virtual bool HasValue(const CefString& key) = 0;
  virtual bool HasValue(int index) = 0;
  virtual bool DeleteValue(const CefString& key) = 0;
  virtual bool DeleteValue(int index) = 0;
  // Undefined when absent; null when this is not an object or a getter threw.
  virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
  virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
  // Defines an own data property with the attributes (writable unless
  // READONLY, enumerable unless DONTENUM, configurable unless DONTDELETE).
  virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
  virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
  virtual bool GetKeys(std::vector<CefString>& keys) = 0;
  // User data travels with a user-created object.
  virtual bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) = 0;
  virtual CefRefPtr<CefBaseRefCounted> GetUserData() = 0;

  virtual int GetArrayLength() = 0;
  virtual CefString GetFunctionName() = 0;
  virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
  // Calls the function with `object` as `this` (null: undefined). Returns the
  // result, or null when the call was refused or threw (see HasException).
  virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                const CefV8ValueList& arguments) = 0;
  // The same, with `context` entered for the call.
  virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                           CefRefPtr<CefV8Value> object,
                                                           const CefV8ValueList& arguments) = 0;
};
