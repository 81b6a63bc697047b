// Injected into the program's page at document start (the harness's --page-script), before any
// of the page's own scripts: records every content-policy violation, and the root element's
// theme, accent and language as the start page's pre-paint script leaves them, before the
// interface's module runs.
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
  Object.defineProperty(window, '__PEL_PROBE__', {
    value: Object.freeze({ violations, firstPaint: () => firstPaint }),
  });
})();
