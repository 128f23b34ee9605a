#include "EventEmitter.h"
#include "ScriptFixture.h"

namespace quorvel::renderer::testing {
namespace {

class EventEmitterTest : public ScriptFixture {
 protected:
  void SetUp() override {
    Bind("em", CreateEventEmitterObject);
    Eval("var log = []; function a(x) { log.push('a' + x); } function b(x) { log.push('b' + x); }");
  }
};

TEST_F(EventEmitterTest, OnceListenersRunOnceAndDuplicatesAreIgnored) {
  Eval("em.on('e', a); em.on('e', a); em.once('e', b); em.on('e', b); em.emit('e', 1); em.emit('e', 2)");
  EXPECT_EQ(Eval("log"), "[\"a1\",\"b1\",\"a2\"]");
  EXPECT_EQ(Eval("em.listeners('e').length"), "1");
  Eval("em.removeListener('e', a)");
  EXPECT_EQ(Eval("em.listeners('e')"), "[]");
}

TEST_F(EventEmitterTest, EmitCallsTheListenersRegisteredWhenItBegan) {
  Eval("em.on('e', function () { log.push('first'); em.on('e', a); em.removeListener('e', second); });"
       "function second() { log.push('second'); }"
       "em.addListener('e', second); em.emit('e', 'x'); em.emit('e', 'y')");
  EXPECT_EQ(Eval("log"), "[\"first\",\"second\",\"first\",\"ay\"]");
}

TEST_F(EventEmitterTest, ValuesPassUnchangedAndThrowsAreIgnored) {
  Eval("em.on('e', function () { log.push([].slice.call(arguments)); throw new Error('x'); });"
       "em.on('e', function () { log.push(arguments.length); })");
  EXPECT_EQ(Eval("em.emit('e', 1, 'two', {three: 3})"), "undefined");
  EXPECT_EQ(Eval("log"), "[[1,\"two\",{\"three\":3}],3]");
}

TEST_F(EventEmitterTest, RemovalIsByFunctionIdentity) {
  Eval("em.on('e', a); em.on('e', function (x) { log.push('a' + x); });"
       "em.removeListener('e', function (x) { log.push('a' + x); }); em.removeListener('other', a)");
  EXPECT_EQ(Eval("em.listeners('e').length"), "2");
  EXPECT_EQ(Eval("em.listeners('e')[0] === a"), "true");
  Eval("em.on('f', b); em.on('g', b); em.removeAllListeners('f', 7, '', 'nothing')");
  EXPECT_EQ(Eval("[em.listeners('e').length, em.listeners('f').length, em.listeners('g').length]"), "[2,0,1]");
  Eval("em.removeAllListeners()");
  EXPECT_EQ(Eval("[em.listeners('e').length, em.listeners('g').length, em.listeners('never').length]"), "[0,0,0]");
}

TEST_F(EventEmitterTest, ArgumentErrors) {
  const char* bad[] = {"em.on(a, 'e')", "em.on('e')", "em.once('e', a, 1)", "em.removeListener('e', 1)",
                       "em.listeners()", "em.listeners(1)", "em.emit()", "em.emit(1, 2)"};
  for (const char* code : bad) EXPECT_EQ(Eval(code), "throws:Uncaught Error: Invalid function parameters") << code;
  EXPECT_EQ(Eval("var o = {on: em.on}; o.on('e', a)"), "throws:Uncaught Error: Invalid EventEmit instance");
  EXPECT_EQ(Eval("em.emit('nobody')"), "undefined");
}

TEST_F(EventEmitterTest, EmittersDoNotShareListeners) {
  Bind("em2", CreateEventEmitterObject);
  Eval("em.on('e', a); em2.emit('e', 1)");
  EXPECT_EQ(Eval("[log, em2.listeners('e')]"), "[[],[]]");
}

}  // namespace
}  // namespace quorvel::renderer::testing
