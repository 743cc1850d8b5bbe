// The modifier-only recorder (mouse buttons): while recording it follows the
// held modifiers, keeps the largest set seen and takes it once every modifier
// is released. A lone Escape, the capture's loss (the window's blur too) and
// 10 s without a result end it without change.

import { acquire_monitor_pause, release_monitor_pause } from '../store/monitor';
import { is_lone_escape, type KeyCapturePayload } from './chord';
import { begin_key_capture, type StopCapture } from './capture';
import { modifier_count } from './combo';

export const MODIFIER_RECORD_MS = 10_000;

export interface ModifierView {
  recording: boolean;
  /** The modifiers held now. */
  live: string;
}

// One modifier recorder records at a time: starting one stops the other,
// which would otherwise hold a capture that the new one's start ends.
let recording_now: ModifierSession | null = null;

export class ModifierSession {
  private best = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stop_capture: StopCapture | null = null;
  private holder: { recorder: 'modifier' } | null = null;

  /** view is what the component renders (a reactive record). */
  constructor(
    private readonly view: ModifierView,
    private readonly commit: (value: string) => void,
    private readonly target?: EventTarget,
  ) {}

  start(): void {
    if (this.view.recording) return;
    recording_now?.stop();
    recording_now = this;
    this.view.recording = true;
    this.view.live = '';
    this.best = '';
    this.holder = { recorder: 'modifier' };
    void acquire_monitor_pause(this.holder);
    this.stop_capture = begin_key_capture(
      (event) => this.step(event),
      () => this.stop(),
      () => undefined,
      this.target,
    );
    this.timer = setTimeout(() => this.stop(), MODIFIER_RECORD_MS);
  }

  stop(): void {
    if (!this.view.recording) return;
    if (recording_now === this) recording_now = null;
    this.view.recording = false;
    this.view.live = '';
    this.best = '';
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const stop = this.stop_capture;
    this.stop_capture = null;
    stop?.();
    if (this.holder) release_monitor_pause(this.holder);
    this.holder = null;
  }

  private step(event: KeyCapturePayload): void {
    if (!this.view.recording) return;
    if (is_lone_escape(event)) {
      this.stop();
      return;
    }
    this.view.live = event.modifiers;
    if (modifier_count(event.modifiers) >= modifier_count(this.best)) this.best = event.modifiers;
    if (event.modifiers === '' && this.best !== '') {
      const value = this.best;
      this.stop();
      this.commit(value);
    }
  }
}
