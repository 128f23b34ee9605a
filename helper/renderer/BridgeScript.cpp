#include "BridgeScript.h"

#include "BridgeSettings.h"

namespace quorvel::renderer {
namespace {

// Written for ES5 engines: one immediately invoked function, no globals of
// its own. __HOST_ORIGIN__ is replaced by the container origin.
constexpr char kScriptTemplate[] = R"JS((function () {
  var pagePostMessage = window.postMessage;
  var hostOrigin = "__HOST_ORIGIN__";
  var initMsgId = +new Date();
  var initSucceeded = false;
  var initTimer = null;

  window.name = JSON.stringify({
    hostOrigin: hostOrigin,
    containerId: quorvel.app.getBrowserId(),
    hostVersion: quorvel.app.getVersion(),
    language: ""
  });

  window.postMessage = function (message, targetOrigin) {
    if (targetOrigin !== hostOrigin) {
      return pagePostMessage.apply(window, arguments);
    }
    if (message === null || (typeof message !== "object" && typeof message !== "function")) {
      return undefined;
    }
    if (message.type === "request" || message.type === undefined) {
      if (message.body && message.body.agentId !== undefined) {
        message.body.agentId = message.body.agentId + "";
      }
      if (message.methodName !== "app.util.openSlidePanel") {
        quorvel.platform.invokeAPI(message.msgId, message.methodName, message.body);
      } else {
        setTimeout(function () {
          quorvel.platform.invokeAPI(message.msgId, message.methodName, message.body);
        }, 50);
      }
    } else if (message.type === "response" && message.msgId === initMsgId) {
      initSucceeded = true;
      if (initTimer !== null) {
        clearInterval(initTimer);
        initTimer = null;
      }
    }
    return undefined;
  };

  quorvel.event.register(function (eventName, eventData) {
    if (eventName === "openhub.event.emit") {
      window.dispatchEvent(new MessageEvent("message", {
        data: eventData,
        origin: hostOrigin,
        source: window
      }));
    }
  });

  function dispatchInit() {
    window.dispatchEvent(new MessageEvent("message", {
      data: {
        type: "request",
        msgId: initMsgId,
        containerId: 11111111,
        methodName: "SYS_openHubContainerInit",
        body: {}
      },
      origin: hostOrigin,
      source: window
    }));
  }

  window.addEventListener("load", function () {
    initTimer = setInterval(dispatchInit, 50);
    dispatchInit();
  });

  window.addEventListener("keydown", function (event) {
    var target = event.target;
    var tag = target && target.tagName ? String(target.tagName).toLowerCase() : "";
    if (tag === "input" || tag === "textarea") {
      return;
    }
    if (tag === "body") {
      var key = event.keyIdentifier !== undefined ? event.keyIdentifier : event.keyCode;
      if (key === "U+0008" || key === "Backspace" || key === 8) {
        event.preventDefault();
      }
    }
  }, true);

  console.log("injected");
})();
)JS";

}  // namespace

const std::string& BridgeScript() {
  static const std::string* script = [] {
    auto* text = new std::string(kScriptTemplate);
    const std::string marker = "__HOST_ORIGIN__";
    text->replace(text->find(marker), marker.size(), kContainerOrigin);
    return text;
  }();
  return *script;
}

}  // namespace quorvel::renderer
