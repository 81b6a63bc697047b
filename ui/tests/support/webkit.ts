// The real program under WebKitWebDriver: the window harness (the program with test-only
// additions and the embedded front end) started by the driver with --automation, on the virtual
// display scripts/window-test-env provides.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By, Capabilities, error as seleniumError, Key, WebDriver, type WebElement } from 'selenium-webdriver';
import { afterAll, beforeAll, expect } from 'vitest';
import { Executor, HttpClient } from 'selenium-webdriver/http';
import type { Command } from 'selenium-webdriver/lib/command';

import { keepFailureRecord, OutputTail, PAGE_STATE, recordedAt } from './failureRecord';

// A loopback port nothing listens on (until someone takes it).
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() =>
        typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port')),
      );
    });
  });
}

export interface DriverOptions {
  // Variables for the driver and, through it, the program (HOME, XDG_*).
  env: Record<string, string>;
  // Options for the harness besides --automation.
  programArgs: string[];
  // A D-Bus session of the driver's own with an unlocked gnome-keyring in it (as a device's
  // desktop session has), its address written to `busFile`; XDG_RUNTIME_DIR must be in `env`.
  keyring?: { busFile: string };
}

// Inside the new bus: the daemon reads the keyring's password from standard input and creates
// and unlocks the login keyring, which lives until the bus goes away.
const KEYRING_SESSION = `set -euo pipefail
printf pellmora-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon answers before it owns its bus name; a call in that gap would have the bus start a
# second daemon with a locked keyring, and the call would wait forever.
for _ in $(seq 600); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
    printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$PELLMORA_BUS_FILE"
    exec "$@"
  fi
  sleep 0.05
done
echo "gnome-keyring did not take its bus name" >&2
exit 1`;

// The Secret Service items of this program in the keyring session of `busFile`.
export function keyringItems(busFile: string): string[] {
  const answer = execFileSync(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.secrets',
      '--object-path',
      '/org/freedesktop/secrets',
      '--method',
      'org.freedesktop.Secret.Service.SearchItems',
      "{'service': 'net.ternwick.pellmora'}",
    ],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: readFileSync(busFile, 'utf8') }, encoding: 'utf8' },
  );
  return answer.match(/\/org\/freedesktop\/secrets\/collection\/[^'\s,\]]+/g) ?? [];
}

// The program in a home folder of its own (HOME and the XDG folders inside it), with the page
// probe injected into its pages; runs of the program share the folder, so stored data carries
// over from one run to the next. `remove` deletes the folder once the program is stopped: the
// webview's helper processes end a moment after the program and may still be writing their
// shader cache, so removal retries a folder that fills up again while it is emptied.
// Whether any process still runs with `home` as its HOME (the webview's helper processes end a
// moment after the program and keep writing their caches until then).
function homeInUse(home: string): boolean {
  const entry = `\0HOME=${home}\0`;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (`\0${readFileSync(`/proc/${pid}/environ`, 'latin1')}`.includes(entry)) return true;
    } catch {
      // Gone already, or not ours to read.
    }
  }
  return false;
}

export function inTempHome(prefix: string): { home: string; options: DriverOptions; remove: () => Promise<void> } {
  const home = mkdtempSync(join(tmpdir(), prefix));
  return {
    home,
    remove: async () => {
      while (homeInUse(home)) await new Promise((done) => setTimeout(done, 50));
      rmSync(home, { recursive: true, force: true });
    },
    options: {
      env: {
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_CONFIG_HOME: join(home, 'config'),
      },
      programArgs: ['--page-script', resolve(__dirname, '../webkit/pageProbe.js')],
    },
  };
}

// Now and then WebKitWebDriver answers a command with a bare "unknown error" that carries no text
// and says nothing about the page (the same command a moment later answers). A command that
// only reads the page is asked once more then; one that acts on it never is, as it may have
// acted already.
const READING_COMMANDS = new Set<string>([
  'findElement',
  'findElements',
  'findChildElement',
  'findChildElements',
  'getElementText',
  'getElementAttribute',
  'getElementProperty',
  'getElementRect',
  'isElementDisplayed',
]);

