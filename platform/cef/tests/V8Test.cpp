// Script values, native functions and contexts over the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "cef/Cef.h"
#include "cef/Harness.h"

namespace {

using cefstandin::RendererHarness;

// Records every call and answers from a table set by the test.
class RecordingHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    calls.push_back(name.ToString());
    lastThis = object;
    lastArgs = arguments;
    currentContext = CefV8Context::GetCurrentContext();
    if (name == "fail") {
      exception = "native says no";
      return true;
    }
    if (name == "unhandled") return false;
    if (name == "stack") {
      CefRefPtr<CefV8StackTrace> trace = CefV8StackTrace::GetCurrent(10);
      std::string text;
      for (int i = 0; trace && i < trace->GetFrameCount(); ++i)
        text += trace->GetFrame(i)->GetFunctionName().ToString() + "@" +
                std::to_string(trace->GetFrame(i)->GetLineNumber()) + ";";
      retval = CefV8Value::CreateString(text);
      return true;
    }
    if (name == "closePage") {
      onClose();
      retval = CefV8Value::CreateString("still here");
      return true;
    }
    if (name == "hasUserData") {
      retval = CefV8Value::CreateBool(object && object->GetUserData() != nullptr);
      return true;
    }
    if (name == "echo") {
      retval = arguments.empty() ? nullptr : arguments[0];
      return true;
    }
    if (name == "call") {
      // Calls its first argument with the rest.
      CefV8ValueList rest(arguments.begin() + 1, arguments.end());
      retval = arguments[0]->ExecuteFunction(nullptr, rest);
      lastCallee = arguments[0];
      return true;
    }
    if (name == "callRethrow") {
      arguments[0]->SetRethrowExceptions(true);
      retval = arguments[0]->ExecuteFunction(nullptr, {});
      return true;
    }
    retval = CefV8Value::CreateInt(42);
    return true;
  }
  std::vector<std::string> calls;
  CefRefPtr<CefV8Value> lastThis, lastCallee;
  CefV8ValueList lastArgs;
  CefRefPtr<CefV8Context> currentContext;
  std::function<void()> onClose;
  IMPLEMENT_REFCOUNTING(RecordingHandler);
};

class V8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<RendererHarness>(nullptr);
    browser = harness->CreateBrowser("app://quorvel/index.html");
    frame = browser->GetMainFrame();
    context = frame->GetV8Context();
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->Enter());
  }
  void TearDown() override {
    if (context && context->IsValid()) context->Exit();
    context = nullptr;
    frame = nullptr;
    browser = nullptr;
    harness.reset();
  }
  CefRefPtr<CefV8Value> Eval(const std::string& code) {
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    EXPECT_TRUE(context->Eval(code, r, e)) << (e ? e->GetMessage().ToString() : "");
    return r;
  }
  void Bind(const std::string& name) {
    context->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, handler.get()),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
  }
  std::unique_ptr<RendererHarness> harness;
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefFrame> frame;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<RecordingHandler> handler = new RecordingHandler();
};

TEST_F(V8Test, NumbersAreTypedAsTheEngineThePagesTargetTypesThem) {
  struct Case {
    const char* code;
    bool isInt, isUInt;
    int32_t asInt;
  } cases[] = {
      {"7", true, true, 7},
      {"7.0", true, true, 7},
      {"7.5", false, false, 7},
      {"-1", true, false, -1},
      {"2147483647", true, true, 2147483647},
      {"2147483648", false, true, -2147483647 - 1},
      {"4294967295", false, true, -1},
      {"4294967296", false, false, 0},
      {"-0", false, false, 0},
      {"NaN", false, false, 0},
      {"1/0", false, false, 0},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefV8Value> v = Eval(c.code);
    ASSERT_TRUE(v) << c.code;
    EXPECT_TRUE(v->IsDouble()) << c.code;
    EXPECT_EQ(v->IsInt(), c.isInt) << c.code;
    EXPECT_EQ(v->IsUInt(), c.isUInt) << c.code;
    EXPECT_EQ(v->GetIntValue(), c.asInt) << c.code;
  }
  EXPECT_TRUE(CefV8Value::CreateInt(5)->IsInt());
  EXPECT_TRUE(CefV8Value::CreateDouble(5.0)->IsInt());
  EXPECT_FALSE(CefV8Value::CreateDouble(5.5)->IsInt());
  EXPECT_TRUE(CefV8Value::CreateUInt(3000000000u)->IsUInt());
  EXPECT_FALSE(CefV8Value::CreateUInt(3000000000u)->IsInt());
}

