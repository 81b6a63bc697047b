// The demo preview answers the host's window operations the interface uses and rejects other
// names as the core does (that it answers exactly the core's commands is checked against the
// core's contract in contract.test.ts).
import { describe, expect, it } from 'vitest';

import { DemoBackend } from '../../dev/preview/backend';
import { installDemo } from '../../dev/preview/demo';

describe('demo preview', () => {
  const backend = new DemoBackend();
  installDemo(backend);

  it('answers the host operations the interface uses', () => {
    expect(
      backend
        .commands()
        .filter((name) => name.startsWith('host:'))
        .sort(),
    ).toEqual([
      'host:event.listen',
      'host:event.unlisten',
      'host:window.close',
      'host:window.is_maximized',
      'host:window.minimize',
      'host:window.start_dragging',
      'host:window.toggle_maximize',
    ]);
  });

  it("rejects other names and missing keys with the host's plain texts", async () => {
    await expect(backend.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
    await expect(backend.invoke('host:window.set_size')).rejects.toBe('host:window.set_size not allowed');
    await expect(backend.invoke('fs_list', {})).rejects.toBe('command fs_list missing required key path');
    await expect(
      backend.invoke('host:event.listen', { event: 'window.drag-drop', handler: new backend.Channel() }),
    ).rejects.toBe('host:event.listen: unknown event "window.drag-drop"');
  });

  it('delivers channel messages in order, none after the end', async () => {
    const seen: unknown[] = [];
    const channel = new backend.Channel((message) => seen.push(message));
    void backend.send(channel, 1, 20);
    void backend.send(channel, 2);
    void backend.end(channel);
    await backend.send(channel, 3);
    expect(seen).toEqual([1, 2]);
    expect(backend.isEnded(channel.id)).toBe(true);
  });

  it('reports the window as maximised after toggling, with a resize message', async () => {
    const sizes: unknown[] = [];
    const stop = await backend.listen('window.resized', (size) => sizes.push(size));
    expect(await backend.invoke('host:window.is_maximized')).toBe(false);
    await backend.invoke('host:window.toggle_maximize');
    expect(await backend.invoke('host:window.is_maximized')).toBe(true);
    await stop();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(sizes).toEqual([{ width: 1600, height: 1000 }]);
  });
});
