// A stand-in for the host's bridge (`window.__PELLMORA__` with the host marker set): it records
// every call with its arguments and answers through a per-command function, which may also push
// messages on the call's channels.
export interface FakeChannel {
  onmessage: (message: unknown) => void;
  // The byte counts the page acknowledged, in order.
  acknowledged: number[];
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  readonly calls: RecordedCall[] = [];
  readonly answers = new Map<string, Answer>();

  readonly Channel = class implements FakeChannel {
    onmessage: (message: unknown) => void;
    acknowledged: number[] = [];
    constructor(onmessage?: (message: unknown) => void) {
      this.onmessage = onmessage ?? (() => {});
    }
    acknowledge(bytes: number) {
      this.acknowledged.push(bytes);
    }
  };

  invoke = (command: string, args: unknown = {}): Promise<unknown> => {
    const record = args as Record<string, unknown>;
    this.calls.push({ command, args: record });
    const answer = this.answers.get(command);
    try {
      return Promise.resolve(answer ? answer(record) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  };

  listen = async (event: string, handler: (message: unknown) => void) => {
    const id = await this.invoke('host:event.listen', { event, handler: new this.Channel(handler) });
    return () => this.invoke('host:event.unlisten', { id });
  };

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  isChannel(value: unknown): value is FakeChannel {
    return value instanceof this.Channel;
  }
}

// Puts a fresh fake in place as the host's bridge.
export function installHost(): FakeBridge {
  const bridge = new FakeBridge();
  Object.assign(window, { __PELLMORA__: bridge, __PELLMORA_HOST__: true });
  return bridge;
}

export function removeBridges(): void {
  for (const name of ['__PELLMORA__', '__PELLMORA_HOST__', '__PEL_DEV_MOCK__']) {
    delete (window as unknown as Record<string, unknown>)[name];
  }
}
