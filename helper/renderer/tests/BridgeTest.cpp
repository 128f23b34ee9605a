// The bridge end to end inside one renderer: the `quorvel` tree, relayed
// calls and their answers, native functions, the access rule and the
// renderer's message routing.
#include "BridgeHarness.h"
#include "BridgeV8Handler.h"
#include "CallbackRegistry.h"
#include "TestRegex.h"
#include "ValueText.h"

namespace quorvel::renderer::testing {
namespace {

bool IsCallId(const std::string& id) { return quorveltest::Regex("[0-9A-F]{32}").Match(id); }

TEST_F(BridgeTest, RelayedCallWithCallbackIsAnsweredInReplyConvention) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  Eval(browser, "quorvel.window.close(function (e, r) { window.got = [e, r]; }); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  CefRefPtr<CefListValue> args = sent[0]->GetArgumentList();
  ASSERT_EQ(args->GetSize(), 4u);
  const std::string id = args->GetString(0).ToString();
  EXPECT_TRUE(IsCallId(id)) << id;
  EXPECT_EQ(ListText(args, 1), "[\"window\",\"close\",0]");
  ASSERT_NE(FindPendingMethodName(id), nullptr);
  EXPECT_EQ(*FindPendingMethodName(id), "close");

  auto answer = Message("dazad_callback_rpc_message");
  answer->GetArgumentList()->SetString(0, id);
  answer->GetArgumentList()->SetBool(1, true);
  EXPECT_TRUE(Deliver(browser, answer));
  EXPECT_EQ(Eval(browser, "window.got"), "[null,{}]");
  EXPECT_EQ(FindPendingCallback(id), nullptr);
  EXPECT_EQ(FindPendingMethodName(id), nullptr);

  // Answers are one-shot.
  Eval(browser, "window.got = 'untouched'");
  Deliver(browser, answer);
  EXPECT_EQ(Eval(browser, "window.got"), "\"untouched\"");
}

TEST_F(BridgeTest, RelayedCallWithoutCallbackCarriesArgumentsAndRecordsNoName) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  const size_t names = PendingMethodNameCount();
  EXPECT_EQ(Eval(browser, "typeof quorvel.platform.invokeAPI('m1', 'demo.run', {a: 1})"), "\"undefined\"");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ListText(sent[0]->GetArgumentList(), 1),
            "[\"platform\",\"invokeAPI\",0,\"m1\",\"demo.run\",{\"a\":1}]");
  EXPECT_EQ(PendingMethodNameCount(), names);

  // A call without arguments records its name (its answer may still come).
  Eval(browser, "quorvel.app.getLanguage(); 0");
  sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetArgumentList()->GetSize(), 4u);
  EXPECT_EQ(PendingMethodNameCount(), names + 1);
}

TEST_F(BridgeTest, CallIdentifiersAreFreshPerCall) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  Eval(browser, "quorvel.window.show(1); quorvel.window.show(2); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 2u);
  const std::string a = sent[0]->GetArgumentList()->GetString(0).ToString();
  const std::string b = sent[1]->GetArgumentList()->GetString(0).ToString();
  EXPECT_TRUE(IsCallId(a));
  EXPECT_TRUE(IsCallId(b));
  EXPECT_NE(a, b);
}

TEST_F(BridgeTest, OutgoingValuesFollowTheRelayMapping) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  Eval(browser,
       "var cyclic = {name: 'c'}; cyclic.self = cyclic;"
       "quorvel.window.show(7, 7.5, -1, 2147483647, 2147483648, 4294967295, new Date(0), function () {},"
       "  undefined, null, 'x', [{k: [1, {z: true}]}], cyclic, function () {}); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  // The trailing function is the callback and is left out; an inner one is
  // null. Unsigned values beyond the int range keep their value as doubles.
  EXPECT_EQ(ListText(sent[0]->GetArgumentList(), 4),
            "[7,d:7.5,-1,2147483647,d:2.14748e+09,d:4.29497e+09,\"\",null,null,null,\"x\",[{\"k\":[1,{\"z\":true}]}],"
            "{\"name\":\"c\",\"self\":null}]");
}

