// What the start benchmark and the memory breakdown share: the home a start is measured in and
// the processes a started program runs.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A home with `hosts` hosts, whose account names a service on a closed loopback port, so that the
// update check the program makes five seconds after its start fails at once instead of leaving
// the machine.
export function seedHome(home, hosts) {
  const text = Array.from({ length: hosts }, (_, i) => `Host server-${i + 1}\n  HostName 127.0.0.1\n  Port 9\n  User deploy\n`);
  mkdirSync(join(home, '.ssh'), { mode: 0o700 });
  writeFileSync(join(home, '.ssh/config'), text.join('\n'), { mode: 0o600 });
  const data = join(home, '.local/share/net.ternwick.pellmora');
  mkdirSync(data, { recursive: true });
  const account = { version: 1, server: 'https://127.0.0.1:9', deviceId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301', user: null, sessionId: null };
  writeFileSync(join(data, 'account.json'), JSON.stringify(account));
}

// The process and every process under it.
export function descendants(pid) {
  const all = [];
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.shift();
    all.push(next);
    try {
      for (const task of readdirSync(`/proc/${next}/task`)) {
        pending.push(...readFileSync(`/proc/${next}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return all;
}
