// The launcher drives this page through four global functions and hears from it through
// dialog texts ("app.*"); nothing else passes between them.
(function () {
  'use strict';

  function send(command) { window.alert(command); }

  window.appSetProgressInfo = function (html) {
    document.getElementById('status').innerHTML = html;
  };

  window.appSetProgressSize = function (bar, px) {
    var fill = document.getElementById('fill' + bar);
    if (!fill) return;
    var width = Math.max(0, Math.min(682, Number(px) || 0));
    fill.style.width = width + 'px';
  };

  window.appPlayGameStatus = function (status) {
    document.getElementById('play').disabled = status !== 'enable';
  };

  window.appShowTerms = function () {
    document.getElementById('terms').hidden = false;
  };

  function on(id, command) {
    document.getElementById(id).addEventListener('click', function (e) {
      e.preventDefault();
      send(command);
    });
  }

  on('btn-options', 'app.Config');
  on('btn-minimize', 'app.Minimize');
  on('btn-close', 'app.Close');

  document.getElementById('play').addEventListener('click', function () {
    if (!this.disabled) send('app.PlayGame');
  });

  document.getElementById('accept').addEventListener('click', function () {
    send('app.AcceptTerms');
    document.getElementById('terms').hidden = true;
  });

  Array.prototype.forEach.call(document.querySelectorAll('[data-open]'), function (link) {
    link.addEventListener('click', function (e) {
      e.preventDefault();
      send('app.OpenBrowser|' + link.getAttribute('data-open'));
    });
  });

  // Every drag in the page also moves the launcher window; keep text and images from
  // being dragged along with it.
  document.addEventListener('dragstart', function (e) { e.preventDefault(); });

  function ready() { send('app.LauncherRead'); }
  if (document.readyState === 'complete') ready();
  else window.addEventListener('load', ready);
})();
