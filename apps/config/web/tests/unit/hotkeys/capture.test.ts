// The recorders' key capture against a scripted program: native events, the
// page's own listener as fallback, the degraded mark, the modifier recorder.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { use_backend } from '../../../src/backend';
import { begin_key_capture } from '../../../src/hotkeys/capture';
import type { KeyCapturePayload } from '../../../src/hotkeys/chord';
import { ModifierSession, type ModifierView } from '../../../src/hotkeys/modifier_session';
import { reset_page, settle } from '../store/stub_backend';
import { dom_key } from './keys';

class FakeProgram {
  calls: string[] = [];
  pauses: boolean[] = [];
  handlers = new Map<string, Set<(payload: unknown) => void>>();
  startFails: string | null = null;
  private releaseStart: (() => void) | null = null;
  holdStart = false;

  constructor(live = true) {
    use_backend({
      live,
      invoke: async (cmd, args) => {
        this.calls.push(cmd);
        if (cmd === 'set_hotkeys_enabled') this.pauses.push(args.enabled === true);
        if (cmd === 'start_key_capture') {
          if (this.holdStart) await new Promise<void>((resolve) => (this.releaseStart = resolve));
          if (this.startFails !== null) throw new Error(this.startFails);
        }
        if (cmd === 'core_status') {
          const monitoring = this.pauses.at(-1) ?? true;
          return { running: true, hidden: false, elevated: false, monitoring, auto_hide_enabled: false };
        }
        return null;
      },
      on: (event, handler) => {
        if (!this.handlers.has(event)) this.handlers.set(event, new Set());
        this.handlers.get(event)!.add(handler);
        return () => this.handlers.get(event)!.delete(handler);
      },
      window: async () => undefined,
    });
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }

  letStart(): void {
    this.releaseStart?.();
  }

  subscribers(): number {
    return [...this.handlers.values()].reduce((n, set) => n + set.size, 0);
  }
}

const payload = (modifiers: string, keys: string[], down: boolean): KeyCapturePayload => ({ modifiers, keys, down, unsupported: false });

function recorder(target: EventTarget) {
  const events: KeyCapturePayload[] = [];
  const degraded: Array<string | undefined> = [];
  let lost = 0;
  const stop = begin_key_capture(
    (e) => events.push(e),
    () => lost++,
    (reason) => degraded.push(reason),
    target,
  );
  return { events, degraded, stop, lost: () => lost };
}

beforeEach(() => {
  vi.useFakeTimers();
  reset_page();
});

afterEach(() => {
  reset_page();
  vi.useRealTimers();
});

describe('begin_key_capture', () => {
  it('inside the program: native events feed the recorder; stop unsubscribes and stops the capture once', async () => {
    const program = new FakeProgram();
    const target = new EventTarget();
    const r = recorder(target);
    await settle();
    expect(program.calls).toEqual(['start_key_capture']);
    program.emit('key-capture', payload('Ctrl', [], true));
    program.emit('key-capture', { bad: true });
    program.emit('key-capture', payload('Ctrl', ['A'], true));
    expect(r.events.map((e) => `${e.modifiers}|${e.keys.join(',')}`)).toEqual(['Ctrl|', 'Ctrl|A']);
    expect(r.degraded).toEqual([]);
    program.emit('key-capture-stopped');
    expect(r.lost()).toBe(1);

    r.stop();
    r.stop();
    await settle();
    expect(program.calls).toEqual(['start_key_capture', 'stop_key_capture']);
    expect(program.subscribers()).toBe(0);
    program.emit('key-capture', payload('Alt', [], true));
    target.dispatchEvent(dom_key('keydown', 'a', 'KeyA'));
    expect(r.events).toHaveLength(2);
  });

  it('a key reaching the page after the hook started marks it degraded once, and still records', async () => {
    const program = new FakeProgram();
    program.holdStart = true;
    const target = new EventTarget();
    const r = recorder(target);
    // Before the hook has answered, the page's keys are not a sign of anything.
    target.dispatchEvent(dom_key('keydown', 'Control', 'ControlLeft', { ctrlKey: true }));
    expect(r.degraded).toEqual([]);
    program.letStart();
    await settle();
    target.dispatchEvent(dom_key('keydown', 'q', 'KeyQ', { ctrlKey: true }));
    target.dispatchEvent(dom_key('keyup', 'q', 'KeyQ', { ctrlKey: true }));
    expect(r.degraded).toHaveLength(1);
    expect(r.events.map((e) => `${e.modifiers}|${e.keys.join(',')}|${e.down}`)).toEqual(['Ctrl||true', 'Ctrl|Q|true', 'Ctrl||false']);
    r.stop();
  });

  it('a failed start marks it degraded with the program\'s text; keys then do not mark it again', async () => {
    const program = new FakeProgram();
    program.startFails = '无法独占键盘';
    const target = new EventTarget();
    const r = recorder(target);
    await settle();
    expect(r.degraded).toEqual(['无法独占键盘']);
    target.dispatchEvent(dom_key('keydown', 'x', 'KeyX'));
    expect(r.degraded).toHaveLength(1);
    expect(r.events).toHaveLength(1);
    r.stop();
  });

  it('the window\'s blur ends it even when the program\'s capture never started', async () => {
    const program = new FakeProgram();
    program.startFails = '无法独占键盘';
    const target = new EventTarget();
    const r = recorder(target);
    await settle();
    target.dispatchEvent(new Event('blur'));
    expect(r.lost()).toBe(1);
    r.stop();
    target.dispatchEvent(new Event('blur'));
    expect(r.lost()).toBe(1);
  });

  it('a start that fails after the stop marks nothing', async () => {
    const program = new FakeProgram();
    program.holdStart = true;
    program.startFails = 'late';
    const r = recorder(new EventTarget());
    r.stop();
    program.letStart();
    await settle();
    expect(r.degraded).toEqual([]);
  });

  it('outside the program: only the page\'s listener, no commands, never degraded', async () => {
    const program = new FakeProgram(false);
    const target = new EventTarget();
    const r = recorder(target);
    target.dispatchEvent(dom_key('keydown', 'F5', 'F5'));
    r.stop();
    await settle();
    expect(program.calls).toEqual([]);
    expect(program.subscribers()).toBe(0);
    expect(r.events).toEqual([payload('', ['F5'], true)]);
    expect(r.degraded).toEqual([]);
  });
});