TEST_F(V8Test, StringsKeepUtf16IncludingSurrogates) {
  CefRefPtr<CefV8Value> v = Eval("'X\\u8934\\ua7e5'");
  EXPECT_EQ(v->GetStringValue().str(), std::u16string(u"X\u8934\ua7e5"));
  EXPECT_EQ(Eval("'\\ud83d\\ude00'.length")->GetIntValue(), 2);
  EXPECT_EQ(Eval("'\\ud83d\\ude00'")->GetStringValue().ToString(), "\xF0\x9F\x98\x80");
  // A lone surrogate survives a round trip through the engine.
  std::u16string lone = u"a";
  lone += char16_t(0xD800);
  context->GetGlobal()->SetValue("s", CefV8Value::CreateString(lone), V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Eval("s.length")->GetIntValue(), 2);
  EXPECT_EQ(Eval("s")->GetStringValue().str(), lone);
  EXPECT_EQ(Eval("s.charCodeAt(1)")->GetIntValue(), 0xD800);
}

TEST_F(V8Test, LongStringsOfEveryCodeUnitRoundTrip) {
  // Every unit in order, then a mixture where groups of eight alternate
  // between all-three-byte and mixed lengths, at lengths around a group.
  std::u16string text;
  for (uint32_t u = 0; u < 0x10000; ++u) text += static_cast<char16_t>(u);
  uint32_t seed = 12345;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 16;
    text += static_cast<char16_t>((i / 8) % 3 == 0 ? (r % 0x80) + (r & 0x100 ? 0x700 : 0) : 0x800 + r % 0xF800);
  }
  for (size_t length : {text.size(), text.size() - 1, size_t{7}, size_t{9}, size_t{17}, size_t{0}}) {
    const std::u16string part = text.substr(text.size() - length);
    std::u16string moved = part;
    context->GetGlobal()->SetValue("s", CefV8Value::CreateString(std::move(moved)), V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_EQ(Eval("s.length")->GetIntValue(), static_cast<int>(length));
    EXPECT_TRUE(Eval("s")->GetStringValue().str() == part) << length;
  }
}

TEST_F(V8Test, KeysFollowInsertionOrderWithIntegerKeysFirst) {
  std::vector<CefString> keys;
  ASSERT_TRUE(Eval("({b: 1, a: 2, 10: 3, c: 4, 2: 5})")->GetKeys(keys));
  std::vector<std::string> got;
  for (auto& k : keys) got.push_back(k.ToString());
  EXPECT_EQ(got, (std::vector<std::string>{"2", "10", "b", "a", "c"}));

  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
  for (const char* k : {"sarvoLoop", "sarvoInit", "sarvoDestroy"})
    obj->SetValue(k, CefV8Value::CreateFunction(k, handler.get()), V8_PROPERTY_ATTRIBUTE_READONLY);
  obj->SetValue("hidden", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_DONTENUM);
  obj->GetKeys(keys);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.front().ToString(), "sarvoLoop");
  EXPECT_EQ(keys.back().ToString(), "sarvoDestroy");
}

