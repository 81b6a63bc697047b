// Injected into the program's page at document start (the harness's --page-script), before any
// of the page's own scripts: records every content-policy violation, the root element's theme,
// accent and language as the start page's pre-paint script leaves them, before the interface's
// module runs, and the last pointer and key events the page received (what a failed wait's
// record shows, and how a suite knows the page took two presses as a double click).
(function () {
  'use strict';
  if (window.top !== window) return;
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample });
  });
  let firstPaint = null;
  const take = (root) => {
    if (firstPaint === null && root.hasAttribute('data-accent')) {
      firstPaint = { dark: root.classList.contains('dark'), accent: root.getAttribute('data-accent'), lang: root.lang };
    }
  };
  const watchRoot = (root) => new MutationObserver(() => take(root)).observe(root, { attributes: true });
  if (document.documentElement) {
    watchRoot(document.documentElement);
  } else {
    const waiting = new MutationObserver(() => {
      if (!document.documentElement) return;
      waiting.disconnect();
      watchRoot(document.documentElement);
    });
    waiting.observe(document, { childList: true });
  }
  const inputs = [];
  // The element a suite is about to double-click, and whether a double click has landed in it.
  let aimed = null;
  let taken = false;
  // The element a suite is about to click, where it was then, and whether a click landed in it.
  let clickAim = null;
  const name = (node) =>
    node instanceof Element
      ? node.nodeName.toLowerCase() +
        (node.getAttribute('role') ? '[role=' + node.getAttribute('role') + ']' : '') +
        (node.getAttribute('aria-label') ? ' "' + node.getAttribute('aria-label') + '"' : '')
      : String(node);
  const heard = (event) => {
    if (event.type === 'dblclick' && aimed && aimed.contains(event.target)) taken = true;
    if (clickAim && clickAim.element.contains(event.target)) {
      if (event.type === 'mousedown') clickAim.pressed = true;
      if (event.type === 'click') clickAim.taken = true;
    }
    inputs.push({
      at: Math.round(event.timeStamp),
      type: event.type,
      ...(event.detail ? { detail: event.detail } : {}),
      ...(event.key ? { key: event.key } : {}),
      target: name(event.target),
    });
    if (inputs.length > 40) inputs.shift();
  };
  for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'keydown']) {
    window.addEventListener(type, heard, { capture: true, passive: true });
  }
  Object.defineProperty(window, '__PEL_PROBE__', {
    value: Object.freeze({
      violations,
      firstPaint: () => firstPaint,
      inputs: () => inputs.slice(),
      aimDoubleClick: (element) => {
        aimed = element;
        taken = false;
      },
      doubleClickTaken: () => taken,
      // Only an element that a click at its centre reaches is aimed at: one under another (a
      // drop-down's hidden select beneath its button) is clicked through what covers it.
      aimClick: (element) => {
        const place = element.getBoundingClientRect();
        const reached = element.contains(
          document.elementFromPoint(place.left + place.width / 2, place.top + place.height / 2),
        );
        clickAim = reached ? { element, top: place.top, left: place.left, pressed: false, taken: false } : null;
      },
      // "taken" once a click or at least its press landed in the aimed element (what the page
      // did on the press, such as opening a list over it, is the page's); else "moved" when the
      // element is no longer where it was when aimed at, or "missed".
      clickOutcome: () => {
        if (!clickAim || clickAim.taken || clickAim.pressed) return 'taken';
        const place = clickAim.element.getBoundingClientRect();
        return place.top !== clickAim.top || place.left !== clickAim.left ? 'moved' : 'missed';
      },
    }),
  });
})();