function bareUnknownError(error: unknown): boolean {
  return (
    error instanceof seleniumError.WebDriverError &&
    error.constructor === seleniumError.WebDriverError &&
    error.message === ''
  );
}

class ReadAgainExecutor extends Executor {
  override async execute(command: Command): Promise<unknown> {
    try {
      return await super.execute(command);
    } catch (error) {
      if (!bareUnknownError(error) || !READING_COMMANDS.has(command.getName())) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
      return super.execute(command);
    }
  }
}

export class ProgramDriver {
  private constructor(
    private readonly process: ChildProcess,
    private readonly url: string,
    private readonly programArgs: string[],
    private readonly ownGroup = false,
  ) {}

  // What the driver and the programs it started printed last (they print nowhere else).
  readonly output = new OutputTail();

  static async start({ env, programArgs, keyring }: DriverOptions): Promise<ProgramDriver> {
    const port = await freePort();
    const environment: Record<string, string | undefined> = { ...process.env, ...env };
    // The driver's screenshots hang without the DMA-BUF renderer or without compositing, as the
    // window tests run; with software GL both work on the virtual display.
    delete environment.WEBKIT_DISABLE_DMABUF_RENDERER;
    delete environment.WEBKIT_DISABLE_COMPOSITING_MODE;
    environment.LIBGL_ALWAYS_SOFTWARE = '1';
    const driver = [process.env.PELLMORA_WEBKIT_DRIVER ?? 'WebKitWebDriver', `--port=${port}`];
    if (keyring) environment.PELLMORA_BUS_FILE = keyring.busFile;
    const command = keyring
      ? ['dbus-run-session', '--', 'bash', '-c', KEYRING_SESSION, 'keyring-session', ...driver]
      : driver;
    const child = spawn(command[0], command.slice(1), {
      env: environment,
      stdio: ['ignore', 'pipe', 'pipe'],
      // The bus and the keyring end with the driver: the whole group is stopped together.
      detached: keyring !== undefined,
    });
    const url = `http://127.0.0.1:${port}`;
    const driverProcess = new ProgramDriver(child, url, programArgs, keyring !== undefined);
    driverProcess.output.follow(child.stdout, process.stdout);
    driverProcess.output.follow(child.stderr, process.stderr);
    liveDrivers.add(driverProcess);
    child.once('exit', () => liveDrivers.delete(driverProcess));
    const deadline = Date.now() + HANG_GUARD_MS;
    for (;;) {
      try {
        const status = await fetch(`${url}/status`);
        if (status.ok) break;
      } catch {
        // not listening yet
      }
      // A driver that never answers is stopped with its bus and keyring, which nobody else would
      // stop (the caller never gets the driver).
      const failure =
        child.exitCode !== null
          ? `WebKitWebDriver ended with ${child.exitCode}`
          : Date.now() > deadline
            ? `WebKitWebDriver did not answer within ${HANG_GUARD_MS / 1000} s`
            : null;
      if (failure !== null) {
        await driverProcess.stop();
        throw new Error(failure);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return driverProcess;
  }

  // Starts the program (with `extraArgs` besides the driver's own) and a session driving its
  // main window.
  async session(extraArgs: string[] = []): Promise<WebDriver> {
    const harness = process.env.PELLMORA_HARNESS;
    if (!harness) throw new Error('PELLMORA_HARNESS names no program');
    const capabilities = new Capabilities({
      // The driver only tells the program where its inspector server is; the harness lets a
      // session drive its page only when asked to.
      'webkitgtk:browserOptions': { binary: harness, args: ['--automation', ...this.programArgs, ...extraArgs] },
    });
    return recordedOnTimeOut(
      await WebDriver.createSession(new ReadAgainExecutor(new HttpClient(this.url)), capabilities),
    );
  }

  // The pids of the programs the driver started that are still running.
  programPids(): number[] {
    const children = readFileSync(`/proc/${this.process.pid}/task/${this.process.pid}/children`, 'utf8');
    return children.split(/\s+/).filter(Boolean).map(Number);
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    const ended = new Promise((resolve) => this.process.once('exit', resolve));
    if (this.ownGroup) process.kill(-this.process.pid!, 'SIGTERM');
    else this.process.kill('SIGTERM');
    await ended;
  }
}

// The inodes a process watches through inotify (from /proc/PID/fdinfo).
export function inotifyWatchedInodes(pid: number): Set<number> {
  const inodes = new Set<number>();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target: string;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;
    }
    if (target !== 'anon_inode:inotify') continue;
    for (const match of readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8').matchAll(
      /^inotify wd:\S+ ino:([0-9a-f]+)/gm,
    )) {
      inodes.add(parseInt(match[1], 16));
    }
  }
  return inodes;
}

