// The page's side of the boundary to the core: which mode the page runs in, and the one door to
// the host's bridge. Inside the host the bridge is `window.__PELLMORA__` (it checks the key,
// orders each channel's messages, holds early ones, applies the end marker and hands bytes over
// as Uint8Array); the demo preview puts a stand-in with the same surface under
// `__PEL_DEV_MOCK__`; a plain browser has neither, and every call rejects with an error made
// here.
import type { CommandMap } from './commandMap';

export type Handler<M> = (message: M) => void;

// A channel made for one call. Its handler may be replaced while it lives. `acknowledge` tells
// the host that `bytes` of the channel's byte output were taken (only the host's bridge has it):
// the host holds a terminal's further output until earlier output is acknowledged.
export interface BridgeChannel {
  onmessage: Handler<never>;
  acknowledge?(bytes: number): void;
}

export interface PageBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: Handler<never>) => BridgeChannel;
  listen(event: string, handler: Handler<never>): Promise<() => Promise<unknown>>;
}

declare global {
  interface Window {
    __PELLMORA__?: PageBridge;
    __PELLMORA_HOST__?: boolean;
    __PEL_DEV_MOCK__?: PageBridge;
  }
}

export function isHost(): boolean {
  return window.__PELLMORA_HOST__ === true;
}

export function isMockPreview(): boolean {
  return '__PEL_DEV_MOCK__' in window;
}

// Host mode or the demo preview: the core (or its stand-in) answers.
export function hasCore(): boolean {
  return isHost() || isMockPreview();
}

function pageBridge(): PageBridge | null {
  if (isHost()) return window.__PELLMORA__ ?? null;
  if (isMockPreview()) return window.__PEL_DEV_MOCK__ ?? null;
  return null;
}

function noCore(command: string): Error {
  return new Error(`${command}: the app core is not available in a plain browser`);
}

// The contract's view of a command: its argument record (without its channel), its answer, the
// messages on its channel.
export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandAnswer<K extends CommandName> = CommandMap[K]['answer'];
export type ChannelCommandName = {
  [K in CommandName]: CommandMap[K] extends { channel: string } ? K : never;
}[CommandName];
export type CommandChannel<K extends ChannelCommandName> = CommandMap[K] extends { channel: infer C } ? C : never;
export type CommandEvent<K extends ChannelCommandName> = CommandMap[K] extends { event: infer E } ? E : never;
// Commands whose arguments may all be left out take no argument record.
type ArgsParameter<K extends CommandName> =
  Record<never, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

function send<T>(command: string, args: Record<string, unknown>): Promise<T> {
  const bridge = pageBridge();
  if (!bridge) return Promise.reject(noCore(command));
  try {
    return bridge.invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function invokeCommand<K extends CommandName>(
  command: K,
  ...[args]: ArgsParameter<K>
): Promise<CommandAnswer<K>> {
  return send(command, (args ?? {}) as Record<string, unknown>);
}

export interface ChannelCall<T> {
  channel: BridgeChannel | null;
  answer: Promise<T>;
}

// Sends `command` with a new channel under `key` (after the other arguments). The handler is
// on the channel before the command goes out: a message may arrive before the answer.
export function invokeWithChannel<K extends ChannelCommandName>(
  command: K,
  args: CommandArgs<K>,
  key: CommandChannel<K>,
  handler: Handler<CommandEvent<K>>,
): ChannelCall<CommandAnswer<K>> {
  const bridge = pageBridge();
  if (!bridge) return { channel: null, answer: Promise.reject(noCore(command)) };
  try {
    const channel = new bridge.Channel(handler as Handler<never>);
    return {
      channel,
      answer: bridge.invoke(command, { ...args, [key as string]: channel }) as Promise<CommandAnswer<K>>,
    };
  } catch (error) {
    return { channel: null, answer: Promise.reject(error) };
  }
}

// The host's own window operations and events (not commands of the core).
export const hostWindow = {
  minimize: () => send<null>('host:window.minimize', {}),
  toggleMaximize: () => send<null>('host:window.toggle_maximize', {}),
  close: () => send<null>('host:window.close', {}),
  isMaximized: () => send<boolean>('host:window.is_maximized', {}),
  startDragging: () => send<null>('host:window.start_dragging', {}),
};

// Answers a function that ends the subscription.
export async function listenHost<M>(event: string, handler: Handler<M>): Promise<() => Promise<unknown>> {
  const bridge = pageBridge();
  if (!bridge) throw noCore(`host:event.listen ${event}`);
  return bridge.listen(event, handler as Handler<never>);
}
