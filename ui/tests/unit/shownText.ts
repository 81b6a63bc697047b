// The text a person sees in an element: a closed <details> shows its summary alone (jsdom has no
// layout, so textContent would read what is folded away too).
export function shownText(element: Element): string {
  let text = '';
  for (const node of element.childNodes) {
    if (node.nodeType === node.TEXT_NODE) text += node.textContent ?? '';
    else if (node instanceof HTMLDetailsElement && !node.open) text += node.querySelector('summary')?.textContent ?? '';
    else if (node instanceof Element) text += shownText(node);
  }
  return text;
}

// What a closed <details> in `element` folds away: the text under each summary.
export function foldedTexts(element: Element): string[] {
  return [...element.querySelectorAll('details:not([open])')].map((details) =>
    [...details.childNodes]
      .filter((node) => !(node instanceof HTMLElement && node.tagName === 'SUMMARY'))
      .map((node) => node.textContent ?? '')
      .join(''),
  );
}