// The drivers and sessions of the running test file, which a wait that runs out records.
const liveDrivers = new Set<ProgramDriver>();
const liveSessions = new Set<WebDriver>();

function recordedOnTimeOut(session: WebDriver): WebDriver {
  liveSessions.add(session);
  const quit = session.quit.bind(session);
  session.quit = () => {
    liveSessions.delete(session);
    return quit();
  };
  return session;
}

// Keeps what each live session's window showed and held, and the programs' last output lines.
async function recordTimeOut(failure: string): Promise<string[]> {
  const { testPath, currentTestName } = expect.getState();
  return keepFailureRecord({
    file: testPath ?? 'webkit',
    test: currentTestName ?? 'before or after the tests',
    failure,
    pages: [...liveSessions].map((session) => ({
      screenshot: () => session.takeScreenshot(),
      state: () => session.executeScript(`return ${PAGE_STATE};`),
    })),
    output: [...liveDrivers].flatMap((driver) => driver.output.lines()),
  });
}

// How long any wait of these suites lasts before it calls the awaited thing a hang. It bounds a
// failing test only: a passing one goes on as soon as what it waits for has happened, so the
// guard is generous, and one for all waits, as a loaded machine slows every step alike.
export const HANG_GUARD_MS = 120_000;

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined | null | false>): Promise<T> {
  const deadline = Date.now() + HANG_GUARD_MS;
  for (;;) {
    // The page may redraw between finding an element and reading it, and the driver's bare
    // unknown error says nothing about the page: a probe is asked again anyway, so it just tries
    // again. Any other error of the driver is reported in one line: its kind, its text and what
    // was awaited, without the driver's own long trace.
    const value = await probe().catch((error: unknown) => {
      if (error instanceof seleniumError.StaleElementReferenceError || bareUnknownError(error)) return undefined;
      if (error instanceof seleniumError.WebDriverError)
        throw new Error(`waiting for ${what}: ${error.name}: ${error.message}`);
      throw error;
    });
    if (value) return value;
    if (Date.now() > deadline)
      throw new Error(
        `timed out waiting for ${what}${recordedAt(await recordTimeOut(`timed out waiting for ${what}`))}`,
      );
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Runs `body` in the page as an async function; its value (or its rejection as {rejected})
// comes back.
export function inPage<T>(session: WebDriver, body: string, ...args: unknown[]): Promise<T> {
  return session.executeAsyncScript<T>(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then(done, (error) => done({ rejected: error instanceof Error ? String(error) : error }));`,
    ...args,
  );
}

// A test peer program that prints one JSON line once it is ready (its port and the like).
export async function startPeer<T>(program: string, args: string[]): Promise<{ process: ChildProcess; ready: T }> {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout! });
  const first = await new Promise<string>((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${program} ended with ${code}`)));
  });
  return { process: child, ready: JSON.parse(first) as T };
}

// The fake Ternwick service program on 127.0.0.1, and its control routes ("script", "reset",
// "authorize", "user" …), which answer JSON. `down` takes it off its port as a stopped service
// would be, `up` brings it back on the same port with all it held.
export interface FakeServicePeer {
  process: ChildProcess;
  url: string;
  control(path: string, body: unknown): Promise<unknown>;
  down(): Promise<void>;
  up(): Promise<void>;
}

