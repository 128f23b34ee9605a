#include "NetRelay.h"

#include "FrameKey.h"
#include "JsCallback.h"
#include "PageFixture.h"
#include "cef/ProcessMessage.h"
#include "cef/Values.h"

namespace quorvel::renderer::testing {
namespace {

constexpr const char* kInvalid = "throws:Uncaught Error: Invalid function parameters";

// Puts the relay's functions on a script object as the dispatcher serves them.
class NetObjectHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    using Fn = void (*)(CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&, CefString&);
    static const std::pair<const char*, Fn> kFunctions[] = {
        {"downloadfile", NetApi::DownloadFile}, {"upload", NetApi::Upload},     {"uploadfile", NetApi::UploadFile},
        {"rpc", NetApi::Rpc},                   {"setproxy", NetApi::SetProxy}, {"reset", NetApi::Reset},
        {"onpush", NetApi::OnPush},             {"onstatus", NetApi::OnStatus}, {"onsyncmsg", NetApi::OnSyncMsg},
        {"ontwolong2", NetApi::OnTwoLong2}};
    for (const auto& [fn, call] : kFunctions) {
      if (name != fn) continue;
      call(object, arguments, retval, exception);
      return true;
    }
    return false;
  }
  IMPLEMENT_REFCOUNTING(NetObjectHandler);
};

class NetRelayTest : public PageFixture {
 protected:
  void SetUp() override {
    Bind("net", [] {
      CefRefPtr<CefV8Value> net = CefV8Value::CreateObject(nullptr, nullptr);
      CefRefPtr<NetObjectHandler> handler = new NetObjectHandler();
      for (const char* fn : {"downloadfile", "upload", "uploadfile", "rpc", "setproxy", "reset", "onpush", "onstatus",
                             "onsyncmsg", "ontwolong2"})
        net->SetValue(fn, CefV8Value::CreateFunction(fn, handler), V8_PROPERTY_ATTRIBUTE_READONLY);
      return net;
    });
    Eval("var seen = []; function rec(tag) { return function() {"
         " seen.push([tag].concat(Array.prototype.slice.call(arguments))); }; }");
  }
  void TearDown() override { NetFrameCallbacks::ReleaseForFrame(MakeFrameKey(browser_)); }

  // The one "ClientRenderer.NetAction" sent since the last call: its action and parameters.
  std::pair<std::string, CefRefPtr<CefListValue>> TakeOneAction() {
    std::vector<cefstandin::SentMessage> sent = harness_.TakeSentMessages();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    EXPECT_EQ(sent[0].message->GetName().ToString(), "ClientRenderer.NetAction");
    CefRefPtr<CefListValue> args = sent[0].message->GetArgumentList();
    return {args->GetString(0).ToString(), args->GetList(1)};
  }
  // Delivers a result as the browser process would: [kind, payload].
  void Deliver(const std::string& kind, CefRefPtr<CefListValue> payload) {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetString(0, kind);
    args->SetList(1, payload);
    DispatchNetResult(browser_, args);
  }
  static CefRefPtr<CefListValue> Payload(const std::string& id, std::initializer_list<CefRefPtr<CefValue>> items) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, id);
    size_t i = 1;
    for (const auto& item : items) list->SetValue(i++, item);
    return list;
  }
  static CefRefPtr<CefValue> Str(const std::string& s) {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetString(s);
    return v;
  }
  static CefRefPtr<CefValue> Int(int n) {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetInt(n);
    return v;
  }
  static CefRefPtr<CefValue> Null() {
    CefRefPtr<CefValue> v = CefValue::Create();
    v->SetNull();
    return v;
  }
  std::string Seen() { return Eval("JSON.stringify(seen.splice(0))"); }
};

TEST_F(NetRelayTest, WrongArgumentsRaiseAndSendNothing) {
  harness_.TakeSentMessages();
  for (const char* call : {"net.downloadfile('a', 'b', rec('p'))", "net.downloadfile(1, 'b', rec('p'), rec('r'))",
                           "net.upload('', 'yes', 'u', rec('p'), rec('r'))", "net.rpc('m', 'not an object', 'x', rec('r'))",
                           "net.setproxy('h', 'p', 1.5, 'u', 'w')", "net.onpush()", "net.onstatus(1, 2)"})
    EXPECT_EQ(Eval(call), kInvalid) << call;
  EXPECT_TRUE(harness_.TakeSentMessages().empty());
  EXPECT_TRUE(NetFrameCallbacks::GetForFrame(browser_)->requests.empty());
}

