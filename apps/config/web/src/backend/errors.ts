// A rejected command carries the native side's text. The bridge rejects with
// Error objects; the text shown to the user is their message, never
// "Error: …".

export function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error === undefined || error === null) return '';
  if (typeof error === 'object') {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