export async function startFakeService(): Promise<FakeServicePeer> {
  const program = process.env.PELLMORA_FAKE_SERVICE;
  if (!program) throw new Error('PELLMORA_FAKE_SERVICE names no program');
  const fake = await startPeer<{ url: string }>(program, []);
  const url = fake.ready.url;
  // The program says "down" or "up" on its own line once it has done as told.
  const lines = createInterface({ input: fake.process.stdout! });
  const told = (signal: NodeJS.Signals, answer: string) =>
    new Promise<void>((resolve, reject) => {
      const heard = (line: string) => {
        if (line !== answer) return;
        lines.off('line', heard);
        resolve();
      };
      lines.on('line', heard);
      if (!fake.process.kill(signal)) reject(new Error('the fake service is not running'));
    });
  return {
    process: fake.process,
    url,
    async control(path, body) {
      const answer = await fetch(`${url}/_fake/${path}`, { method: 'POST', body: JSON.stringify(body) });
      if (!answer.ok) throw new Error(`the fake service refused ${path}: ${answer.status}`);
      return answer.json();
    },
    down: () => told('SIGUSR1', 'down'),
    up: () => told('SIGUSR2', 'up'),
  };
}

// A driver whose programs keep their secrets in a keyring session of their own (its bus address
// in `busFile`) and open links with `opener`, as a signed-in desktop does.
export async function startServiceDesktop(
  home: { home: string; options: DriverOptions },
  busFile: string,
  opener: string,
): Promise<ProgramDriver> {
  const runtime = join(home.home, 'run');
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  return ProgramDriver.start({
    env: { ...home.options.env, XDG_RUNTIME_DIR: runtime },
    programArgs: [...home.options.programArgs, '--opener', opener],
    keyring: { busFile },
  });
}

// For the calling test file: the fake service and a service desktop's driver (see
// startServiceDesktop); both stop, and the home folder goes, after the file.
export function useServiceDesktop(
  home: { home: string; options: DriverOptions; remove: () => Promise<void> },
  busFile: string,
  opener: string,
) {
  let driver: ProgramDriver | undefined;
  let service: FakeServicePeer | undefined;
  beforeAll(async () => {
    service = await startFakeService();
    driver = await startServiceDesktop(home, busFile, opener);
  });
  afterAll(async () => {
    await driver?.stop();
    service?.process.kill('SIGTERM');
    await home.remove();
  });
  const ready = <T>(value: T | undefined): T => {
    if (!value) throw new Error('the fake service and the driver have not started');
    return value;
  };
  return { driver: () => ready(driver), service: () => ready(service) };
}

// One run of the program, driven by `body` once its interface has started.
export async function inSession(
  driver: ProgramDriver,
  body: (session: WebDriver) => Promise<void>,
  extraArgs: string[] = [],
): Promise<void> {
  const session = await driver.session(extraArgs);
  try {
    await started(session);
    await body(session);
  } finally {
    await session.quit();
  }
}

export async function started(session: WebDriver): Promise<void> {
  await waitFor('the interface', () => session.executeScript<boolean>('return "__PEL_TEST__" in window'));
}

// What the test SSH peer prints once it listens.
export interface PeerReady {
  port: number;
  clientKey: string;
}

// The test SSH peer (pellmora-ssh-peer) with its arguments, once it has printed where it listens.
export function startSshPeer(args: string[]): Promise<{ process: ChildProcess; ready: PeerReady }> {
  const program = process.env.PELLMORA_SSH_PEER;
  if (!program) throw new Error('PELLMORA_SSH_PEER names no program');
  return startPeer<PeerReady>(program, args);
}

// Lets the page finish what the last change queued for its next frames (a tab's terminal takes
// the focus in one, a closed dialog gives it back in a timer), which would otherwise land in
// the middle of the next action: a menu opened just before loses the focus and closes.
async function settled(session: WebDriver): Promise<void> {
  await inPage(
    session,
    'await new Promise((done) => { const timer = setTimeout(done, 500); requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => { clearTimeout(timer); done(); }))); });',
  );
}

