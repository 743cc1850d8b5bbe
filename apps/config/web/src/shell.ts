// What the serving program wrote into the page: "1" inside the settings
// program's window; the untouched placeholder means a preview (Vite dev).

export function insideApp(doc: Document = document): boolean {
  const meta = doc.querySelector('meta[name="veilmark-shell"]');
  return meta?.getAttribute('content') === '1';
}