TEST_F(NetRelayTest, RpcSendsStringMembersAndDeliversBothOutcomes) {
  harness_.TakeSentMessages();
  EXPECT_EQ(Eval("net.rpc('svc.call', {b: 'two', n: 5, o: {x: 'y'}, a: 'one'}, 'extra', rec('rpc'))"), "undefined");
  auto [action, parameters] = TakeOneAction();
  ASSERT_EQ(action, "rpc");
  const std::string id = parameters->GetString(0).ToString();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(parameters->GetString(1).ToString(), "svc.call");
  CefRefPtr<CefDictionaryValue> members = parameters->GetDictionary(2);
  ASSERT_TRUE(members);
  CefDictionaryValue::KeyList keys;
  members->GetKeys(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].ToString(), "b");
  EXPECT_EQ(keys[1].ToString(), "a");
  EXPECT_EQ(members->GetString("a").ToString(), "one");
  EXPECT_EQ(parameters->GetString(3).ToString(), "extra");

  Deliver("rpc_result", Payload(id, {Str("E42"), Str("no such method"), Int(404)}));
  EXPECT_EQ(Seen(), "\"[[\\\"rpc\\\",{\\\"code\\\":\\\"E42\\\",\\\"message\\\":\\\"no such method\\\",\\\"status\\\":404}]]\"");
  // Finished: a second result finds nothing.
  Deliver("rpc_result", Payload(id, {Null(), Str("late")}));
  EXPECT_EQ(Seen(), "\"[]\"");

  Eval("net.rpc('m', {}, '', rec('ok'))");
  const std::string second = TakeOneAction().second->GetString(0).ToString();
  EXPECT_NE(second, id);
  Deliver("rpc_result", Payload(second, {Null(), Str("{\"r\":1}")}));
  EXPECT_EQ(Seen(), "\"[[\\\"ok\\\",null,\\\"{\\\\\\\"r\\\\\\\":1}\\\"]]\"");
}

TEST_F(NetRelayTest, TransfersReportProgressThenOneResult) {
  harness_.TakeSentMessages();
  Eval("net.downloadfile('http://h/f', '/tmp/f', rec('p'), rec('r'))");
  auto [action, parameters] = TakeOneAction();
  EXPECT_EQ(action, "downloadfile");
  EXPECT_EQ(parameters->GetString(2).ToString(), "/tmp/f");
  const std::string id = parameters->GetString(0).ToString();
  Deliver("downloadfile_progress", Payload(id, {Int(10), Int(100)}));
  Deliver("downloadfile_progress", Payload(id, {Str("not a number"), Int(100)}));
  Deliver("downloadfile_result", Payload(id, {Null(), Str("ignored")}));
  Deliver("downloadfile_progress", Payload(id, {Int(100), Int(100)}));
  EXPECT_EQ(Seen(), "\"[[\\\"p\\\",10,100],[\\\"p\\\",0,100],[\\\"r\\\",null]]\"");

  Eval("net.upload('YWJj', true, 'http://h/u', rec('p'), rec('r'))");
  std::tie(action, parameters) = TakeOneAction();
  EXPECT_EQ(action, "upload");
  CefRefPtr<CefBinaryValue> data = parameters->GetBinary(1);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(static_cast<const char*>(data->GetRawData()), data->GetSize()), "abc");
  EXPECT_TRUE(parameters->GetBool(2));
  const std::string up = parameters->GetString(0).ToString();
  Deliver("upload_result", Payload(up, {Str("E1"), Str("refused"), Int(503)}));
  EXPECT_EQ(Seen(), "\"[[\\\"r\\\",{\\\"code\\\":\\\"E1\\\",\\\"reason\\\":\\\"refused\\\",\\\"status\\\":503}]]\"");

  Eval("net.uploadfile('/tmp/x', false, 'http://h/u', rec('p'), rec('r'))");
  std::tie(action, parameters) = TakeOneAction();
  EXPECT_EQ(parameters->GetString(1).ToString(), "/tmp/x");
  Deliver("uploadfile_result", Payload(parameters->GetString(0).ToString(), {Null(), Str("done")}));
  EXPECT_EQ(Seen(), "\"[[\\\"r\\\",null,\\\"done\\\"]]\"");

  // Invalid Base64 travels as empty data.
  Eval("net.upload('YWJ', false, 'u', rec('p'), rec('r'))");
  EXPECT_EQ(TakeOneAction().second->GetBinary(1)->GetSize(), 0u);
}

