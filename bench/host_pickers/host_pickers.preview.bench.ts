// The lists of hosts outside the hosts page, on the demo preview in Chromium, with a host list of
// a few hosts (the peer) and of thousands, in one run and one browser: the time from the action
// that opens each picker to the frame after its first host is drawn, and the time of one arrow
// key in it (for the New snippet dialog: one letter typed in its Name field; for the Windows
// Terminal profile editor's host choice, its list opened by a key), each the median of a few
// rounds. Timed in the page, from the event to the frame after the list holds what it should.
// Run by ./run.sh.
//
// Before the pickers drew only the hosts in sight (issue figures, real program, 8,000 hosts): the
// terminal picker froze the window 12.7–28.7 s, the source picker 25.5 s (2.6 s per arrow key),
// the Run menu 21.3 s, the New snippet dialog opened in about 4 s and took up to 1.6 s per key.
// After (this benchmark, one run, 100 → 8,000 hosts): opened in 104 → 148 ms, 309 → 201 ms,
// 278 → 121 ms and 111 → 67 ms; one key 37 → 33 ms, 55 → 82 ms, 41 → 31 ms and 23 → 25 ms.
// The Windows Terminal profile editor's host choice listed every host: its list opened in 15.5 s
// with 8,000 hosts (411 ms with 100) and took 2.0 s per key; listing a search's first hundred
// matches, 451 → 323 ms and 53 → 46 ms.
import { inject } from "vitest";
import type { Page } from "playwright-core";

import type { DemoBackend } from "../../ui/dev/preview/backend";
import { hostRecord, launchChromium } from "../../ui/tests/support/chromium";

const SMALL = Number(process.env.BENCH_SMALL ?? 100);
const LARGE = Number(process.env.BENCH_LARGE ?? 8000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: runs `act`, then waits frame by frame until `done` holds; answers the milliseconds
// from the act to the frame after that.
const HELPERS = `
window.__benchTimed = async (act, done) => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  await frame();
  const start = performance.now();
  act();
  while (!done()) {
    if (performance.now() - start > 120000) throw new Error('the page did not follow');
    await frame();
  }
  await frame();
  return performance.now() - start;
};
window.__benchKey = (target, key) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
`;

declare global {
  interface Window {
    __benchTimed: (act: () => void, done: () => boolean) => Promise<number>;
    __benchKey: (target: EventTarget, key: string) => void;
  }
}

interface Figures {
  open: number;
  key: number;
}

type Picker = "terminal" | "source" | "run" | "chips" | "wt";
const PICKERS: readonly Picker[] = ["terminal", "source", "run", "chips", "wt"];

async function withHosts(page: Page, count: number): Promise<void> {
  await page.evaluate(
    ({ count, base }) => {
      const hosts = Array.from({ length: count }, (_, index) => ({
        ...base,
        alias: `node-${index}`,
        hostname: `10.0.${index >> 8}.${index & 255}`,
      }));
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      mock.handle("ssh_hosts", () => ({
        configPath: "/home/demo/.ssh/config",
        hosts,
        warnings: [],
      }));
    },
    { count, base: hostRecord("", "", "ops") },
  );
  const shown = page.locator(".connections-page:not([hidden])");
  await shown.getByRole("button", { name: "Reload config" }).click();
  await shown
    .locator(".section-count", { hasText: new RegExp(`^${count}$`) })
    .waitFor();
}

// One arrow key in an open menu: the time until the focus is on the next item of `role`. The
// menu is closed again after.
async function menuKey(page: Page, role: string): Promise<number> {
  const key = await page.evaluate((role) => {
    const before = document.activeElement;
    return window.__benchTimed(
      () => window.__benchKey(document.activeElement!, "ArrowDown"),
      () =>
        document.activeElement !== before &&
        document.activeElement?.getAttribute("role") === role,
    );
  }, role);
  await page.keyboard.press("Escape");
  await page.locator("[role=menu]").waitFor({ state: "detached" });
  return key;
}

// One round of opening the picker and one key in it; the picker is closed again after.
async function round(page: Page, picker: Picker): Promise<Figures> {
  const shown = page.locator(".connections-page:not([hidden])");
  if (picker === "terminal") {
    await page.getByRole("tab", { name: "Connections" }).click();
    await page.getByRole("button", { name: "Hosts", exact: true }).click();
    const open = await page.evaluate(() => {
      const button = [
        ...document.querySelectorAll<HTMLButtonElement>(
          ".connections-page:not([hidden]) button",
        ),
      ].find((item) => item.textContent?.trim() === "Terminal")!;
      return window.__benchTimed(
        () => button.click(),
        () => document.querySelector(".host-picker [role=option]") !== null,
      );
    });
    const key = await page.evaluate(() => {
      const input =
        document.querySelector<HTMLInputElement>(".host-picker input")!;
      const before = input.getAttribute("aria-activedescendant");
      return window.__benchTimed(
        () => window.__benchKey(input, "ArrowDown"),
        () => input.getAttribute("aria-activedescendant") !== before,
      );
    });
    await page.keyboard.press("Escape");
    await page.locator(".host-picker").waitFor({ state: "detached" });
    return { open, key };
  }
  if (picker === "chips") {
    await page.getByRole("tab", { name: "Connections" }).click();
    await page.getByRole("button", { name: "Snippets", exact: true }).click();
    await shown.locator("[data-snippet]").first().waitFor();
    const open = await page.evaluate(() => {
      const button = [
        ...document.querySelectorAll<HTMLButtonElement>(
          ".connections-page:not([hidden]) button",
        ),
      ].find((item) => item.textContent?.trim() === "New snippet")!;
      return window.__benchTimed(
        () => button.click(),
        () => document.querySelector(".dialog .chip") !== null,
      );
    });
    const key = await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>(".dialog input")!;
      const setValue = Object.getOwnPropertyDescriptor(
        HTMLInputElement.prototype,
        "value",
      )!.set!;
      let seen = false;
      return window.__benchTimed(
        () => {
          setValue.call(input, "a");
          input.dispatchEvent(new Event("input", { bubbles: true }));
        },
        // The field shows the letter once the dialog has drawn again.
        () => (seen = seen || input.value === "a"),
      );
    });
    await page.keyboard.press("Escape");
    const discard = page.getByRole("button", { name: "Discard" });
    if (await discard.isVisible().catch(() => false)) await discard.click();
    await page.locator(".dialog").waitFor({ state: "detached" });
    return { open, key };
  }
  if (picker === "wt") {
    // The host choice of the Windows Terminal profile editor: its list opened by a key.
    await page.getByRole("tab", { name: "Connections" }).click();
    await page
      .getByRole("navigation")
      .getByRole("button", { name: "Windows Terminal" })
      .click();
    await shown.getByRole("button", { name: "New profile" }).first().click();
    await page.locator("#wt-host").waitFor();
    const open = await page.evaluate(() => {
      const select = document.querySelector<HTMLSelectElement>("#wt-host")!;
      select.focus();
      return window.__benchTimed(
        () => window.__benchKey(select, "ArrowDown"),
        () =>
          document.querySelector("[role=menu] [role=menuitemradio]") !== null,
      );
    });
    const key = await menuKey(page, "menuitemradio");
    await page.keyboard.press("Escape");
    const discard = page.getByRole("button", { name: "Discard" });
    if (await discard.isVisible().catch(() => false)) await discard.click();
    await page.locator("#wt-host").waitFor({ state: "detached" });
    return { open, key };
  }
  if (picker === "source")
    await page.getByRole("tab", { name: "SFTP" }).click();
  else {
    await page.getByRole("tab", { name: "Connections" }).click();
    await page.getByRole("button", { name: "Snippets", exact: true }).click();
    await shown.locator("[data-snippet]").first().waitFor();
  }
  const open = await page.evaluate((which) => {
    const trigger =
      which === "source"
        ? document.querySelector<HTMLElement>('[data-pane="0"] .files-source')!
        : [
            ...document.querySelectorAll<HTMLElement>(
              ".connections-page:not([hidden]) [data-snippet] button",
            ),
          ].find((item) => item.textContent?.trim() === "Run")!;
    trigger.focus();
    return window.__benchTimed(
      () => window.__benchKey(trigger, "Enter"),
      () =>
        document.querySelector("[role=menu] .virtual-rows [role=menuitem]") !==
        null,
    );
  }, picker);
  const key = await menuKey(page, "menuitem");
  return { open, key };
}

