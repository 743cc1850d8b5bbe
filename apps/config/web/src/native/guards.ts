// Browser behaviour the settings window must not show: files dropped onto
// the page (the browser would open them), zooming with Ctrl+wheel or
// Ctrl +/-/0, and following links away from the program's own origin.

const ZOOM_KEYS = new Set(['+', '=', '-', '_', '0']);

export function installGuards(win: Window = window): void {
  const cancel = (event: Event) => event.preventDefault();
  win.addEventListener('dragover', cancel);
  win.addEventListener('drop', cancel);
  win.addEventListener(
    'wheel',
    (event) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  win.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && ZOOM_KEYS.has(event.key)) event.preventDefault();
  });
  win.document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!target) return;
    const href = (target as HTMLAnchorElement).href;
    if (new URL(href, win.location.href).origin !== win.location.origin) event.preventDefault();
  });
}
