// The main road's long page: joins as a guest `cycles` times in one video
// object and leaves each join at another step of the guest road, in turn:
// right after the join call (the portal's version), at the log-in, the
// link, the wait for the manager, the endpoint details, the join and in
// the conference. A step is seen in the add-on's log lines as they reach
// the page, so a leave lands at that step or just after it. Every callback
// is logged as one JSON line; the last record before "road done" sums up
// the cycles. The harness puts `var ROAD = {portal, name, roomKey, pin,
// seconds, cycles};` in front of this file.
(function () {
  var road = typeof ROAD === 'object' ? ROAD : {};
  var cycles = road.cycles || 1;
  var out = function (record) { console.log(JSON.stringify(record)); };
  var now = function () { return Date.now(); };
  var started = now();
  var stamp = function (record) { record.t = (now() - started) / 1000; return record; };

  if (typeof quorvel !== 'object' || !quorvel.video) {
    out({ step: 'page', error: 'no video object' });
    return;
  }
  var v = quorvel.video.getvideo();

  // The steps in the order the guest road takes them, each with the text of
  // the add-on's log line that shows it under way (none: at the join call;
  // the conference: its callback).
  var steps = [
    { name: 'portal version', text: null },
    { name: 'log-in', text: 'SARVO_CLIENT_OUT_EVENT_LOGIN received' },
    { name: 'link', text: 'SARVO_CLIENT_OUT_EVENT_SIGN_IN received' },
    { name: 'wait for the manager', text: 'SARVO_CLIENT_OUT_EVENT_SUBSCRIBING received.1' },
    { name: 'endpoint details', text: 'SARVO_CLIENT_OUT_EVENT_LINKED received' },
    { name: 'join', text: 'SARVO_CLIENT_OUT_EVENT_JOINING' },
    { name: 'in conference', text: null, callback: 'onSarvoJoinedIn' }
  ];
  var state = { cycle: 0, step: null, leaving: false, ended: false, destroyed: false, done: false };
  var summary = [];

  var destroy = function () {
    if (state.destroyed) return;
    state.destroyed = true;
    out(stamp({ step: 'cycles', cycles: summary.length, left: summary }));
    out(stamp({ call: 'sarvoDestroy' }));
    v.sarvoDestroy();
  };
  var leave = function (where) {
    if (state.leaving) return;
    state.leaving = true;
    summary.push({ cycle: state.cycle, step: state.step.name, at: where });
    out(stamp({ call: 'sarvoLeaveConf', cycle: state.cycle, step: state.step.name, at: where }));
    v.sarvoLeaveConf();
    next();
  };
  // The next join once the object is back in its started state; a join it
  // refuses (the engine still ending the last one) is tried again.
  var next = function () {
    var tries = 0;
    var wait = null;
    // The engine ends the last join on its own threads: a moment first.
    setTimeout(function () { wait = setInterval(poll, 250); }, 1500);
    var poll = function () {
      if (state.destroyed) { clearInterval(wait); return; }
      if (v.sarvoGetInternalStatus() !== 1) return;
      if (state.cycle >= cycles) { clearInterval(wait); destroy(); return; }
      if (join()) { clearInterval(wait); return; }
      tries += 1;
      if (tries > 40) {
        clearInterval(wait);
        out(stamp({ step: 'page', error: 'join refused 40 times after cycle ' + state.cycle }));
        destroy();
      }
    };
  };
  var join = function () {
    var cycle = state.cycle + 1;
    var ok = v.sarvoJoinConf(road.portal, road.name || 'Guest 1', road.roomKey, road.pin || '');
    out(stamp({ call: 'sarvoJoinConf', result: ok, cycle: cycle }));
    if (!ok) return false;
    state.cycle = cycle;
    state.step = steps[(cycle - 1) % steps.length];
    state.leaving = false;
    if (state.step.text === null && !state.step.callback) leave('join call');
    return true;
  };

  var names = ['onSarvoInitComplete', 'onSarvoUserEnter', 'onSarvoUserLeave', 'onSarvoJoinedIn',
    'onSarvoJoinFail', 'onSarvoLog', 'OnSarvoConfLog', 'onConferenceEnd', 'OnParticipantsLimit',
    'OnRemoteSourceAdded', 'OnRemoteSourceRemoved', 'OnSetLocalCamera', 'OnSetLocalMic',
    'OnSetLocalSpeaker', 'onCameraMute', 'onMicMute', 'onSpeakerMute', 'onDeviceChanged',
    'onOSDeviceChanged', 'onShareAdd', 'onShareLeave'];
  // As the main page logs them: a JSON value parsed, other texts as they are.
  var parse = function (text) {
    if (!text) return null;
    try { return JSON.parse(text); } catch (e) { return text; }
  };
  var h = {};
  names.forEach(function (name) {
    h[name] = function (text) {
      var value = parse(text);
      out(stamp({ callback: name, value: value, cycle: state.cycle }));
      if (name === 'onSarvoInitComplete') {
        if (!value || value.code !== 0) { destroy(); return; }
        if (!join()) destroy();
        return;
      }
      if (state.leaving || !state.step) return;
      if (name === 'onSarvoLog' && state.step.text && text && text.indexOf(state.step.text) >= 0) {
        leave(state.step.text);
      } else if (state.step.callback === name) {
        leave(name);
      } else if (name === 'onSarvoJoinFail' || name === 'onConferenceEnd') {
        // The join ended before its step came: the cycle is over all the same.
        summary.push({ cycle: state.cycle, step: state.step.name, at: name, early: true });
        state.leaving = true;
        next();
      }
    };
  });
  h.onSarvoRender = function () {};

  out(stamp({ call: 'sarvoInit', result: v.sarvoInit() }));
  setInterval(function () {
    v.sarvoLoop(h);
    if (state.destroyed && !state.done && v.sarvoGetInternalStatus() === 0) {
      state.done = true;
      out(stamp({ step: 'done' }));
      console.log('road done');
    }
  }, 20);
})();
