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
  const name = (node) =>
    node instanceof Element
      ? node.nodeName.toLowerCase() +
        (node.getAttribute('role') ? '[role=' + node.getAttribute('role') + ']' : '') +
        (node.getAttribute('aria-label') ? ' "' + node.getAttribute('aria-label') + '"' : '')
      : String(node);
  const heard = (event) => {
    if (event.type === 'dblclick' && aimed && aimed.contains(event.target)) taken = true;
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
    }),
  });
})();
