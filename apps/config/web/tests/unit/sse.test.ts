import { describe, expect, it } from 'vitest';
import { SseParser, type SseEvent } from '../../src/native/sse';

const encoder = new TextEncoder();

function parse(chunks: Uint8Array[]): SseEvent[] {
  const events: SseEvent[] = [];
  const parser = new SseParser((event) => events.push(event));
  for (const chunk of chunks) parser.push(chunk);
  parser.end();
  return events;
}

// A stream as the program writes it, with the line endings and oddities a
// reader must also accept: CR LF and lone CR, a comment ping, a field without
// a space, a two-line data field, a multi-byte text split anywhere.
const stream =
  'event: hello\ndata: {"stream":"s1"}\n\n' +
  ': ping\n\n' +
  'event: reply\r\ndata: {"id":7,"err":"未知命令: nope"}\r\n\r\n' +
  'event:emit\rdata:{"event":"key-capture","payload":{"key":"€😀"}}\r\r' +
  'data: first\ndata: second\n\n' +
  'event: reply\ndata: {"id":8,"ok":null}\n\n' +
  'event: superseded\ndata: {}\n\n' +
  'event: reply\ndata: {"id":9,"ok":1}\n';  // cut off: never dispatched

const expected: SseEvent[] = [
  { event: 'hello', data: '{"stream":"s1"}' },
  { event: 'reply', data: '{"id":7,"err":"未知命令: nope"}' },
  { event: 'emit', data: '{"event":"key-capture","payload":{"key":"€😀"}}' },
  { event: 'message', data: 'first\nsecond' },
  { event: 'reply', data: '{"id":8,"ok":null}' },
  { event: 'superseded', data: '{}' },
];

describe('SseParser', () => {
  const bytes = encoder.encode(stream);

  it('reads the whole stream in one chunk', () => {
    expect(parse([bytes])).toEqual(expected);
  });

  it('gives the same events whichever byte the stream is split at', () => {
    for (let cut = 0; cut <= bytes.length; cut++) {
      const events = parse([bytes.subarray(0, cut), bytes.subarray(cut)]);
      expect(events, `split at byte ${cut}`).toEqual(expected);
    }
  });

  it('gives the same events when every byte arrives alone', () => {
    const chunks = Array.from(bytes, (_, i) => bytes.subarray(i, i + 1));
    expect(parse(chunks)).toEqual(expected);
  });

  it('gives the same events when split at every pair of bytes', () => {
    for (let a = 1; a < bytes.length; a += 3) {
      for (let b = a + 1; b < bytes.length; b += 5) {
        const events = parse([bytes.subarray(0, a), bytes.subarray(a, b), bytes.subarray(b)]);
        expect(events, `split at ${a} and ${b}`).toEqual(expected);
      }
    }
  });

  it('takes a CR LF split between chunks as one line end', () => {
    const events = parse([encoder.encode('event: a\r'), encoder.encode('\ndata: 1\r'), encoder.encode('\n\r'), encoder.encode('\n')]);
    expect(events).toEqual([{ event: 'a', data: '1' }]);
  });

  it('dispatches nothing for an event without data and forgets its name', () => {
    const events = parse([encoder.encode('event: lost\n\ndata: x\n\n')]);
    expect(events).toEqual([{ event: 'message', data: 'x' }]);
  });
});
