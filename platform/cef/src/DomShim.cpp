// The page globals every context starts with: window (the global object),
// events with capture and bubble phases, MessageEvent, KeyboardEvent,
// CustomEvent, a small element tree (document, body, createElement, focus),
// timers, console, location, window.name and window.postMessage.
//
// It runs as a function of (global, natives) and returns the hooks the
// runtime calls (load events, class names); it leaves no names of its own on
// the global object.
#include <cstring>

namespace cefstandin {

static const char kDomShim[] = R"JS(function (global, N) {
  var hidden = function (obj, name, value) {
    Object.defineProperty(obj, name, { value: value, writable: true, configurable: true, enumerable: false });
  };
  var define = function (obj, name, value) {
    Object.defineProperty(obj, name, { value: value, writable: true, configurable: true, enumerable: true });
  };
  // Private state of events, targets and elements lives under symbols, so
  // pages see no extra names on their objects or on window.
  var K = { listeners: Symbol('listeners'), stop: Symbol('stop'), stopNow: Symbol('stopNow'),
            dispatching: Symbol('dispatching'), attributes: Symbol('attributes') };
  var classOf = Function.prototype.call.bind(Object.prototype.toString);
  var slice = Function.prototype.call.bind(Array.prototype.slice);
  var print = N.print, setTimer = N.setTimer, clearTimer = N.clearTimer, reportError = N.reportError;

  // ---- events ----
  function Event(type, init) {
    if (!(this instanceof Event)) throw new TypeError("Failed to construct 'Event': Please use the 'new' operator.");
    if (arguments.length < 1) throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
    init = init || {};
    this.type = String(type);
    this.bubbles = !!init.bubbles;
    this.cancelable = !!init.cancelable;
    this.composed = !!init.composed;
    this.defaultPrevented = false;
    this.eventPhase = 0;
    this.target = null;
    this.currentTarget = null;
    this.isTrusted = false;
    this.timeStamp = N.now();
    hidden(this, K.stop, false);
    hidden(this, K.stopNow, false);
    hidden(this, K.dispatching, false);
  }
  Event.NONE = 0; Event.CAPTURING_PHASE = 1; Event.AT_TARGET = 2; Event.BUBBLING_PHASE = 3;
  Event.prototype.preventDefault = function () { if (this.cancelable) this.defaultPrevented = true; };
  Event.prototype.stopPropagation = function () { this[K.stop] = true; };
  Event.prototype.stopImmediatePropagation = function () { this[K.stop] = true; this[K.stopNow] = true; };

  var subclass = function (Sub) {
    Sub.prototype = Object.create(Event.prototype);
    hidden(Sub.prototype, 'constructor', Sub);
    Sub.NONE = 0; Sub.CAPTURING_PHASE = 1; Sub.AT_TARGET = 2; Sub.BUBBLING_PHASE = 3;
  };

  function MessageEvent(type, init) {
    if (!(this instanceof MessageEvent)) throw new TypeError("Failed to construct 'MessageEvent': Please use the 'new' operator.");
    Event.call(this, type, init);
    init = init || {};
    this.data = init.data === undefined ? null : init.data;
    this.origin = init.origin === undefined ? '' : String(init.origin);
    this.lastEventId = init.lastEventId === undefined ? '' : String(init.lastEventId);
    this.source = init.source === undefined ? null : init.source;
    this.ports = init.ports || [];
  }
  subclass(MessageEvent);

  function KeyboardEvent(type, init) {
    if (!(this instanceof KeyboardEvent)) throw new TypeError("Failed to construct 'KeyboardEvent': Please use the 'new' operator.");
    Event.call(this, type, init);
    init = init || {};
    this.key = init.key === undefined ? '' : String(init.key);
    this.code = init.code === undefined ? '' : String(init.code);
    this.location = init.location >>> 0;
    this.ctrlKey = !!init.ctrlKey; this.shiftKey = !!init.shiftKey;
    this.altKey = !!init.altKey; this.metaKey = !!init.metaKey;
    this.repeat = !!init.repeat; this.isComposing = !!init.isComposing;
    this.charCode = init.charCode >>> 0;
    this.keyCode = init.keyCode >>> 0;
    this.which = init.which === undefined ? this.keyCode : init.which >>> 0;
    if (init.keyIdentifier !== undefined) this.keyIdentifier = String(init.keyIdentifier);
  }
  subclass(KeyboardEvent);
  KeyboardEvent.prototype.getModifierState = function (k) {
    return (k === 'Control' && this.ctrlKey) || (k === 'Shift' && this.shiftKey) ||
           (k === 'Alt' && this.altKey) || (k === 'Meta' && this.metaKey);
  };