TEST_F(NetRelayTest, PushesReachListenersOrAreAnsweredWith500) {
  harness_.TakeSentMessages();
  EXPECT_EQ(Eval("net.onpush(null)"), "undefined");
  auto [action, parameters] = TakeOneAction();
  EXPECT_EQ(action, "onpush");
  EXPECT_FALSE(parameters->GetBool(0));

  Deliver("pushdata", Payload("m1", {Str("a"), Str("b"), Str("c")}));
  std::tie(action, parameters) = TakeOneAction();
  EXPECT_EQ(action, "ack");
  EXPECT_EQ(parameters->GetString(0).ToString(), "m1");
  EXPECT_EQ(parameters->GetInt(1), 500);
  Deliver("syncmsg", Payload("m2", {Str("s")}));
  std::tie(action, parameters) = TakeOneAction();
  EXPECT_EQ(action, "syncack");
  EXPECT_EQ(parameters->GetInt(1), 500);

  Eval("var acks = []; net.onpush(function(a, b, c, ack) { seen.push([a, b, c]); acks.push(ack); });"
       "net.ontwolong2(function(ack) { acks.push(ack); });");
  std::vector<cefstandin::SentMessage> sent = harness_.TakeSentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].message->GetArgumentList()->GetList(1)->GetBool(0));
  Deliver("pushdata", Payload("m3", {Str("x"), Int(7), Str("z")}));
  Deliver("twolong2", Payload("m4", {}));
  Deliver("pushdata", Payload("short", {Str("x")}));  // too few items: nothing at all
  EXPECT_EQ(Seen(), "\"[[\\\"x\\\",\\\"\\\",\\\"z\\\"]]\"");
  EXPECT_TRUE(harness_.TakeSentMessages().empty());
  Eval("acks[0].ack(0); acks[1].ack(3)");
  sent = harness_.TakeSentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message->GetArgumentList()->GetString(0).ToString(), "ack");
  EXPECT_EQ(sent[1].message->GetArgumentList()->GetString(0).ToString(), "syncack");
  EXPECT_EQ(sent[1].message->GetArgumentList()->GetList(1)->GetString(0).ToString(), "m4");
}

TEST_F(NetRelayTest, ResetForgetsRequestsAndListeners) {
  Eval("net.rpc('m', {}, '', rec('r')); net.onsyncmsg(rec('s')); net.setproxy('h', 'p', 8080, 'u', 'w')");
  std::vector<cefstandin::SentMessage> sent = harness_.TakeSentMessages();
  ASSERT_EQ(sent.size(), 3u);
  const std::string id = sent[0].message->GetArgumentList()->GetList(1)->GetString(0).ToString();
  CefRefPtr<CefListValue> proxy = sent[2].message->GetArgumentList()->GetList(1);
  EXPECT_EQ(proxy->GetSize(), 5u);
  EXPECT_EQ(proxy->GetInt(2), 8080);

  EXPECT_EQ(Eval("net.reset('anything', 1)"), "undefined");
  auto [action, parameters] = TakeOneAction();
  EXPECT_EQ(action, "reset");
  EXPECT_EQ(parameters->GetSize(), 0u);
  Deliver("rpc_result", Payload(id, {Null(), Str("late")}));
  Deliver("syncmsg", Payload("m", {Str("s")}));
  Deliver("statuschanged", Payload("x", {}));
  EXPECT_EQ(Seen(), "\"[]\"");
  std::tie(action, parameters) = TakeOneAction();
  EXPECT_EQ(action, "syncack");

  // Messages too short to read are ignored.
  CefRefPtr<CefListValue> one = CefListValue::Create();
  one->SetString(0, "rpc_result");
  DispatchNetResult(browser_, one);
  EXPECT_TRUE(harness_.TakeSentMessages().empty());
}

}  // namespace
}  // namespace quorvel::renderer::testing
