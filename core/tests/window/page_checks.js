// Injected by the window tests after the bridge: drives the placeholder page's host through its
// bridge and reports every finding to the test through the test_report command.
(function () {
  'use strict';
  if (window.top !== window) return;
  const host = window.__PELLMORA__;
  const report = (step, data) => host.invoke('test_report', { report: { step, ...data } });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const raw = (message) => window.webkit.messageHandlers.pellmora.postMessage(message);

  async function settle(promise) {
    try {
      return { ok: await promise };
    } catch (error) {
      return { rejected: error };
    }
  }

  async function waitForPlaceholder() {
    for (;;) {
      const state = document.body && document.body.dataset.state;
      if (state) return state;
      await sleep(20);
    }
  }

  async function channelFlood(count) {
    const received = [];
    const channel = new host.Channel((message) => {
      if (message instanceof Uint8Array) {
        received.push({ bytes: ((message[0] << 24) | (message[1] << 16) | (message[2] << 8) | message[3]) >>> 0 });
      } else {
        received.push({ json: message.n });
      }
    });
    const answer = await settle(host.invoke('test_flood', { count, onEvent: channel }));
    while (received.length < count) await sleep(10);
    await sleep(200);
    let inOrder = true;
    let kindsAlternate = true;
    received.forEach((entry, index) => {
      const value = 'json' in entry ? entry.json : entry.bytes;
      if (value !== index) inOrder = false;
      if (('json' in entry) !== (index % 2 === 0)) kindsAlternate = false;
    });
    // A channel that saw its end marker is no longer registered, so a later message numbered
    // after the last one does not reach its handler.
    window.__PELLMORA_DELIVER__([[channel.id, count, 0, { n: -1 }]]);
    return { answer, received: received.length, inOrder, kindsAlternate,
             deliveredAfterEnd: received.length !== count };
  }

  // Hands out-of-order numbers to a channel directly, as the host may.
  function reordering() {
    const seen = [];
    const channel = new host.Channel((message) => seen.push(message));
    const id = channel.id;
    window.__PELLMORA_DELIVER__([[id, 0, 0, 'a'], [id, 2, 0, 'c'], [id, 3, 2]]);
    const beforeMissing = seen.slice();
    window.__PELLMORA_DELIVER__([[id, 1, 0, 'b'], [id, 3, 0, 'late'], [id, 1, 0, 'again']]);
    return { beforeMissing, after: seen };
  }

  async function run() {
    const state = await waitForPlaceholder();
    const fields = {};
    for (const detail of document.querySelectorAll('#app-info dd')) {
      fields[detail.dataset.field] = detail.textContent;
    }
    await report('placeholder', {
      state,
      fields,
      prepaint: document.documentElement.dataset.prepaint || null,
      marker: window.__PELLMORA_HOST__ === true,
    });

    const key = await settle(raw(JSON.stringify({ key: 'AAAAAAAAAAAAAAAAAAAA', command: 'test_report',
                                                  args: { report: { step: 'REACHED' } } })));
    const noKey = await settle(raw(JSON.stringify({ command: 'test_report',
                                                    args: { report: { step: 'REACHED' } } })));
    const notText = await settle(raw({ command: 'test_report', args: { report: { step: 'REACHED' } } }));
    const surrogateKey = await settle(raw(JSON.stringify({ key: '\udc80', command: 'test_report',
                                                           args: { report: { step: 'REACHED' } } })));
    await report('keys', { wrongKey: key, missingKey: noKey, notText, surrogateKey });

    // However deep a message nests, it is refused with a short text, with a wrong key, none or
    // the right one, and the program goes on.
    const nestedText = (levels) => '['.repeat(levels) + ']'.repeat(levels);
    const deep = {};
    for (const levels of [100000, 1000000]) {
      deep['wrongKey' + levels] = await settle(raw('{"key":"AAAAAAAAAAAAAAAAAAAA","command":' +
          '"test_report","args":{"report":' + nestedText(levels) + '}}'));
      deep['missingKey' + levels] = await settle(raw('{"command":"test_report","args":' +
          '{"report":' + nestedText(levels) + '}}'));
    }
    // The right key goes through the bridge's own writer, at a depth any page's engine writes.
    let nested = [];
    for (let level = 0; level < 1000; level++) nested = [nested];
    deep.rightKey = await settle(host.invoke('test_report', { report: { step: 'REACHED', nested } }))
        .then((answer) => ('rejected' in answer ? { rejected: String(answer.rejected) } : answer));
    await report('deep', deep);
    // JavaScript strings may hold a surrogate without its partner.
    await report('surrogates', { lone: 'a\udc80b', pair: '\ud83d\ude00' });

    const operations = {};
    for (const name of ['host:window.is_maximized', 'host:window.set_size', 'host:window.maximize',
                        'host:webview.set_zoom', 'no_such_command']) {
      operations[name] = await settle(host.invoke(name, {}));
    }
    // Names the page makes up are quoted by their start.
    const longName = 'x'.repeat(1000000);
    const longNames = {
      command: await settle(host.invoke(longName, {})),
      operation: await settle(host.invoke('host:' + longName, {})),
      event: await settle(host.invoke('host:event.listen', { event: longName,
                                                               handler: new host.Channel() })),
    };
    const listen = await settle(host.listen('window.resized', () => {}).then((stop) => stop()));
    const badListen = await settle(host.invoke('host:event.listen', { event: 'window.teleported',
                                                                      handler: new host.Channel() }));
    let evalBlocked;
    try {
      eval('1');
      evalBlocked = false;
    } catch (error) {
      evalBlocked = true;
    }
    await report('operations', { operations, longNames, listen, badListen, evalBlocked });

    await report('reordering', reordering());
    await report('flood', await channelFlood(10000));
    await report('done', {});
    await host.invoke('host:window.close', {});
  }

  window.addEventListener('DOMContentLoaded', () => {
    run().catch((error) => report('failure', { message: String(error && error.stack || error) }));
  });
})();
