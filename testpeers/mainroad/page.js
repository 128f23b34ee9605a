// The page of the main road: joins a conference as a guest through the
// video object and logs every callback as one JSON line on the console.
// The harness puts `var ROAD = {portal, name, roomKey, pin, seconds};` in
// front of this file.
(function () {
  var road = typeof ROAD === 'object' ? ROAD : {};
  var seconds = road.seconds || 5;
  var out = function (record) { console.log(JSON.stringify(record)); };
  var now = function () { return Date.now(); };
  var started = now();
  var stamp = function (record) { record.t = (now() - started) / 1000; return record; };

  // FNV-1a (32 bits) over the UTF-16 code units of a text, low byte first.
  // The product with the prime (2^24 + 0x193) is taken in two exact parts:
  // a double holds 53 bits, not the 56 of h * prime.
  var times = function (h) { return ((h << 24) + h * 0x193) >>> 0; };
  var fnv = function (text) {
    var h = 0x811c9dc5;
    for (var i = 0; i < text.length; i++) {
      var u = text.charCodeAt(i);
      h = times((h ^ (u & 0xff)) >>> 0);
      h = times((h ^ (u >>> 8)) >>> 0);
    }
    return ('00000000' + h.toString(16)).slice(-8);
  };

  if (typeof quorvel !== 'object' || !quorvel.video) {
    out({ step: 'page', error: 'no video object' });
    return;
  }
  var v = quorvel.video.getvideo();
  var cycles = road.cycles || 1;
  var state = { joined: false, leaving: false, destroyed: false, done: false, cycle: 1 };
  var lastHash = {};
  var frames = {};

  var names = ['onSarvoInitComplete', 'onSarvoUserEnter', 'onSarvoUserLeave', 'onSarvoJoinedIn',
    'onSarvoJoinFail', 'onSarvoLog', 'OnSarvoConfLog', 'onConferenceEnd', 'OnParticipantsLimit',
    'OnRemoteSourceAdded', 'OnRemoteSourceRemoved', 'OnSetLocalCamera', 'OnSetLocalMic',
    'OnSetLocalSpeaker', 'onCameraMute', 'onMicMute', 'onSpeakerMute', 'onDeviceChanged',
    'onOSDeviceChanged', 'onShareAdd', 'onShareLeave'];
  var parse = function (text) {
    if (!text) return null;
    try { return JSON.parse(text); } catch (e) { return text; }
  };
  var h = {};
  names.forEach(function (name) {
    h[name] = function (text) {
      out(stamp({ callback: name, value: parse(text) }));
      var react = reactions[name];
      if (react) react(parse(text));
    };
  });
  // One line per frame with id, size and unit count; the FNV-1a of the
  // units for one frame a second of each source.
  h.onSarvoRender = function (units, id, kind, width, height) {
    var t = now();
    var record = { callback: 'onSarvoRender', id: id, kind: kind, width: width, height: height,
      units: units.length };
    if (lastHash[id] === undefined || t - lastHash[id] >= 1000) {
      lastHash[id] = t;
      record.fnv = fnv(units);
    }
    frames[id] = (frames[id] || 0) + 1;
    out(stamp(record));
  };

  var leave = function () {
    if (state.leaving) return;
    state.leaving = true;
    out(stamp({ call: 'sarvoLeaveConf' }));
    v.sarvoLeaveConf();
  };
  var destroy = function () {
    if (state.destroyed) return;
    state.destroyed = true;
    out(stamp({ call: 'sarvoDestroy' }));
    v.sarvoDestroy();
  };
  var join = function () {
    var ok = v.sarvoJoinConf(road.portal, road.name || 'Guest 1', road.roomKey, road.pin || '');
    out(stamp({ call: 'sarvoJoinConf', result: ok, cycle: state.cycle }));
    if (!ok) destroy();
    // A user who waits that long for the conference gives up.
    if (road.giveUp) {
      var cycle = state.cycle;
      setTimeout(function () {
        if (state.cycle !== cycle || state.joined || state.destroyed) return;
        out(stamp({ call: 'sarvoLeaveConf', reason: 'not joined after ' + road.giveUp + ' s' }));
        v.sarvoLeaveConf();
        setTimeout(destroy, 500);
      }, road.giveUp * 1000);
    }
  };
  var reactions = {
    onSarvoInitComplete: function (value) {
      if (!value || value.code !== 0) { destroy(); return; }
      join();
    },
    onSarvoJoinedIn: function () {
      state.joined = true;
      out(stamp({ call: 'sarvoGetParticipants', result: parse(v.sarvoGetParticipants()) }));
      setTimeout(leave, seconds * 1000);
    },
    onSarvoUserEnter: function (value) {
      if (value && value.uri) {
        v.sarvoStartVideoFrame(value.uri, 320, 240);
        out(stamp({ call: 'sarvoStartVideoFrame', id: value.uri }));
      }
    },
    onSarvoJoinFail: function () { destroy(); },
    onConferenceEnd: function () {
      // The statistics report follows the end; give it a moment. With
      // several cycles the page joins again in the same object.
      setTimeout(function () {
        if (state.cycle < cycles && !state.destroyed) {
          state.cycle += 1;
          state.leaving = false;
          join();
        } else {
          destroy();
        }
      }, 500);
    }
  };

  out(stamp({ call: 'sarvoInit', result: v.sarvoInit() }));
  setInterval(function () {
    v.sarvoLoop(h);
    if (state.destroyed && !state.done && v.sarvoGetInternalStatus() === 0) {
      state.done = true;
      out(stamp({ step: 'done', frames: frames }));
      console.log('road done');
    }
  }, 20);
})();
