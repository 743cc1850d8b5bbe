// The efficiency report's data: fetched when the power tab shows, again
// every 5000 ms while the document is visible (a tick is skipped while the
// last fetch has not ended or the link to the program is lost; the timer
// stops once the link is gone for good), and reset on request.

import { ref, type Ref } from 'vue';
import { error_text, invoke_command } from '../backend';
import { link_final, link_usable } from '../store/link';
import { show_toast } from '../store/state';
import { translate } from '../texts';
import { read_stats, zero_stats, type PowerStats } from './stats';

export const REPORT_POLL_MS = 5000;

export interface EfficiencyReport {
  stats: Ref<PowerStats>;
  /** A reset is under way. */
  resetting: Ref<boolean>;
  /** Fetches now and starts the 5000 ms timer (the tab is shown). */
  start(): void;
  /** Stops the timer (the tab is left). */
  stop(): void;
  refresh(): Promise<void>;
  /** Resets the statistics; true when that succeeded. */
  reset(): Promise<boolean>;
}

const page_visible = (): boolean => typeof document === 'undefined' || document.visibilityState === 'visible';

export function create_efficiency_report(): EfficiencyReport {
  const stats = ref<PowerStats>(zero_stats());
  const resetting = ref(false);
  let timer: ReturnType<typeof setInterval> | null = null;
  let in_flight = false;

  async function refresh(): Promise<void> {
    let answer: unknown;
    try {
      answer = await invoke_command('power_stats');
    } catch {
      // The figures shown stay.
      return;
    }
    stats.value = read_stats(answer);
  }

  function stop(): void {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function round(): void {
    if (in_flight) return;
    in_flight = true;
    void refresh().finally(() => {
      in_flight = false;
    });
  }

  function start(): void {
    stop();
    round();
    timer = setInterval(() => {
      if (link_final()) {
        stop();
        return;
      }
      if (page_visible() && link_usable()) round();
    }, REPORT_POLL_MS);
  }

  async function reset(): Promise<boolean> {
    resetting.value = true;
    try {
      await invoke_command('reset_power_stats');
    } catch (error) {
      show_toast(translate('power.statsResetFailed', { err: error_text(error) }), true);
      return false;
    } finally {
      resetting.value = false;
    }
    stats.value = zero_stats();
    show_toast(translate('power.statsResetDone'));
    void refresh();
    return true;
  }

  return { stats, resetting, start, stop, refresh, reset };
}