TEST_F(BridgeTest, ArraysTooLongToRelayAreRefusedWithAnError) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  const size_t pending = PendingCallbackCount();
  // 2^31 and more (the engine's int length turns negative), and a sparse
  // array of twenty million holes, at the top and inside an object.
  for (const char* value : {"(function () { var a = []; a.length = 2147483648; return a; })()",
                            "(function () { var a = []; a.length = 4294967295; return a; })()",
                            "(function () { var a = []; a.length = 20000000; return {list: [a]}; })()"}) {
    EXPECT_EQ(Eval(browser, std::string("try { quorvel.window.show(1, ") + value +
                                ", function () {}); 'relayed' } catch (e) { e.message }"),
              "\"an array longer than 1000000 elements cannot be relayed\"")
        << value;
    EXPECT_TRUE(Sent().empty()) << value;
    EXPECT_EQ(PendingCallbackCount(), pending) << value;
  }
}

TEST_F(BridgeTest, DragDropUsesItsOwnMessage) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  Eval(browser, "quorvel.dragdrop.getDropedFiles(function () {}); 0");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetName().ToString(), "dazad_dragdrop_message");
  EXPECT_EQ(ListText(sent[0]->GetArgumentList(), 1), "[\"dragdrop\",\"getDropedFiles\",0]");
}

TEST_F(BridgeTest, ReplyFieldTableShapesSuccessfulAnswers) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  auto text = [](const char* s) {
    auto v = CefValue::Create();
    v->SetString(s);
    return v;
  };
  auto number = [](int n) {
    auto v = CefValue::Create();
    v->SetInt(n);
    return v;
  };
  struct Case {
    std::string call;
    std::vector<CefRefPtr<CefValue>> values;
    std::string expect;
  } cases[] = {
      {"quorvel.my.getLocale", {text("zh")}, "[null,{\"locale\":\"zh\"}]"},
      {"quorvel.my.getLocale", {}, "[null,{}]"},
      {"quorvel.my.getLocale", {text("zh"), text("extra")}, "[null,{\"locale\":\"zh\"}]"},
      {"quorvel.my.setLocale", {text("a"), text("b")}, "[null,{}]"},
      {"quorvel.filetrans.send",
       {text("s1"), number(3), text("more")},
       "[null,{\"sessionId\":\"s1\",\"fileType\":3}]"},
      {"quorvel.grouplive.getLiveRecords", {number(1), text("two")}, "[1,\"two\"]"},
  };
  for (const auto& c : cases) {
    Eval(browser, c.call + "(function () { window.got = Array.prototype.slice.call(arguments); }); 0");
    auto sent = Sent("dazad_rpc_message");
    ASSERT_EQ(sent.size(), 1u) << c.call;
    auto answer = Message("dazad_callback_rpc_message");
    auto args = answer->GetArgumentList();
    args->SetString(0, sent[0]->GetArgumentList()->GetString(0));
    args->SetBool(1, true);
    for (size_t i = 0; i < c.values.size(); ++i) args->SetValue(2 + i, c.values[i]);
    Deliver(browser, answer);
    EXPECT_EQ(Eval(browser, "window.got"), c.expect) << c.call << " with " << c.values.size();
  }

  // The result's fields are read-only.
  Eval(browser,
       "quorvel.my.getLocale(function (e, r) { r.locale = 'changed'; window.after = r.locale; }); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  auto answer = Message("dazad_callback_rpc_message");
  answer->GetArgumentList()->SetString(0, sent[0]->GetArgumentList()->GetString(0));
  answer->GetArgumentList()->SetBool(1, true);
  answer->GetArgumentList()->SetString(2, "zh");
  Deliver(browser, answer);
  EXPECT_EQ(Eval(browser, "window.after"), "\"zh\"");
}

TEST_F(BridgeTest, FailedAnswersCarryAnErrorObject) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  struct Case {
    int values;
    std::string expect;
  } cases[] = {
      {0, "[{\"code\":-1,\"msg\":\"error, but nothing\"},{}]"},
      {1, "[{\"code\":3},{}]"},
      {2, "[{\"code\":3,\"msg\":\"bad\"},{}]"},
      {3, "[{},{}]"},
  };
  for (const auto& c : cases) {
    Eval(browser,
         "quorvel.my.getLocale(function (e, r) { window.got = JSON.parse(JSON.stringify([e, r]));"
         " e.code = 99; window.codeAfter = e.code; }); 0");
    auto sent = Sent("dazad_rpc_message");
    ASSERT_EQ(sent.size(), 1u);
    auto answer = Message("dazad_callback_rpc_message");
    auto args = answer->GetArgumentList();
    args->SetString(0, sent[0]->GetArgumentList()->GetString(0));
    args->SetBool(1, false);
    if (c.values >= 1) args->SetInt(2, 3);
    if (c.values >= 2) args->SetString(3, "bad");
    if (c.values >= 3) args->SetString(4, "more");
    Deliver(browser, answer);
    EXPECT_EQ(Eval(browser, "window.got"), c.expect) << c.values;
    if (c.values == 1 || c.values == 2) {
      EXPECT_EQ(Eval(browser, "window.codeAfter"), "3");
    }
  }
}

