#include "host/gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace pel::gtk {

namespace {

// Page-facing surface:
//   window.__PELLMORA_HOST__            true inside the host (the host marker)
//   window.__PELLMORA__.invoke(name, args)  → Promise; rejects with the error record or a text.
//       `args` may be an ArrayBuffer or typed array: sent as a raw bytes payload.
//       Host operations are named "host:window.minimize" and so on.
//   new window.__PELLMORA__.Channel(onmessage)  pass it as a command argument; its messages
//       arrive in the core's order, bytes as Uint8Array; it is dropped after the end marker.
//       channel.acknowledge(count) tells the host that `count` of its bytes were taken (the
//       host holds a terminal's further output until earlier output is acknowledged).
//   window.__PELLMORA__.listen(event, handler) → Promise of an unlisten function.
// The key stays inside this closure, and the built-ins it relies on are taken before any page
// script runs, so page code can neither read nor intercept it.
constexpr std::string_view bridge_body = R"JS(
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.__HANDLER__;
  if (!handler || window.__PELLMORA__) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBinary = window.btoa.bind(window);
  const fromBinary = window.atob.bind(window);
  const fromCharCode = String.fromCharCode;
  // The engine's own decoder where it has one: a terminal's output passes through here.
  const decodeBase64 = typeof Uint8Array.fromBase64 === 'function'
      ? Uint8Array.fromBase64.bind(Uint8Array) : null;
  const queueTask = window.queueMicrotask.bind(window);
  const channels = new Map();
  let nextChannelId = 0;
  const acknowledged = new Map();
  let acknowledgementQueued = false;

  // An emulator's write callbacks come many in one pass: one host message per channel carries
  // what they took. Not a command: nothing answers but the host's hold.
  function acknowledge(id, count) {
    if (!(count > 0)) return;
    acknowledged.set(id, (acknowledged.get(id) || 0) + count);
    if (acknowledgementQueued) return;
    acknowledgementQueued = true;
    queueTask(() => {
      acknowledgementQueued = false;
      for (const [channel, bytes] of acknowledged) {
        const message = stringify({ key: KEY, command: 'host:channel.ack',
                                    args: { channel: { __channel__: channel }, bytes } });
        post(message).catch(() => {});
      }
      acknowledged.clear();
    });
  }

  function toBase64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return toBinary(text);
  }

  function fromBase64(text) {
    if (decodeBase64) return decodeBase64(text);
    const binary = fromBinary(text);
    const bytes = new Uint8Array(binary.length);
    for (let at = 0; at < binary.length; at++) bytes[at] = binary.charCodeAt(at);
    return bytes;
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.#id, { channel: this, next: 0, held: new Map(), end: null });
    }
    get id() { return this.#id; }
    acknowledge(count) { acknowledge(this.#id, count); }
    toJSON() { return { __channel__: this.#id }; }
  }

  // Messages may arrive out of order; each reaches the handler once, in number order, and none
  // after the end marker.
  function drain(id, state) {
    while (state.held.has(state.next)) {
      const message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next += 1;
      try {
        state.channel.onmessage(message);
      } catch (error) {
        console.error(error);
      }
    }
    if (state.end !== null && state.next >= state.end) channels.delete(id);
  }

  function deliver(batch) {
    for (const [id, index, kind, payload] of batch) {
      const state = channels.get(id);
      if (!state) continue;
      if (kind === 2) {
        state.end = index;
      } else if (index >= state.next && (state.end === null || index < state.end)) {
        state.held.set(index, kind === 1 ? fromBase64(payload) : payload);
      }
      drain(id, state);
    }
  }

  function invoke(command, args) {
    let message;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = stringify({ key: KEY, command, bytes: toBase64(bytes) });
      } else {
        message = stringify({ key: KEY, command, args: args === undefined ? {} : args });
      }
    } catch (error) {
      return Promise.reject(error);
    }
    return post(message).then((text) => {
      const reply = parse(text);
      if ('ok' in reply) return reply.ok;
      throw ('error' in reply) ? reply.error : reply.rejected;
    });
  }

  async function listen(event, onEvent) {
    const channel = new Channel(onEvent);
    const id = await invoke('host:event.listen', { event, handler: channel });
    return () => invoke('host:event.unlisten', { id });
  }

  const define = (name, value) => Object.defineProperty(window, name, { value });
  define('__PELLMORA__', Object.freeze({ invoke, Channel, listen }));
  define('__PELLMORA_HOST__', true);
  define('__PELLMORA_DELIVER__', deliver);
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(std::string_view ipc_key) {
  std::string body(bridge_body);
  replace_all(body, "__HANDLER__", bridge_handler_name);
  replace_all(body, "KEY", nlohmann::json(std::string(ipc_key)).dump());
  return "(function () {\n  'use strict';" + body + "})();\n";
}

}  // namespace pel::gtk