  function CustomEvent(type, init) {
    if (!(this instanceof CustomEvent)) throw new TypeError("Failed to construct 'CustomEvent': Please use the 'new' operator.");
    Event.call(this, type, init);
    this.detail = init && init.detail !== undefined ? init.detail : null;
  }
  subclass(CustomEvent);

  // ---- event targets ----
  function EventTarget() {}
  var listenersOf = function (node) {
    if (!Object.prototype.hasOwnProperty.call(node, K.listeners)) hidden(node, K.listeners, []);
    return node[K.listeners];
  };
  var captureOf = function (options) {
    return typeof options === 'boolean' ? options : !!(options && options.capture);
  };
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    if (listener === null || listener === undefined) return;
    var list = listenersOf(this), capture = captureOf(options);
    for (var i = 0; i < list.length; i++)
      if (list[i].type === String(type) && list[i].listener === listener && list[i].capture === capture) return;
    list.push({ type: String(type), listener: listener, capture: capture,
                once: !!(options && typeof options === 'object' && options.once), removed: false });
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    var list = listenersOf(this), capture = captureOf(options);
    for (var i = 0; i < list.length; i++) {
      if (list[i].type === String(type) && list[i].listener === listener && list[i].capture === capture) {
        list[i].removed = true;
        list.splice(i, 1);
        return;
      }
    }
  };
  var invoke = function (node, event, phase) {
    var list = listenersOf(node).slice();
    for (var i = 0; i < list.length && !event[K.stopNow]; i++) {
      var l = list[i];
      if (l.removed || l.type !== event.type) continue;
      if (phase === 1 && !l.capture) continue;
      if (phase === 3 && l.capture) continue;
      if (l.once) node.removeEventListener(l.type, l.listener, l.capture);
      try {
        if (typeof l.listener === 'function') l.listener.call(node, event);
        else if (l.listener && typeof l.listener.handleEvent === 'function') l.listener.handleEvent(event);
      } catch (e) { reportError(e); }
    }
    if (phase !== 1 && !event[K.stopNow]) {
      var h = node['on' + event.type];
      if (typeof h === 'function') {
        try {
          var r = h.call(node, event);
          if (r === false) event.preventDefault();
        } catch (e2) { reportError(e2); }
      }
    }
  };
  var parentOf = function (node) {
    if (node === global) return null;
    if (node === document) return global;
    return node.parentNode || null;
  };
  var dispatch = function (target, event) {
    if (!(event instanceof Event)) throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
    if (event[K.dispatching]) throw new Error("Failed to execute 'dispatchEvent' on 'EventTarget': The event is already being dispatched.");
    event[K.dispatching] = true;
    event[K.stop] = false; event[K.stopNow] = false;
    event.target = target;
    var path = [], p = parentOf(target);
    while (p) { path.push(p); p = parentOf(p); }
    for (var i = path.length - 1; i >= 0 && !event[K.stop]; i--) {
      event.eventPhase = 1; event.currentTarget = path[i];
      invoke(path[i], event, 1);
    }
    if (!event[K.stop]) {
      event.eventPhase = 2; event.currentTarget = target;
      invoke(target, event, 1);
      if (!event[K.stop]) invoke(target, event, 3);
    }
    if (event.bubbles) {
      for (var j = 0; j < path.length && !event[K.stop]; j++) {
        event.eventPhase = 3; event.currentTarget = path[j];
        invoke(path[j], event, 3);
      }
    }
    event.eventPhase = 0; event.currentTarget = null; event[K.dispatching] = false;
    return !event.defaultPrevented;
  };
  EventTarget.prototype.dispatchEvent = function (event) { return dispatch(this, event); };

  // ---- elements ----
  function Node() {}
  Node.prototype = Object.create(EventTarget.prototype);
  Node.ELEMENT_NODE = 1; Node.DOCUMENT_NODE = 9;
  function Element(tag) {
    this.tagName = String(tag).toUpperCase();
    this.nodeName = this.tagName;
    this.nodeType = 1;
    this.parentNode = null;
    this.childNodes = [];
    this.id = '';
    this.className = '';
    this.value = '';
    hidden(this, K.attributes, {});
  }
  Element.prototype = Object.create(Node.prototype);
  hidden(Element.prototype, 'constructor', Element);
  Element.prototype.setAttribute = function (name, value) {
    name = String(name).toLowerCase();
    this[K.attributes][name] = String(value);
    if (name === 'id') this.id = String(value);
  };
  Element.prototype.getAttribute = function (name) {
    name = String(name).toLowerCase();
    if (name === 'id') return this.id === '' ? null : this.id;
    return Object.prototype.hasOwnProperty.call(this[K.attributes], name) ? this[K.attributes][name] : null;
  };
  Element.prototype.hasAttribute = function (name) { return this.getAttribute(name) !== null; };
  Element.prototype.removeAttribute = function (name) {
    name = String(name).toLowerCase();
    if (name === 'id') this.id = '';
    delete this[K.attributes][name];
  };
  Element.prototype.appendChild = function (child) {
    if (!(child instanceof Element)) throw new TypeError("Failed to execute 'appendChild' on 'Node': parameter 1 is not of type 'Node'.");
    if (child.parentNode) child.parentNode.removeChild(child);
    this.childNodes.push(child);
    child.parentNode = this;
    return child;
  };
  Element.prototype.removeChild = function (child) {
    var i = this.childNodes.indexOf(child);
    if (i < 0) throw new Error("Failed to execute 'removeChild' on 'Node': The node to be removed is not a child of this node.");
    this.childNodes.splice(i, 1);
    child.parentNode = null;
    if (document.activeElement === child) setFocus(null);
    return child;
  };
  Object.defineProperty(Element.prototype, 'children', { get: function () { return this.childNodes.slice(); } });
  Object.defineProperty(Element.prototype, 'type', {
    get: function () {
      var t = this.getAttribute('type');
      if (this.tagName === 'INPUT') return t === null ? 'text' : t.toLowerCase();
      if (this.tagName === 'BUTTON') return t === null ? 'submit' : t.toLowerCase();
      if (this.tagName === 'TEXTAREA') return 'textarea';
      return t === null ? '' : t;
    },
    set: function (v) { this.setAttribute('type', v); }
  });
  Object.defineProperty(Element.prototype, 'contentEditable', {
    get: function () { var v = this.getAttribute('contenteditable'); return v === null ? 'inherit' : v; },
    set: function (v) { this.setAttribute('contenteditable', v); }
  });
  Object.defineProperty(Element.prototype, 'isContentEditable', {
    get: function () {
      for (var e = this; e instanceof Element; e = e.parentNode) {
        var v = e.getAttribute('contenteditable');
        if (v === '' || v === 'true' || v === 'plaintext-only') return true;
        if (v === 'false') return false;
      }
      return false;
    }
  });
  var textInputTypes = ['text', 'password', 'search', 'email', 'url', 'tel', 'number', 'date', 'datetime-local',
                        'month', 'time', 'week'];
  var formControls = ['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON'];
  var isEditable = function (e) {
    if (e.tagName === 'TEXTAREA') return true;
    if (e.tagName === 'INPUT') return textInputTypes.indexOf(e.type) >= 0;
    return e.isContentEditable;
  };
  var isFocusable = function (e) {
    return formControls.indexOf(e.tagName) >= 0 || e.tagName === 'IFRAME' ||
           (e.tagName === 'A' && e.hasAttribute('href')) || e.hasAttribute('tabindex') || e.isContentEditable;
  };
  var connected = function (e) {
    while (e && e !== document.documentElement) e = e.parentNode;
    return e === document.documentElement;
  };
  var setFocus = function (e) {
    var old = document.activeElement === document.body ? null : document.activeElement;
    if (old === e) return;
    activeElement = e;
    if (old) dispatch(old, new Event('blur'));
    var info = null;
    if (e) {
      var attrs = {};
      for (var k in e[K.attributes]) attrs[k] = e[K.attributes][k];
      if (e.id !== '') attrs.id = e.id;
      info = { tagName: e.tagName, value: String(e.value), editable: isEditable(e) ? 1 : 0,
               formControl: formControls.indexOf(e.tagName) >= 0 ? 1 : 0,
               formControlType: formControls.indexOf(e.tagName) >= 0 ? e.type : '', attributes: attrs };
    }
    N.focusChanged(info);
    if (e) dispatch(e, new Event('focus'));
  };
  Element.prototype.focus = function () { if (isFocusable(this) && connected(this)) setFocus(this); };
  Element.prototype.blur = function () { if (document.activeElement === this) setFocus(null); };
  Element.prototype.click = function () { dispatch(this, new Event('click', { bubbles: true, cancelable: true })); };

  // ---- document ----
  var document = Object.create(Node.prototype);
  var html = new Element('html'), head = new Element('head'), body = new Element('body');
  html.appendChild(head); html.appendChild(body);
  html.parentNode = document;
  var activeElement = null;
  var readyState = 'loading';
  define(document, 'nodeType', 9);
  define(document, 'nodeName', '#document');
  define(document, 'documentElement', html);
  define(document, 'head', head);
  define(document, 'body', body);
  define(document, 'title', '');
  Object.defineProperty(document, 'activeElement', { enumerable: true, configurable: true,
    get: function () { return activeElement || body; } });
  Object.defineProperty(document, 'readyState', { enumerable: true, configurable: true,
    get: function () { return readyState; } });
  define(document, 'createElement', function (tag) { return new Element(tag); });
  define(document, 'createEvent', function () { return new Event(''); });
  define(document, 'getElementById', function (id) {
    id = String(id);
    var walk = function (e) {
      if (e.id === id) return e;
      for (var i = 0; i < e.childNodes.length; i++) { var r = walk(e.childNodes[i]); if (r) return r; }
      return null;
    };
    return walk(html);
  });
  define(document, 'hasFocus', function () { return true; });

  // ---- location ----
  var url = String(N.url);
  var m = /^([a-zA-Z][a-zA-Z0-9+.\-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(url) || [];
  var host = m[2] || '';
  var at = host.lastIndexOf('@');
  if (at >= 0) host = host.substring(at + 1);
  var colon = host.lastIndexOf(':');
  var location = {
    href: url, protocol: m[1] || '', host: host,
    hostname: colon >= 0 && host.indexOf(']') < colon ? host.substring(0, colon) : host,
    port: colon >= 0 && host.indexOf(']') < colon ? host.substring(colon + 1) : '',
    pathname: m[3] || '', search: m[4] || '', hash: m[5] || '', origin: String(N.origin)
  };
  hidden(location, 'toString', function () { return this.href; });
  define(document, 'URL', url);
  define(document, 'location', location);

  // ---- console ----
  var show = function (v) {
    if (typeof v === 'string') return v;
    if (v === undefined) return 'undefined';
    if (v === null || typeof v !== 'object') {
      if (typeof v === 'function') return String(v);
      return String(v);
    }
    if (v instanceof Error) return v.stack ? String(v.stack) : String(v);
    try {
      var s = JSON.stringify(v);
      return s === undefined ? String(v) : s;
    } catch (e) { return String(v); }
  };
  var logger = function (level) {
    return function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(show(arguments[i]));
      print(level, parts.join(' '));
    };
  };
  var console = {};
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (l) { define(console, l, logger(l)); });

  // ---- timers ----
  var callbackOf = function (handler, args) {
    if (typeof handler === 'function') return function () { handler.apply(global, args); };
    var code = String(handler);
    return function () { (0, eval)(code); };
  };
  var toDelay = function (d) { d = Number(d); return d > 0 ? Math.floor(d) : 0; };
  define(global, 'setTimeout', function setTimeout(handler, timeout) {
    return setTimer(callbackOf(handler, slice(arguments, 2)), toDelay(timeout), false);
  });
  define(global, 'setInterval', function setInterval(handler, timeout) {
    return setTimer(callbackOf(handler, slice(arguments, 2)), toDelay(timeout), true);
  });
  define(global, 'clearTimeout', function clearTimeout(id) { clearTimer(Number(id) || 0); });
  define(global, 'clearInterval', function clearInterval(id) { clearTimer(Number(id) || 0); });

  // ---- structured clone for postMessage ----
  var clone = function (v, seen) {
    if (v === null || typeof v !== 'object') {
      if (typeof v === 'function') throw new Error("Failed to execute 'postMessage' on 'Window': function could not be cloned.");
      return v;
    }
    for (var i = 0; i < seen.length; i++) if (seen[i][0] === v) return seen[i][1];
    var c = classOf(v);
    var out;
    if (c === '[object Date]') return new Date(v.getTime());
    if (c === '[object Array]') {
      out = [];
      seen.push([v, out]);
      for (var j = 0; j < v.length; j++) out[j] = clone(v[j], seen);
      return out;
    }
    out = {};
    seen.push([v, out]);
    for (var k in v) if (Object.prototype.hasOwnProperty.call(v, k)) out[k] = clone(v[k], seen);
    return out;
  };

  // ---- window ----
  var proto = EventTarget.prototype;
  ['addEventListener', 'removeEventListener', 'dispatchEvent'].forEach(function (n) { define(global, n, proto[n]); });
  hidden(global, K.listeners, []);
  define(global, 'window', global);
  define(global, 'self', global);
  define(global, 'document', document);
  define(global, 'location', location);
  define(global, 'console', console);
  define(global, 'name', String(N.frameName || ''));
  define(global, 'Event', Event);
  define(global, 'MessageEvent', MessageEvent);
  define(global, 'KeyboardEvent', KeyboardEvent);
  define(global, 'CustomEvent', CustomEvent);
  define(global, 'EventTarget', EventTarget);
  define(global, 'Node', Node);
  define(global, 'Element', Element);
  define(global, 'HTMLElement', Element);
  if (N.isMain) { define(global, 'top', global); define(global, 'parent', global); }
  define(global, 'frameElement', null);
  define(global, 'navigator', { userAgent: 'QuorvelHelper (X11; Linux x86_64)', language: 'en-US',
                                platform: 'Linux x86_64', onLine: true });
  var origin = String(N.origin);
  define(global, 'postMessage', function postMessage(message, targetOrigin) {
    if (arguments.length < 2)
      throw new TypeError("Failed to execute 'postMessage' on 'Window': 2 arguments required, but only " +
                          arguments.length + " present.");
    targetOrigin = String(targetOrigin);
    if (targetOrigin !== '*' && targetOrigin !== '/' && targetOrigin !== origin) {
      print('error', "Failed to execute 'postMessage' on 'DOMWindow': The target origin provided ('" + targetOrigin +
            "') does not match the recipient window's origin ('" + origin + "').");
      return;
    }
    var data = clone(message, []);
    setTimer(function () {
      dispatch(global, new MessageEvent('message', { data: data, origin: origin, source: global }));
    }, 0, false);
  });

  return {
    classOf: classOf,
    loaded: function () {
      readyState = 'interactive';
      var dcl = new Event('DOMContentLoaded', { bubbles: true });
      dcl.isTrusted = true;
      dispatch(document, dcl);
      readyState = 'complete';
      var load = new Event('load');
      load.isTrusted = true;
      dispatch(global, load);
    }
  };
})JS";

const char* DomShimSource() { return kDomShim; }
size_t DomShimSourceLength() { return std::strlen(kDomShim); }

}  // namespace cefstandin