TEST_F(BridgeTest, IncomingValuesMapToScriptValues) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  Eval(browser,
       "quorvel.grouplive.getLiveRecords(function () { window.got = Array.prototype.slice.call(arguments);"
       " window.types = window.got.map(function (v) { return v === null ? 'null' : typeof v; }); }); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  auto answer = Message("dazad_callback_rpc_message2");
  auto args = answer->GetArgumentList();
  args->SetString(0, sent[0]->GetArgumentList()->GetString(0));
  auto dict = CefDictionaryValue::Create();
  auto inner = CefListValue::Create();
  inner->SetInt(0, 1);
  inner->SetString(1, "x");
  inner->SetNull(2);
  dict->SetList("a", inner);
  args->SetDictionary(1, dict);
  const unsigned char bytes[] = {1, 2, 3};
  args->SetBinary(2, CefBinaryValue::Create(bytes, sizeof bytes));
  args->SetDouble(3, 2.5);
  args->SetBool(4, false);
  Deliver(browser, answer);
  EXPECT_EQ(Eval(browser, "window.got"), "[{\"a\":[1,\"x\",null]},null,2.5,false]");
  EXPECT_EQ(Eval(browser, "window.types"), "[\"object\",\"null\",\"number\",\"boolean\"]");
}

TEST_F(BridgeTest, UntrustedPagesReachOnlyTheFourAllowedFunctions) {
  for (const char* url : {kUntrustedUrl, "APP://x", "https://example.invalid/?next=app://main"}) {
    CefRefPtr<CefBrowser> browser = Open(url);
    Sent();
    EXPECT_EQ(Eval(browser, "typeof quorvel.app.getVersion()"), "\"string\"") << url;
    EXPECT_EQ(Eval(browser, "typeof quorvel.app.getBrowserId()"), "\"number\"") << url;
    EXPECT_EQ(Eval(browser, "typeof quorvel.app.getenv()"), "\"undefined\"") << url;
    EXPECT_EQ(Eval(browser, "typeof quorvel.window.close(function () {})"), "\"undefined\"") << url;
    EXPECT_EQ(Eval(browser, "typeof quorvel.util.tempDir()"), "\"undefined\"") << url;
    EXPECT_TRUE(Sent().empty()) << url;
    harness_->CloseBrowser(browser);
  }
  CefRefPtr<CefBrowser> trusted = Open(kAppUrl);
  EXPECT_EQ(Eval(trusted, "typeof quorvel.app.getenv()"), "\"string\"");
}

TEST_F(BridgeTest, TreeHasEveryNamespaceInByteOrderAndOnlyInMainFrames) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  EXPECT_EQ(Eval(browser, "Object.keys(quorvel.clip)"), "[\"copy\",\"create\",\"paste\"]");
  EXPECT_EQ(Eval(browser, "Object.keys(quorvel).slice(0, 4)"),
            "[\"create\",\"createSequenceId\",\"app\",\"auth\"]");
  EXPECT_EQ(Eval(browser, "Object.keys(quorvel).length"), "50");
  EXPECT_EQ(Eval(browser, "Object.keys(quorvel.util).length"), "23");
  EXPECT_EQ(Eval(browser, "Object.keys(quorvel.window).length"), "88");
  CefRefPtr<CefFrame> sub = harness_->CreateSubframe(browser, kAppUrl, "window.seen = typeof quorvel;");
  harness_->RunUntilIdle();
  EXPECT_EQ(harness_->EvalJson(sub, "window.seen"), "\"undefined\"");
}

TEST_F(BridgeTest, NativeFunctionsWithoutHandlersYieldUndefinedAndRelayNothing) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  const size_t pending = PendingCallbackCount();
  for (const char* call :
       {"quorvel.create(function () {})", "quorvel.createSequenceId()", "quorvel.fs.open('/x')",
        "quorvel.voravadi.create()", "quorvel.util.setItem('k', 'v')", "quorvel.util.getItem('k')",
        "quorvel.window.getName()", "quorvel.video.getscreenproject()"}) {
    EXPECT_EQ(Eval(browser, "typeof " + std::string(call)), "\"undefined\"") << call;
  }
  EXPECT_TRUE(Sent().empty());
  // The dispatcher forgets the callback of every call handed to it.
  EXPECT_EQ(PendingCallbackCount(), pending);
}

