// Keeps the native service panel at the rectangle the page wants it: shown, moved or hidden, one
// panel command at a time, only the newest wish applied when a command ends.
import type { Bounds } from '../lib/types';

export const MAX_PANEL_SIDE = 32768;

export interface Area {
  left: number;
  top: number;
  width: number;
  height: number;
}

function clamp(value: number, limit: number): number {
  return Math.min(Math.max(value, 0), limit);
}

// The panel's rectangle in whole logical pixels of the window's client area, from the content
// area measured in page coordinates and the window's inner size.
export function panelRect(area: Area, innerWidth: number, innerHeight: number): Bounds {
  const values = [area.left, area.top, area.width, area.height, innerWidth, innerHeight];
  if (!values.every(Number.isFinite)) return { x: 0, y: 0, width: 0, height: 0 };
  const widthLimit = clamp(Math.floor(innerWidth), MAX_PANEL_SIDE);
  const heightLimit = clamp(Math.floor(innerHeight), MAX_PANEL_SIDE);
  const x = clamp(Math.round(area.left), widthLimit);
  const y = clamp(Math.round(area.top), heightLimit);
  const right = clamp(Math.round(area.left + Math.max(0, area.width)), widthLimit);
  const bottom = clamp(Math.round(area.top + Math.max(0, area.height)), heightLimit);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

export function isUsable(rect: Bounds | null): rect is Bounds {
  return rect !== null && rect.width >= 1 && rect.height >= 1;
}

function sameRect(a: Bounds | null, b: Bounds | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export interface PanelCommands {
  show(bounds: Bounds): Promise<{ mode: 'embedded' | 'window' }>;
  setBounds(bounds: Bounds): Promise<unknown>;
  hide(): Promise<unknown>;
}

export type PlacerStep = 'show' | 'setBounds' | 'hide';

export class PanelPlacer {
  shown = false;
  // The rectangle last applied; kept while hidden.
  bounds: Bounds | null = null;
  private wanted: Bounds | null = null;
  // A failed show is not tried again until `reopen`.
  private showFailed = false;
  // Raised by `reopen`, so that the answer of a show sent before it does not count.
  private generation = 0;
  private running = false;

  constructor(
    private readonly commands: PanelCommands,
    private readonly onShown: (answer: { mode: 'embedded' | 'window' }) => void,
    private readonly onShowFailed: (rejection: unknown) => void,
  ) {}

  nextStep(): PlacerStep | null {
    if (isUsable(this.wanted)) {
      if (!this.shown) return this.showFailed ? null : 'show';
      return sameRect(this.bounds, this.wanted) ? null : 'setBounds';
    }
    return this.shown ? 'hide' : null;
  }

  update(rect: Bounds | null): void {
    this.wanted = rect;
    void this.run();
  }

  reopen(): void {
    this.generation += 1;
    this.showFailed = false;
    this.shown = false;
    this.bounds = null;
    void this.run();
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let step = this.nextStep(); step !== null; step = this.nextStep()) await this.take(step);
    } finally {
      this.running = false;
    }
  }

  private async take(step: PlacerStep): Promise<void> {
    const rect = this.wanted;
    if (step === 'show' && rect) {
      const generation = this.generation;
      let answer: { mode: 'embedded' | 'window' };
      try {
        answer = await this.commands.show(rect);
      } catch (rejection) {
        if (generation === this.generation) this.showFailed = true;
        this.onShowFailed(rejection);
        return;
      }
      if (generation === this.generation) {
        this.shown = true;
        this.bounds = rect;
      }
      this.onShown(answer);
    } else if (step === 'setBounds' && rect) {
      this.shown = true;
      this.bounds = rect;
      await this.commands.setBounds(rect).catch(() => {});
    } else if (step === 'hide') {
      this.shown = false;
      await this.commands.hide().catch(() => {});
    }
  }
}