TEST_F(V8Test, ReadOnlyPropertiesIgnoreAssignment) {
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
  obj->SetValue("fixed", CefV8Value::CreateString("kept"), V8_PROPERTY_ATTRIBUTE_READONLY);
  obj->SetValue("open", CefV8Value::CreateString("old"), V8_PROPERTY_ATTRIBUTE_NONE);
  context->GetGlobal()->SetValue("o", obj, V8_PROPERTY_ATTRIBUTE_NONE);
  Eval("o.fixed = 'changed'; o.open = 'new';");
  EXPECT_EQ(obj->GetValue("fixed")->GetStringValue().ToString(), "kept");
  EXPECT_EQ(obj->GetValue("open")->GetStringValue().ToString(), "new");
  // Strict code gets the TypeError.
  CefRefPtr<CefV8Value> r;
  CefRefPtr<CefV8Exception> e;
  EXPECT_FALSE(context->Eval("(function(){'use strict'; o.fixed = 1;})()", r, e));
  ASSERT_TRUE(e);
  EXPECT_NE(e->GetMessage().ToString().find("TypeError"), std::string::npos);
}

TEST_F(V8Test, NativeFunctionsSeeNameReceiverArgumentsAndContext) {
  Bind("anything");
  CefRefPtr<CefV8Value> r = Eval("var o = {f: anything}; o.f(1, 'two', null, [3]);");
  EXPECT_EQ(r->GetIntValue(), 42);
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0], "anything");
  ASSERT_EQ(handler->lastArgs.size(), 4u);
  EXPECT_TRUE(handler->lastArgs[0]->IsInt());
  EXPECT_EQ(handler->lastArgs[1]->GetStringValue().ToString(), "two");
  EXPECT_TRUE(handler->lastArgs[2]->IsNull());
  EXPECT_TRUE(handler->lastArgs[3]->IsArray());
  EXPECT_EQ(handler->lastArgs[3]->GetArrayLength(), 1);
  EXPECT_TRUE(handler->lastThis->IsSame(Eval("o")));
  EXPECT_TRUE(handler->currentContext->IsSame(context));
  EXPECT_EQ(Eval("anything.name")->GetStringValue().ToString(), "anything");
}

TEST_F(V8Test, NativeExceptionsAndUnhandledCalls) {
  Bind("fail");
  Bind("unhandled");
  Bind("echo");
  EXPECT_EQ(Eval("try { fail(); 'no' } catch (e) { (e instanceof Error) + ':' + e.message }")
                ->GetStringValue()
                .ToString(),
            "true:native says no");
  EXPECT_TRUE(Eval("unhandled()")->IsUndefined());
  EXPECT_TRUE(Eval("echo()")->IsUndefined());
  EXPECT_EQ(Eval("echo('x')")->GetStringValue().ToString(), "x");
}

TEST_F(V8Test, ExecuteFunctionReportsAndOptionallyRethrowsExceptions) {
  Bind("call");
  Bind("callRethrow");
  EXPECT_EQ(Eval("call(function (a, b) { return a + b; }, 2, 3)")->GetIntValue(), 5);
  EXPECT_TRUE(Eval("call(function () { throw new Error('boom'); })")->IsUndefined());
  ASSERT_TRUE(handler->lastCallee->HasException());
  EXPECT_EQ(handler->lastCallee->GetException()->GetMessage().ToString(), "Uncaught Error: boom");
  EXPECT_EQ(Eval("try { callRethrow(function () { throw new Error('again'); }); 'no' } catch (e) { e.message }")
                ->GetStringValue()
                .ToString(),
            "again");

  CefRefPtr<CefV8Value> fn = Eval("(function (x) { return this === undefined || this === window ? x * 2 : -1; })");
  CefRefPtr<CefV8Value> r = fn->ExecuteFunctionWithContext(context, nullptr, {CefV8Value::CreateInt(21)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetIntValue(), 42);
}

TEST_F(V8Test, UserDataTravelsWithUserCreatedObjectsOnly) {
  class Marker : public CefBaseRefCounted {
    IMPLEMENT_REFCOUNTING(Marker);
  };
  CefRefPtr<Marker> marker = new Marker();
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
  EXPECT_TRUE(obj->IsUserCreated());
  EXPECT_TRUE(obj->SetUserData(marker.get()));
  context->GetGlobal()->SetValue("u", obj, V8_PROPERTY_ATTRIBUTE_NONE);
  EXPECT_EQ(Eval("u")->GetUserData().get(), static_cast<CefBaseRefCounted*>(marker.get()));
  // The receiver of a method call carries it too.
  obj->SetValue("check", CefV8Value::CreateFunction("hasUserData", handler.get()), V8_PROPERTY_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Eval("u.check()")->GetBoolValue());
  EXPECT_FALSE(Eval("u.check.call({})")->GetBoolValue());
  CefRefPtr<CefV8Value> pageObject = Eval("({})");
  EXPECT_FALSE(pageObject->IsUserCreated());
  EXPECT_FALSE(pageObject->SetUserData(marker.get()));
}

TEST_F(V8Test, CreatingObjectsNeedsAContextAndObjectsStayInTheirs) {
  context->Exit();
  EXPECT_FALSE(CefV8Context::InContext());
  EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr));
  EXPECT_FALSE(CefV8Value::CreateFunction("f", handler.get()));
  EXPECT_TRUE(CefV8Value::CreateString("free"));
  ASSERT_TRUE(context->Enter());
  CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);

  CefRefPtr<CefFrame> sub = harness->CreateSubframe(browser, "app://quorvel/child.html");
  CefRefPtr<CefV8Context> other = sub->GetV8Context();
  ASSERT_TRUE(other->Enter());
  EXPECT_FALSE(other->GetGlobal()->SetValue("x", obj, V8_PROPERTY_ATTRIBUTE_NONE));
  EXPECT_TRUE(other->GetGlobal()->SetValue("x", CefV8Value::CreateString("s"), V8_PROPERTY_ATTRIBUTE_NONE));
  other->Exit();
}