TEST_F(BridgeTest, NativeObjectFactoriesGiveTheirObjects) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  for (const char* call : {"quorvel.clip.create()", "quorvel.voip.getvoip()", "quorvel.event.eventemit()",
                           "quorvel.video.getlog()", "quorvel.video.getmacaddr()", "quorvel.video.getvideo()"}) {
    EXPECT_EQ(Eval(browser, "typeof " + std::string(call)), "\"object\"") << call;
  }
  EXPECT_EQ(Eval(browser, "typeof quorvel.clip.create().getText"), "\"function\"");
  EXPECT_EQ(Eval(browser, "typeof quorvel.event.eventemit().emit"), "\"function\"");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BridgeTest, ImmediateNativeFunctionsAnswer) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  EXPECT_EQ(Eval(browser, "quorvel.video.buffertest().length"), "3");
  EXPECT_EQ(Eval(browser, "quorvel.video.buffertest().charCodeAt(1)"), std::to_string(0x8934));
  EXPECT_EQ(Eval(browser, "quorvel.app.getBrowserId()"), std::to_string(browser->GetIdentifier()));
  EXPECT_EQ(Eval(browser, "quorvel.event.register(function () {})"), "true");
  EXPECT_EQ(Eval(browser, "quorvel.event.register(function () {}, 1)"), "false");
  EXPECT_EQ(Eval(browser, "quorvel.event.register('x')"), "false");
  EXPECT_EQ(Eval(browser, "quorvel.channel.registerSendProc(function () {})"), "true");
  EXPECT_EQ(Eval(browser, "quorvel.channel.registerSubscribeProc()"), "false");
  EXPECT_EQ(Eval(browser, "quorvel.util.tempDir().slice(-1)"), "\"/\"");
  EXPECT_EQ(Eval(browser, "quorvel.util.appDataDir().slice(-1)"), "\"/\"");
  EXPECT_TRUE(Sent("dazad_rpc_message").empty());
}

TEST_F(BridgeTest, EventsAndChannelPushesReachTheRegisteredFunctions) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Eval(browser,
       "quorvel.event.register(function (name, a, b) { window.ev = [name, a, b]; });"
       "quorvel.channel.registerSubscribeProc(function (text) { window.sub = [text, this === window]; });"
       "0");
  auto event = Message("dazad_event_rpc_message");
  event->GetArgumentList()->SetString(0, "changed");
  event->GetArgumentList()->SetInt(1, 5);
  event->GetArgumentList()->SetString(2, "s");
  EXPECT_TRUE(Deliver(browser, event));
  EXPECT_EQ(Eval(browser, "window.ev"), "[\"changed\",5,\"s\"]");

  auto push = Message("dazad_register_callback_rpc_message");
  push->GetArgumentList()->SetString(0, "subscribe");
  push->GetArgumentList()->SetString(1, "payload");
  EXPECT_TRUE(Deliver(browser, push));
  EXPECT_EQ(Eval(browser, "window.sub[0]"), "\"payload\"");

  // A push to a procedure never registered ("send") reaches no function:
  // not the registered one, not the event function.
  Eval(browser, "window.sub = 'untouched'; window.ev = 'untouched'");
  Sent();
  auto unknown = Message("dazad_register_callback_rpc_message");
  unknown->GetArgumentList()->SetString(0, "send");
  unknown->GetArgumentList()->SetString(1, "x");
  EXPECT_TRUE(Deliver(browser, unknown));  // still handled
  EXPECT_EQ(Eval(browser, "[window.sub, window.ev]"), "[\"untouched\",\"untouched\"]");
  EXPECT_TRUE(Sent().empty());

  // An answer with only a call identifier delivers nothing, and the call
  // stays pending with its callback.
  Eval(browser, "quorvel.window.close(function () { window.got = arguments.length; }); window.got = 'untouched'");
  auto call = Sent("dazad_rpc_message");
  ASSERT_EQ(call.size(), 1u);
  const std::string id = call[0]->GetArgumentList()->GetString(0).ToString();
  auto shortCallback = Message("dazad_callback_rpc_message");
  shortCallback->GetArgumentList()->SetString(0, id);
  EXPECT_TRUE(Deliver(browser, shortCallback));
  EXPECT_EQ(Eval(browser, "window.got"), "\"untouched\"");
  CefRefPtr<PendingCallback> pending = FindPendingCallback(id);
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->function() && pending->function()->IsFunction());
  ASSERT_NE(FindPendingMethodName(id), nullptr);
  EXPECT_EQ(*FindPendingMethodName(id), "close");
  EXPECT_FALSE(Deliver(browser, Message("no_such_message")));
}

