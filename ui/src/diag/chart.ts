// The geometry of the latency chart: 120 px high, values drawn in the lower 110 px with 10 px
// free at the top, the newest point at the right edge.
export const CHART_HEIGHT = 120;
export const CHART_BASE = 110;
const MIN_SLOTS = 40;
const MAX_SLOTS = 300;
const STEPS = [1, 1.5, 2, 3, 4, 5, 6, 8, 10];

// The smallest "nice" number (1, 1.5, 2, 3, 4, 5, 6, 8 or 10 times a power of ten) not below the value.
export function niceCeiling(value: number): number {
  if (!(value > 1)) return 1;
  const power = 10 ** Math.floor(Math.log10(value));
  for (const step of STEPS) if (step * power >= value) return step * power;
  return 10 * power;
}

export function chartScale(points: readonly (number | null)[]): number {
  const answered = points.filter((point): point is number => point !== null);
  return answered.length === 0 ? 1 : niceCeiling(1.15 * Math.max(...answered));
}

export function yOf(value: number, scale: number): number {
  return CHART_BASE - (Math.min(value, scale) / scale) * 100;
}

export function slotCount(points: number): number {
  return Math.min(MAX_SLOTS, Math.max(MIN_SLOTS, points));
}

// The x of each point, right-aligned in the slots.
export function xPositions(points: number, width: number): number[] {
  const slots = slotCount(points);
  const step = width / (slots - 1);
  return Array.from({ length: points }, (_, index) => (slots - points + index) * step);
}

// Consecutive answered points as runs of indexes; a run of one is drawn as a dot.
export function answeredRuns(points: readonly (number | null)[]): number[][] {
  const runs: number[][] = [];
  let current: number[] = [];
  points.forEach((point, index) => {
    if (point === null) {
      if (current.length > 0) runs.push(current);
      current = [];
    } else {
      current.push(index);
    }
  });
  if (current.length > 0) runs.push(current);
  return runs;
}