describe('modifier recorder', () => {
  function session() {
    const program = new FakeProgram();
    const view: ModifierView = { recording: false, live: '' };
    const values: string[] = [];
    const s = new ModifierSession(view, (v) => values.push(v), new EventTarget());
    return { program, view, values, s };
  }

  it('takes the largest set held before everything was released', async () => {
    const { program, view, values, s } = session();
    s.start();
    await settle();
    expect(program.pauses).toEqual([false]);
    for (const mods of ['Ctrl', 'Ctrl+Shift', 'Ctrl']) program.emit('key-capture', payload(mods, [], true));
    expect(view.live).toBe('Ctrl');
    program.emit('key-capture', payload('', [], false));
    await settle();
    expect(values).toEqual(['Ctrl+Shift']);
    expect(view.recording).toBe(false);
    expect(program.calls).toContain('stop_key_capture');
    expect(program.pauses).toEqual([false, true]);
  });

  it('ignores main keys and degradation; a lone Escape ends it without a value', async () => {
    const { program, view, values, s } = session();
    s.start();
    program.emit('key-capture', payload('Alt', ['A'], true));
    program.emit('key-capture', payload('', ['Esc'], true));
    await settle();
    expect(values).toEqual([]);
    expect(view.recording).toBe(false);
  });

  it('the window\'s blur stops it and lets go of the pause', async () => {
    const program = new FakeProgram();
    const view: ModifierView = { recording: false, live: '' };
    const target = new EventTarget();
    const s = new ModifierSession(view, () => undefined, target);
    s.start();
    await settle();
    target.dispatchEvent(new Event('blur'));
    await settle();
    expect(view.recording).toBe(false);
    expect(program.pauses).toEqual([false, true]);
  });

  it('starting one recorder stops the one recording, which would otherwise stay deaf', async () => {
    const program = new FakeProgram();
    const left: ModifierView = { recording: false, live: '' };
    const middle: ModifierView = { recording: false, live: '' };
    const leftValues: string[] = [];
    const middleValues: string[] = [];
    const a = new ModifierSession(left, (v) => leftValues.push(v), new EventTarget());
    const b = new ModifierSession(middle, (v) => middleValues.push(v), new EventTarget());
    a.start();
    await settle();
    b.start();
    await settle();
    expect(left.recording).toBe(false);
    expect(middle.recording).toBe(true);
    expect(program.calls.filter((c) => c === 'start_key_capture')).toHaveLength(2);
    expect(program.calls.indexOf('stop_key_capture')).toBeLessThan(program.calls.lastIndexOf('start_key_capture'));
    program.emit('key-capture', payload('Alt', [], true));
    program.emit('key-capture', payload('', [], false));
    expect(middleValues).toEqual(['Alt']);
    expect(leftValues).toEqual([]);
    await settle();
    expect(program.pauses.at(-1)).toBe(true);
  });

  it('stops by itself after 10 s, keeping the value', async () => {
    const { program, view, values, s } = session();
    s.start();
    program.emit('key-capture', payload('Win', [], true));
    // The limit itself, not the constant that sets it.
    await vi.advanceTimersByTimeAsync(9_999);
    expect(view.recording).toBe(true);
    expect(program.calls).not.toContain('stop_key_capture');
    await vi.advanceTimersByTimeAsync(1);
    expect(view.recording).toBe(false);
    expect(view.live).toBe('');
    expect(values).toEqual([]);
    expect(program.calls.filter((c) => c === 'stop_key_capture')).toHaveLength(1);
    expect(program.pauses.at(-1)).toBe(true);
    // A late event changes nothing.
    program.emit('key-capture', payload('', [], false));
    expect(values).toEqual([]);
  });

  it('the capture\'s loss stops it', async () => {
    const { program, view, s } = session();
    s.start();
    program.emit('key-capture-stopped');
    await settle();
    expect(view.recording).toBe(false);
    expect(program.pauses).toEqual([false, true]);
  });
});
