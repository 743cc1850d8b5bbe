// Modal dialogs: while one is open, everything of the page but the topmost
// dialog is inert (no pointer, no focus, no Tab or Enter into it), so that no
// key reaches a setting behind a question. The topmost is the last open
// dialog in document order (dialogs share one layer; a later one lies on
// top). The window's resize strips stay usable.

const open_layers = new Set<HTMLElement>();
const made_inert = new Set<Element>();

function keeps_working(element: Element): boolean {
  return element.classList.contains('resize-handles');
}

function topmost(): HTMLElement | null {
  let top: HTMLElement | null = null;
  for (const layer of open_layers) {
    if (!layer.isConnected) continue;
    if (top === null || top.compareDocumentPosition(layer) & Node.DOCUMENT_POSITION_FOLLOWING) top = layer;
  }
  return top;
}

function update(): void {
  for (const element of made_inert) element.removeAttribute('inert');
  made_inert.clear();
  const top = topmost();
  if (top === null) return;
  // The siblings of the dialog and of each of its ancestors: the rest of the page.
  let node: Element = top;
  while (node.parentElement !== null && node !== document.body) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert') || keeps_working(sibling)) continue;
      sibling.setAttribute('inert', '');
      made_inert.add(sibling);
    }
    node = node.parentElement;
  }
}

/** A dialog's layer opened: the rest of the page turns inert while it is on top. */
export function modal_opened(layer: HTMLElement): void {
  open_layers.add(layer);
  update();
}

export function modal_closed(layer: HTMLElement): void {
  if (!open_layers.delete(layer)) return;
  update();
}
