// Probe page for the shell's window check: reports what the web view lets a
// page of the app origin do to the check's loopback server.
(function () {
  'use strict';
  var REPORT = 'http://127.0.0.1:47391';

  function report(kind, data) {
    return fetch(REPORT + '/report/' + kind, { method: 'POST', body: JSON.stringify(data) });
  }

  function attempt(promise) {
    return promise.then(function () { return 'ok'; }, function (e) { return 'failed: ' + e.name; });
  }

  // The page paints its own colour only after a while, so the check sees
  // what the window shows before that however fast this machine is.
  setTimeout(function () { document.documentElement.className = 'drawn'; }, 2000);

  var runs = Number(localStorage.getItem('probe.runs') || 0) + 1;
  localStorage.setItem('probe.runs', String(runs));
  document.title = 'A title of the page';

  // X25519 the way the app uses it: an imported private key agreeing with
  // the base point. (Generated keys are refused now and then by WebKitGTK.)
  var basePoint = new Uint8Array(32);
  basePoint[0] = 9;
  var pkcs8 = new Uint8Array(48);
  pkcs8.set([0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x6e, 0x04, 0x22, 0x04, 0x20]);
  pkcs8.fill(0x41, 16);
  var agreement = Promise.all([
    crypto.subtle.importKey('pkcs8', pkcs8, { name: 'X25519' }, false, ['deriveBits']),
    crypto.subtle.importKey('raw', basePoint, { name: 'X25519' }, true, []),
  ]).then(function (keys) {
    return crypto.subtle.deriveBits({ name: 'X25519', public: keys[1] }, keys[0], 256);
  });

  // Whether a node's Date header reaches the page: relay nodes expose it so
  // that the app can tell its person by how much the computer's clock is off.
  function dateSeen(path) {
    return fetch(REPORT + path).then(function (r) { return r.headers.get('date') !== null; },
      function (e) { return 'failed: ' + e.name; });
  }

  Promise.all([
    attempt(agreement),
    attempt(navigator.locks.request('probe', function () { return true; })),
    navigator.permissions.query({ name: 'notifications' }).then(function (s) { return s.state; },
      function (e) { return 'failed: ' + e.name; }),
    dateSeen('/dated-exposed'),
    dateSeen('/dated'),
  ]).then(function (r) {
    return report('facts', {
      origin: location.origin, secure: window.isSecureContext, x25519: r[0], locks: r[1],
      runs: runs, permission: Notification.permission, query: r[2], language: navigator.language,
      dateExposed: r[3], dateUnexposed: r[4],
    });
  }).then(function () {
    // Every way a page might leave the app origin or open a window.
    document.getElementById('link').click();
    document.getElementById('blank').click();
    window.open(REPORT + '/opened');
    location.href = REPORT + '/navigated';
    setTimeout(function () { report('still-here', { href: location.href }); }, 1500);
  });

  // A page that would gladly take a dropped file: the shell must keep it away.
  ['dragenter', 'dragover', 'dragleave', 'drop'].forEach(function (type) {
    document.addEventListener(type, function (event) {
      event.preventDefault();
      report('dropped', { type: type, files: event.dataTransfer ? event.dataTransfer.files.length : 0 });
    }, true);
  });

  document.addEventListener('click', function (event) {
    if (event.target.tagName === 'A') return;
    Notification.requestPermission().then(function (answer) {
      report('asked', { answer: answer, permission: Notification.permission });
    });
  });
})();