// Clicks `target` as a user would, and says whether the click landed in it. The driver finds the
// element's centre, then moves and presses there in separate steps; the page may lay itself out
// again in between (a list arriving above the element), and the press then lands beside it: such a
// click is reported as not landed, to be made again where the element is now. A click whose press
// the element took counts as landed, whatever the page did then (a list opened over it), and so
// does one that missed an element that stayed in place.
async function clickLanded(session: WebDriver, target: WebElement, what: string): Promise<boolean> {
  await session.executeScript('window.__PEL_PROBE__.aimClick(arguments[0]);', target);
  await target.click();
  const outcome = await session.executeScript<string>('return window.__PEL_PROBE__.clickOutcome();');
  if (outcome !== 'moved') return true;
  console.warn(`${what} moved while the driver clicked it; clicking again`);
  await settled(session);
  return false;
}

export async function click(session: WebDriver, xpath: string): Promise<void> {
  await settled(session);
  await waitFor(`${xpath} clicked`, async () => {
    const element = (await session.findElements(By.xpath(xpath)))[0];
    return element && clickLanded(session, element, xpath);
  });
}

// The open dialog with a title matching `pattern`, once it holds the focus: a dialog moves the
// focus to its first field after it shows, and keys typed before that would land elsewhere.
export async function dialogNamed(session: WebDriver, pattern: RegExp) {
  return waitFor(`a dialog ${pattern}`, async () => {
    for (const dialog of await session.findElements(By.css('[role="dialog"]'))) {
      const title = await dialog.findElement(By.css('h2')).getText();
      if (!pattern.test(title)) continue;
      return (
        (await session.executeScript<boolean>('return arguments[0].contains(document.activeElement);', dialog)) &&
        dialog
      );
    }
    return undefined;
  });
}

// One program start shared by the tests of a file: the driver and a session on the main window,
// once the interface runs. When the program does not come up, nothing is left running.
export async function startProgram(
  options: DriverOptions,
  extraArgs: string[] = [],
): Promise<{ driver: ProgramDriver; session: WebDriver }> {
  const driver = await ProgramDriver.start(options);
  let session: WebDriver | undefined;
  try {
    session = await driver.session(extraArgs);
    await started(session);
    return { driver, session };
  } catch (error) {
    await session?.quit().catch(() => undefined);
    await driver.stop();
    throw error;
  }
}

// The connections view's page on show (the others stay made but hidden).
export const SHOWN_PAGE = '//*[contains(@class,"connections-page") and not(@hidden)]';

// The first element `xpath` finds, once there is one.
export function element(session: WebDriver, xpath: string): Promise<WebElement> {
  return waitFor(xpath, async () => (await session.findElements(By.xpath(xpath)))[0]);
}

// Replaces a field's text by typing, as a user would; `after` keys follow the text. The driver's
// typing drops Shift, so `text` is lower case.
export async function retype(session: WebDriver, xpath: string, text: string, ...after: string[]): Promise<void> {
  const input = await element(session, xpath);
  const current = (await input.getAttribute('value')) ?? '';
  await input.sendKeys(Key.END, ...Array<string>(current.length).fill(Key.BACK_SPACE), text, ...after);
}

// The rows of the terminal on show, as text.
export function terminalRows(session: WebDriver): Promise<string[]> {
  return session.executeScript<string[]>(
    'return [...document.querySelectorAll(".terminal-panel:not([hidden]) .xterm-rows > div")].map((row) => row.textContent.trimEnd());',
  );
}

