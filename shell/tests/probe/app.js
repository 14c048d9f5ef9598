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

  var runs = Number(localStorage.getItem('probe.runs') || 0) + 1;
  localStorage.setItem('probe.runs', String(runs));
  document.title = 'A title of the page';

  Promise.all([
    attempt(crypto.subtle.generateKey({ name: 'X25519' }, false, ['deriveBits'])),
    attempt(navigator.locks.request('probe', function () { return true; })),
    navigator.permissions.query({ name: 'notifications' }).then(function (s) { return s.state; },
      function (e) { return 'failed: ' + e.name; }),
  ]).then(function (r) {
    return report('facts', {
      origin: location.origin, secure: window.isSecureContext, x25519: r[0], locks: r[1],
      runs: runs, permission: Notification.permission, query: r[2], language: navigator.language,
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
