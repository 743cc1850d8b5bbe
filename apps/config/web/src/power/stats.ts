// The power statistics as the efficiency report holds them (stats.json,
// read by the settings program's power_stats command).

export interface PowerStats {
  since: number;
  updated_at: number;
  freeze_count: number;
  efficiency_count: number;
  freeze_seconds: number;
  efficiency_seconds: number;
  memory_freed_bytes: number;
}

export function zero_stats(): PowerStats {
  return {
    since: 0,
    updated_at: 0,
    freeze_count: 0,
    efficiency_count: 0,
    freeze_seconds: 0,
    efficiency_seconds: 0,
    memory_freed_bytes: 0,
  };
}

const number_or_zero = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Reads an answer of power_stats; anything missing or not a number reads as 0, null as the zero record. */
export function read_stats(answer: unknown): PowerStats {
  const stats = zero_stats();
  if (typeof answer !== 'object' || answer === null) return stats;
  const source = answer as Record<string, unknown>;
  for (const key of Object.keys(stats) as Array<keyof PowerStats>) stats[key] = number_or_zero(source[key]);
  return stats;
}

/** Nothing tallied yet: no freeze, no efficiency run, no memory freed. */
export function report_empty(stats: PowerStats): boolean {
  return stats.freeze_count === 0 && stats.efficiency_count === 0 && stats.memory_freed_bytes === 0;
}
