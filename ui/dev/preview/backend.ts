// The stand-in for the core in the demo preview: the same surface as the host's bridge
// (`invoke`, `Channel`, `listen`), answering from demo handlers that tests may replace, with
// every call recorded and channel pushes scriptable from outside.
export const DEMO_PREVIEW_MARKER = 'pellmora-demo-preview';

type Args = Record<string, unknown>;
export type CommandHandler = (args: Args, backend: DemoBackend) => unknown;
type MessageHandler = (message: unknown) => void;

export interface DemoChannel {
  readonly id: number;
  onmessage: MessageHandler;
  toJSON(): { __channel__: number };
}

// A rejection that, like the host's own, is a plain text and not an error record.
export class PlainRejection {
  constructor(readonly text: string) {}
}

export class DemoBackend {
  readonly marker = DEMO_PREVIEW_MARKER;
  // Every call in order, arguments as sent (channels appear as {__channel__: id} when read
  // from outside the page), with the page's clock (`performance.now()`) when it was made.
  readonly calls: { command: string; args: Args; at: number }[] = [];
  readonly channels = new Map<number, DemoChannel>();
  // Milliseconds before a command answers, as a real core takes a moment.
  latencyMs = 15;
  readonly Channel: new (onmessage?: MessageHandler) => DemoChannel;

  private readonly handlers = new Map<string, CommandHandler>();
  private readonly requiredKeys = new Map<string, readonly string[]>();
  private readonly overrides = new Map<string, CommandHandler>();
  private readonly ended = new Set<number>();
  private readonly queues = new Map<number, Promise<void>>();

  constructor() {
    const channels = this.channels;
    let nextId = 0;
    this.Channel = class implements DemoChannel {
      readonly id = nextId++;
      onmessage: MessageHandler;
      constructor(onmessage?: MessageHandler) {
        this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
        channels.set(this.id, this);
      }
      toJSON() {
        return { __channel__: this.id };
      }
    };
  }

  // The demo's own answer to a command and the keys the core would require of it.
  define(command: string, keys: readonly string[], handler: CommandHandler): void {
    this.handlers.set(command, handler);
    this.requiredKeys.set(command, keys);
  }

  // The commands and host operations the demo answers.
  commands(): string[] {
    return [...this.handlers.keys()];
  }

  // Scripting: replaces a command's answer (null restores the demo's own). A handler that
  // throws rejects the call with what it threw.
  handle(command: string, handler: CommandHandler | null): void {
    if (handler) this.overrides.set(command, handler);
    else this.overrides.delete(command);
  }

  invoke(command: string, args: unknown = {}): Promise<unknown> {
    const record = (args ?? {}) as Args;
    this.calls.push({ command, args: record, at: performance.now() });
    const handler = this.overrides.get(command) ?? this.handlers.get(command);
    if (!handler) {
      return Promise.reject(command.startsWith('host:') ? `${command} not allowed` : `Command ${command} not found`);
    }
    for (const key of this.requiredKeys.get(command) ?? []) {
      if (!(key in record)) return Promise.reject(`command ${command} missing required key ${key}`);
    }
    return new Promise((resolve) => setTimeout(resolve, this.latencyMs))
      .then(() => handler(record, this))
      .catch((error: unknown) => {
        throw error instanceof PlainRejection ? error.text : error;
      });
  }

  async listen(event: string, handler: MessageHandler): Promise<() => Promise<unknown>> {
    const channel = new this.Channel(handler);
    const id = await this.invoke('host:event.listen', { event, handler: channel });
    return () => this.invoke('host:event.unlisten', { id });
  }

  // The channel passed under `key` of a call's arguments.
  channelOf(args: Args, key = 'onEvent'): DemoChannel {
    const channel = args[key];
    if (!channel || typeof channel !== 'object' || !('id' in channel)) {
      throw new PlainRejection(`invalid args \`${key}\`: not a channel`);
    }
    return channel as DemoChannel;
  }

  // Delivers a message on a channel after the messages sent before it, never after its end.
  send(channel: DemoChannel | number, message: unknown, delayMs = 0): Promise<void> {
    const id = typeof channel === 'number' ? channel : channel.id;
    const previous = this.queues.get(id) ?? Promise.resolve();
    const next = previous
      .then(() => new Promise<void>((resolve) => setTimeout(resolve, delayMs)))
      .then(() => {
        const target = this.channels.get(id);
        if (!target || this.ended.has(id)) return;
        try {
          target.onmessage(message);
        } catch (error) {
          console.error(error);
        }
      });
    this.queues.set(id, next);
    return next;
  }

  // Ends a channel after what was sent on it before.
  end(channel: DemoChannel | number): Promise<void> {
    const id = typeof channel === 'number' ? channel : channel.id;
    const previous = this.queues.get(id) ?? Promise.resolve();
    const next = previous.then(() => {
      this.ended.add(id);
      this.channels.delete(id);
    });
    this.queues.set(id, next);
    return next;
  }

  isEnded(channel: number): boolean {
    return this.ended.has(channel);
  }
}
