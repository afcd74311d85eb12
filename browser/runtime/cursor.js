// Reports the CSS cursor under the pointer to the launcher, which draws the pointer itself.
// Runs in every document before the page's own scripts.
(function () {
  'use strict';
  if (window.__kelraCursorWatch) return;
  Object.defineProperty(window, '__kelraCursorWatch', { value: true });

  var textInputs = ['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number'];

  function overText(x, y) {
    if (!document.caretRangeFromPoint) return false;
    var hit = document.caretRangeFromPoint(x, y);
    if (!hit || !hit.startContainer || hit.startContainer.nodeType !== 3) return false;
    var range = document.createRange();
    range.selectNodeContents(hit.startContainer);
    var boxes = range.getClientRects();
    for (var i = 0; i < boxes.length; i++) {
      var b = boxes[i];
      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return true;
    }
    return false;
  }

  function cursorOf(ev) {
    var el = ev.target;
    if (el && el.nodeType !== 1) el = el.parentElement;
    if (!el || !el.tagName) return 'default';
    var names = (getComputedStyle(el).cursor || 'auto').split(',');
    var c = names[names.length - 1].trim();
    if (c !== 'auto') return c;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return 'text';
    if (el.tagName === 'INPUT')
      return textInputs.indexOf((el.getAttribute('type') || '').toLowerCase()) >= 0 ? 'text' : 'default';
    return overText(ev.clientX, ev.clientY) ? 'text' : 'default';
  }

  var last = null;
  function report(ev) {
    var c = cursorOf(ev);
    if (c === last) return;
    last = c;
    var send = window.__kelraCursor;
    if (typeof send === 'function') send(c);
  }
  window.addEventListener('mousemove', report, true);
  window.addEventListener('mouseover', report, true);
  window.addEventListener('mouseout', function (ev) { if (!ev.relatedTarget) last = null; }, true);
})();