TEST_F(BridgeTest, EvalIsAnsweredWithItsMappedResult) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  Sent();
  struct Case {
    std::vector<std::string> args;
    std::string expect;
  } cases[] = {
      {{"r1", "1+1"}, "[\"r1\",2]"},
      {{"r2", "throw new Error('boom')"}, "[\"r2\",null]"},
      {{"r3"}, "[\"r3\",null]"},
      {{"r4", "undefined"}, "[\"r4\",null]"},
      {{"r5", "({a: [1, 'x', null], b: 1.5, c: true})"},
       "[\"r5\",{\"a\":[1,\"x\",null],\"b\":d:1.5,\"c\":true}]"},
      {{"r6", "var o = {n: 1}; o.o = o; o"}, "[\"r6\",{\"n\":1,\"o\":null}]"},
  };
  for (const auto& c : cases) {
    auto request = Message("dazad_eval_rpc_message");
    for (size_t i = 0; i < c.args.size(); ++i) request->GetArgumentList()->SetString(i, c.args[i]);
    EXPECT_TRUE(Deliver(browser, request));
    auto sent = Sent("dazad_eval_ret_rpc_message");
    ASSERT_EQ(sent.size(), 1u) << c.expect;
    EXPECT_EQ(ListText(sent[0]->GetArgumentList()), c.expect);
  }
}

TEST_F(BridgeTest, ContextReleaseDropsThePageStateAndFreesTheTree) {
  const int before = BridgeV8Handler::LiveCount();
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  EXPECT_GT(BridgeV8Handler::LiveCount(), before + 48);
  Sent();
  Eval(browser, "quorvel.window.close(function () { window.called = true; }); 0");
  auto sent = Sent("dazad_rpc_message");
  ASSERT_EQ(sent.size(), 1u);
  const std::string id = sent[0]->GetArgumentList()->GetString(0).ToString();
  ASSERT_NE(FindPendingCallback(id), nullptr);

  harness_->Reload(browser->GetMainFrame());
  harness_->RunUntilIdle();
  EXPECT_EQ(FindPendingCallback(id), nullptr);
  auto answer = Message("dazad_callback_rpc_message");
  answer->GetArgumentList()->SetString(0, id);
  answer->GetArgumentList()->SetBool(1, true);
  Deliver(browser, answer);
  EXPECT_EQ(Eval(browser, "typeof window.called"), "\"undefined\"");

  harness_->CloseBrowser(browser);
  harness_->RunUntilIdle();
  EXPECT_EQ(BridgeV8Handler::LiveCount(), before);
}

TEST_F(BridgeTest, DumpPrefixIsStoredAsGiven) {
  CefRefPtr<CefBrowser> browser = Open(kAppUrl);
  const std::string prefix = "pre\" /files:\"x; rm -rf ~";
  auto one = Message("set_dump_prefix_rpc_message");
  one->GetArgumentList()->SetString(0, prefix);
  EXPECT_TRUE(Deliver(browser, one));
  ASSERT_NE(std::getenv("DumpDirPrefix"), nullptr);
  EXPECT_EQ(std::string(std::getenv("DumpDirPrefix")), prefix);

  auto two = Message("set_dump_prefix_rpc_message");
  two->GetArgumentList()->SetString(0, "a");
  two->GetArgumentList()->SetString(1, "b");
  EXPECT_TRUE(Deliver(browser, two));
  EXPECT_EQ(std::string(std::getenv("DumpDirPrefix")), prefix);

  auto clear = Message("set_dump_prefix_rpc_message");
  clear->GetArgumentList()->SetString(0, "");
  Deliver(browser, clear);
  EXPECT_EQ(std::getenv("DumpDirPrefix"), nullptr);
  EXPECT_TRUE(Deliver(browser, Message("reduce_windowset_rpc_message")));
}

}  // namespace
}  // namespace quorvel::renderer::testing