// Double-clicks the element `locate` finds, as the page takes it. The driver presses twice in
// separate steps, each waiting for the web process to handle its event, and the webview counts the
// second press as a double click only within the desktop's double-click time (400 ms) of the
// first: on a busy machine the steps come further apart, and the page gets two single clicks and
// no double click. The gesture is made again until a double click has landed in the element.
export async function doubleClick(session: WebDriver, locate: () => Promise<WebElement>): Promise<void> {
  await waitFor('a double click the page takes as one', async () => {
    const target = await locate();
    await session.executeScript('window.__PEL_PROBE__.aimDoubleClick(arguments[0]);', target);
    await session.actions().doubleClick(target).perform();
    if (await session.executeScript<boolean>('return window.__PEL_PROBE__.doubleClickTaken();')) return true;
    const presses = await session.executeScript<number[]>(
      "return window.__PEL_PROBE__.inputs().filter((input) => input.type === 'mousedown').slice(-2).map((input) => input.at);",
    );
    console.warn(
      `the page took a double click as two clicks ${presses[1] - presses[0]} ms apart; double-clicking again`,
    );
    return false;
  });
}

// Opens a terminal on the host card `alias` of the hosts page, trusting its key on the way.
export async function openTrustedTerminal(session: WebDriver, alias: string): Promise<void> {
  await click(session, '//button[@data-page="hosts"]');
  await doubleClick(session, () =>
    element(session, `${SHOWN_PAGE}//*[@role="group"][starts-with(@aria-label, "${alias}, ")]`),
  );
  const trust = await dialogNamed(session, /^First connection to 127\.0\.0\.1:\d+$/);
  await trust.findElement(By.xpath('.//button[.="Trust and connect"]')).click();
  await waitFor('the shell prompt', async () => (await terminalRows(session)).some((row) => /[#$] ?$/.test(row)));
}

// A text as an XPath string literal, and the button labelled with it.
export const text = (value: string) => JSON.stringify(value);
export const button = (label: string) => `//button[normalize-space(.)=${text(label)}]`;

// The first element at `xpath` once there is one and it is enabled.
export async function enabled(session: WebDriver, xpath: string): Promise<WebElement> {
  return waitFor(`${xpath} enabled`, async () => {
    const found = (await session.findElements(By.xpath(xpath)))[0];
    return found && (await found.isEnabled()) && found;
  });
}

// Clicks the element once it is enabled; a click that a passing notice takes is tried again.
export async function press(session: WebDriver, xpath: string): Promise<void> {
  await settled(session);
  await waitFor(`${xpath} pressed`, async () => {
    const target = await enabled(session, xpath);
    try {
      return await clickLanded(session, target, xpath);
    } catch (error) {
      if (error instanceof seleniumError.ElementClickInterceptedError) return false;
      throw error;
    }
  });
}

// Answers the question a dialog holding typed input asks before it closes with its "Discard"
// button, labelled `label` in the language in force.
export async function discardTyped(session: WebDriver, label = 'Discard'): Promise<void> {
  await press(session, `//*[@role="alertdialog"][@data-dialog="discard"]${button(label)}`);
}

// The text of the first element at `xpath`, hidden parts included, once there is one.
export function textAt(session: WebDriver, xpath: string): Promise<string> {
  return waitFor(xpath, () =>
    session.executeScript<string | null>(
      'return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent ?? null;',
      xpath,
    ),
  );
}

export async function shows(session: WebDriver, xpath: string, wanted: string): Promise<void> {
  await waitFor(
    `${xpath} reading ${JSON.stringify(wanted)}`,
    async () => (await textAt(session, xpath).catch(() => null)) === wanted,
  );
}

// The texts of the notices on show, oldest first.
export const notices = (session: WebDriver) =>
  session.executeScript<string[]>('return window.__PEL_TEST__.notices().map((notice) => notice.text);');

export async function noticeShown(session: WebDriver, wanted: string): Promise<void> {
  await waitFor(`the notice ${text(wanted)}`, async () => (await notices(session)).includes(wanted));
}

// Opens a section of the settings.
export const openSettings = (session: WebDriver, section: string) =>
  session.executeScript(`window.__PEL_TEST__.workspace.openSettings(${text(section)});`);
export const openSync = (session: WebDriver) => openSettings(session, 'sync');

// Puts a text in a text area as if typed: the driver's typing drops Shift, and a config has
// capitals.
export async function fill(session: WebDriver, field: WebElement, value: string): Promise<void> {
  await session.executeScript(
    `const field = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    field,
    value,
  );
}
