// The size of the visible terminal emulator as it draws it: the DOM renderer makes one element
// per row, and the columns follow from the screen's width and the width of one cell. Runs in the
// page (Chromium's evaluate, or WebKit's executeScript through its source text).
export function visibleEmulatorSize(): [number, number] {
  const panel = document.querySelector('.terminal-panel:not([hidden])')!;
  const rows = panel.querySelector('.xterm-rows')!;
  const screen = panel.querySelector('.xterm-screen') as HTMLElement;
  const probe = document.createElement('span');
  probe.textContent = 'W'.repeat(100);
  rows.children[0].appendChild(probe);
  const cell = probe.getBoundingClientRect().width / 100;
  probe.remove();
  return [Math.round(screen.getBoundingClientRect().width / cell), rows.children.length];
}
