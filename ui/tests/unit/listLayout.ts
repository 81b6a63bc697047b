// jsdom lays nothing out: views that draw only the rows on screen are given a window of room, so
// that a few rows are drawn.
import { vi } from 'vitest';

export function giveListsRoom(height = 800, width = 1000): void {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(height);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(width);
}
