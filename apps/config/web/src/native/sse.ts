// Incremental reader of a text/event-stream body. Bytes arrive in arbitrary
// chunks (a multi-byte character or a CR LF pair may be split between two
// chunks); each complete event is handed to the callback in stream order.

export interface SseEvent {
  event: string;
  data: string;
}

export class SseParser {
  private readonly decoder = new TextDecoder('utf-8');
  private text = '';
  private skipLeadingLf = false;
  private eventName = '';
  private dataLines: string[] = [];

  constructor(private readonly onEvent: (event: SseEvent) => void) {}

  /** Feeds the next chunk of the body. */
  push(chunk: Uint8Array): void {
    this.consume(this.decoder.decode(chunk, { stream: true }));
  }

  /** The body ended: an event without its closing blank line is dropped. */
  end(): void {
    this.consume(this.decoder.decode());
    this.text = '';
    this.eventName = '';
    this.dataLines = [];
  }

  private consume(text: string): void {
    if (text.length === 0) return;
    if (this.skipLeadingLf) {
      this.skipLeadingLf = false;
      if (text.startsWith('\n')) text = text.slice(1);
    }
    this.text += text;
    let start = 0;
    for (;;) {
      const cr = this.text.indexOf('\r', start);
      const lf = this.text.indexOf('\n', start);
      let end: number;
      if (cr < 0 && lf < 0) break;
      if (cr < 0 || (lf >= 0 && lf < cr)) end = lf;
      else end = cr;
      const line = this.text.slice(start, end);
      if (this.text[end] === '\r') {
        if (end + 1 < this.text.length) {
          start = this.text[end + 1] === '\n' ? end + 2 : end + 1;
        } else {
          // The LF of a CR LF pair may come with the next chunk.
          this.skipLeadingLf = true;
          start = end + 1;
        }
      } else {
        start = end + 1;
      }
      this.line(line);
    }
    this.text = this.text.slice(start);
  }

  private line(line: string): void {
    if (line === '') {
      if (this.dataLines.length > 0) {
        this.onEvent({ event: this.eventName || 'message', data: this.dataLines.join('\n') });
      }
      this.eventName = '';
      this.dataLines = [];
      return;
    }
    if (line.startsWith(':')) return; // comment (keepalive ping)
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.eventName = value;
    else if (field === 'data') this.dataLines.push(value);
    // id and retry are not used by this program's stream.
  }
}