TEST_F(V8Test, ValuesOfAReleasedContextGoInvalid) {
  CefRefPtr<CefV8Value> obj = Eval("({a: 1})");
  CefRefPtr<CefV8Value> str = Eval("'text'");
  context->Exit();
  harness->Reload(frame);
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(context->Enter());
  EXPECT_FALSE(obj->IsValid());
  EXPECT_FALSE(obj->GetValue("a"));
  EXPECT_TRUE(str->IsValid());
  EXPECT_EQ(str->GetStringValue().ToString(), "text");
  EXPECT_TRUE(frame->GetV8Context()->IsValid());
  context = nullptr;
}

TEST_F(V8Test, StackTraceOfTheCallingScript) {
  Bind("stack");
  std::string text = Eval("function outer() {\n  var r = inner(); return r;\n}\nfunction inner() {\n  var s = stack(); return s;\n}\nouter()")
                         ->GetStringValue()
                         .ToString();
  EXPECT_EQ(text.rfind("inner@5;outer@2;", 0), 0u) << text;
}

TEST_F(V8Test, APageClosedFromItsOwnNativeCallEndsSafely) {
  Bind("closePage");
  handler->onClose = [this] { harness->CloseBrowser(browser); };
  CefRefPtr<CefV8Value> r;
  CefRefPtr<CefV8Exception> e;
  EXPECT_TRUE(context->Eval("closePage()", r, e));
  harness->RunUntilIdle();
  EXPECT_FALSE(context->IsValid());
  EXPECT_FALSE(frame->GetV8Context());
}

TEST_F(V8Test, DatesAreObjectsThatSayDate) {
  CefRefPtr<CefV8Value> d = Eval("new Date(0)");
  EXPECT_TRUE(d->IsDate());
  EXPECT_TRUE(d->IsObject());
  EXPECT_FALSE(d->IsString());
  EXPECT_TRUE(d->GetStringValue().empty());
  EXPECT_FALSE(Eval("({})")->IsDate());
}

TEST_F(V8Test, EvalReportsLineAndResource) {
  CefRefPtr<CefV8Value> r;
  CefRefPtr<CefV8Exception> e;
  EXPECT_FALSE(context->Eval("1;\n2;\nthrow new TypeError('x')", "page.js", 1, r, e));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetMessage().ToString(), "Uncaught TypeError: x");
  EXPECT_EQ(e->GetLineNumber(), 3);
  EXPECT_EQ(e->GetScriptResourceName().ToString(), "page.js");
}

}  // namespace
