// Injected by the panel's window tests after the bridge, behind a line that sets
// window.__PANEL_CHECKS__ ({mode: "embedded" or "window", bounds, actions, actionWidth,
// actionHeight, dashboardTitle}): opens the service's panel through the program's own commands,
// acts on it as the user would and reports what it saw through the test_report command.
(function () {
  'use strict';
  if (window.top !== window) return;
  const config = window.__PANEL_CHECKS__;
  const host = window.__PELLMORA__;
  const report = (step, data) => host.invoke('test_report', { report: { step, ...data } });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const events = [];

  async function settle(promise) {
    try {
      return { ok: await promise };
    } catch (error) {
      return { rejected: error };
    }
  }

  // Polls `find` (which may be async) until it answers something.
  async function until(what, find, limit = 60000) {
    const end = Date.now() + limit;
    for (;;) {
      const found = await find();
      if (found) return found;
      if (Date.now() > end) throw new Error('waited in vain for ' + what);
      await sleep(25);
    }
  }

  const onDashboard = (event) =>
    event.type === 'navigated' && new URL(event.url).pathname === '/dashboard' &&
    event.title === config.dashboardTitle;
  const dashboardSince = (mark) => until('the dashboard', () => events.slice(mark).find(onDashboard));
  // The page's title may name it before its load has finished: the load's end is reported after.
  const loadedSince = (mark) =>
    until('the end of the page\'s load', () => {
      const loading = events.slice(mark).filter((event) => event.type === 'loading');
      return loading.length > 0 && !loading[loading.length - 1].loading;
    });
  const opened = () => host.invoke('test_opened', {});
  const windows = () => host.invoke('test_windows', {});

  async function embedded() {
    const shown = await settle(host.invoke('platform_view_show', { bounds: config.bounds }));
    const navigated = await dashboardSince(0);
    await report('shown', { shown, navigated, windows: await windows() });

    // Each way out of the service, clicked where it lies in the panel; the next only once the
    // browser got the last one, so the order is the clicks'.
    const { x, y } = config.bounds;
    const mark = events.length;
    for (const action of config.actions) {
      const before = (await opened()).length;
      await host.invoke('test_click', { x: x + config.actionWidth / 2,
                                        y: y + action.top + config.actionHeight / 2 });
      await until(action.id + ' in the browser', async () => (await opened()).length > before);
    }
    // The panel's own page, handed to the browser: where the panel is now.
    const current = await settle(host.invoke('platform_view_open_external', {}));
    await report('opened', { opened: await opened(), current, events: events.slice(mark) });
    await report('cookies', { cookies: await host.invoke('test_main_cookies', {}) });
  }

  async function separate() {
    const first = await settle(host.invoke('platform_view_show', { bounds: config.bounds }));
    await dashboardSince(0);
    await loadedSince(0);
    const panelWindow = await until('the panel window',
                                    async () => (await windows()).find((w) => w.title === 'Ternwick'));
    const mark = events.length;
    await host.invoke('test_close_window', { title: 'Ternwick' });
    await until('the end of loading', () => events.slice(mark).find((e) => e.type === 'loading'));
    const afterClose = await windows();
    const closeEvents = events.slice(mark);
    const again = events.length;
    const second = await settle(host.invoke('platform_view_show', { bounds: config.bounds }));
    await dashboardSince(again);
    const windowAgain = await until('a new panel window',
                                    async () => (await windows()).find((w) => w.title === 'Ternwick'));
    await report('window', { first, window: panelWindow, closeEvents, afterClose, second, windowAgain });
  }

  async function run() {
    const channel = new host.Channel((message) => events.push(message));
    await host.invoke('platform_view_subscribe', { onEvent: channel });
    if (config.mode === 'window') {
      await separate();
    } else {
      await embedded();
    }
    await report('done', {});
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((error) => report('failure', { message: String(error && error.stack || error),
                                               events }));
  });
})();
