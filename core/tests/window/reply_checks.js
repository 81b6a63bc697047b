// Injected by the window tests after the bridge: answers that come from the core's worker
// threads, in a flood and beside answers the main thread gives at once, and pages that go away
// (reloaded, then navigated from) while answers are still on their way. Each page reports
// nothing until the last, which reports what every page saw.
(function () {
  'use strict';
  if (window.top !== window) return;
  const host = window.__PELLMORA__;
  const report = (step, data) => host.invoke('test_report', { report: { step, ...data } });
  const params = new URLSearchParams(location.search);
  const load = Number(params.get('load') || '0');
  const wrong = Number(params.get('wrong') || '0');
  const lastLoad = 2;
  const rounds = 2500;

  // One call at a time from a worker thread, with the main thread's own answers around it: the
  // reply's script context is then held by the worker's answer alone while new messages arrive.
  async function serialRounds() {
    let mismatches = 0;
    for (let i = 0; i < rounds; i++) {
      const text = `${load}:${i}`;
      const worker = host.invoke('test_echo', { text });
      const atOnce = host.invoke('host:window.is_maximized', {});
      if ((await worker) !== text) mismatches++;
      if ((await atOnce) !== false) mismatches++;
    }
    return mismatches;
  }

  async function run() {
    const mismatches = wrong + (await serialRounds());
    if (load < lastLoad) {
      // Answers still due when the page goes.
      for (let i = 0; i < 200; i++) {
        host.invoke('test_echo', { text: `late ${i}` }).catch(() => {});
        host.invoke('host:window.is_maximized', {}).catch(() => {});
      }
      const next = `${location.pathname}?load=${load + 1}&wrong=${mismatches}`;
      if (load === 0) {
        history.replaceState(null, '', next);
        location.reload();
      } else {
        location.replace(next);
      }
      return;
    }
    await report('replies', { loads: load + 1, mismatches });
    await report('done', {});
    await host.invoke('host:window.close', {});
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((error) => report('failure', { message: String((error && error.stack) || error) }));
  });
})();
