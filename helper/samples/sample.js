// The sample page of the main job: shows what a page of the client sees of
// the helper. cef-host loads it into the main frame of app://quorvel/sample.html.
(function () {
  var log = function () { console.log.apply(console, arguments); };
  log('sample page at ' + location.href + ' (origin ' + location.origin + ')');

  if (typeof quorvel !== 'object' || quorvel === null) {
    log('no quorvel object in this page');
    return;
  }

  // The namespaces and functions of the bridge, as the page sees them.
  var names = [];
  for (var key in quorvel) names.push(key + (typeof quorvel[key] === 'function' ? '()' : ''));
  log('quorvel offers: ' + names.join(', '));

  var call = function (path) {
    var parts = path.split('.'), obj = quorvel;
    for (var i = 0; i < parts.length; i++) {
      if (!obj) break;
      obj = obj[parts[i]];
    }
    if (typeof obj !== 'function') return 'not available';
    try {
      var r = obj.call(null);
      return r === undefined ? 'undefined' : JSON.stringify(r);
    } catch (e) {
      return 'threw ' + e;
    }
  };
  log('quorvel.app.getVersion() = ' + call('app.getVersion'));
  log('quorvel.app.getenv() = ' + call('app.getenv'));
  log('quorvel.app.getBrowserId() = ' + call('app.getBrowserId'));
  log('window.name = ' + window.name);

  // The container announces itself with an init request until the page answers.
  var answered = false;
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (answered || !d || d.methodName !== 'SYS_openHubContainerInit') return;
    answered = true;
    log('container init request from ' + e.origin);
    window.postMessage({ type: 'response', msgId: d.msgId }, e.origin);
  });
  window.addEventListener('load', function () { log('page loaded'); });
})();