async function measure(
  page: Page,
  count: number,
): Promise<Record<Picker, Figures>> {
  await page.getByRole("tab", { name: "Connections" }).click();
  await page.getByRole("button", { name: "Hosts", exact: true }).click();
  await withHosts(page, count);
  const figures = {} as Record<Picker, Figures>;
  for (const picker of PICKERS) {
    const rounds: Figures[] = [];
    for (let index = 0; index < ROUNDS; index++)
      rounds.push(await round(page, picker));
    figures[picker] = {
      open: median(rounds.map((item) => item.open)),
      key: median(rounds.map((item) => item.key)),
    };
  }
  return figures;
}

it(`the host pickers with ${SMALL} and ${LARGE} hosts`, async () => {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
      locale: "en-US",
      // The Windows Terminal page shows only on Windows.
      userAgent:
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
    });
    const page = await context.newPage();
    await page.addInitScript(HELPERS);
    await page.goto(inject("previewUrl"));
    await page.waitForFunction(() => "__PEL_TEST__" in window);
    await page
      .locator(".connections-page:not([hidden])")
      .getByRole("group", { name: /^backup, / })
      .waitFor();
    const small = await measure(page, SMALL);
    const large = await measure(page, LARGE);
    const names: Record<Picker, string> = {
      terminal: "terminal picker",
      source: "source picker",
      run: "Run menu",
      chips: "New snippet",
      wt: "WT host choice",
    };
    const ms = (value: number) => `${value.toFixed(1).padStart(8)} ms`;
    const ratio = (a: number, b: number) => {
      const value = b / a;
      return `${value.toFixed(2)}×${value <= 3 ? "" : " (over 3×)"}`;
    };
    const lines = [
      `median of ${ROUNDS}; open: action to the frame after the first host; key: one arrow key (New snippet: one letter)`,
      `${"picker".padEnd(16)} ${`open ${SMALL}`.padStart(11)} ${`open ${LARGE}`.padStart(11)} ${"ratio".padStart(8)}` +
        ` ${`key ${SMALL}`.padStart(11)} ${`key ${LARGE}`.padStart(11)} ${"ratio".padStart(8)}`,
    ];
    for (const picker of PICKERS)
      lines.push(
        `${names[picker].padEnd(16)} ${ms(small[picker].open)} ${ms(large[picker].open)} ${ratio(small[picker].open, large[picker].open).padStart(8)}` +
          ` ${ms(small[picker].key)} ${ms(large[picker].key)} ${ratio(small[picker].key, large[picker].key).padStart(8)}`,
      );
    console.log(lines.join("\n"));
  } finally {
    await browser.close();
  }
}, 3_600_000);
