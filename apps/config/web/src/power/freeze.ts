// Why enhanced freezing cannot work right now, and what its switch and card
// say about it. The blocking only disables the switch: the stored value of
// enhanced_freeze stays as the user left it.

import { translate } from '../texts';
import type { CoreStatus } from '../store/state';

export type BlockingReason = 'power.blockedCoreStopped' | 'power.blockedNeedAdmin' | 'power.blockedNoPssuspend';

export const REASON_SEPARATOR = '；';

/** The reasons in their fixed order; a core whose state is not known yet counts as stopped. */
export function enhanced_freeze_blocking(status: Pick<CoreStatus, 'running' | 'elevated'>, pssuspend: boolean): BlockingReason[] {
  const reasons: BlockingReason[] = [];
  if (status.running !== true) reasons.push('power.blockedCoreStopped');
  else if (!status.elevated) reasons.push('power.blockedNeedAdmin');
  if (!pssuspend) reasons.push('power.blockedNoPssuspend');
  return reasons;
}

export function join_reasons(reasons: readonly BlockingReason[]): string {
  return reasons.map((key) => translate(key)).join(REASON_SEPARATOR);
}

export interface EnhancedFreezeView {
  disabled: boolean;
  /** The switch's tooltip; empty when it has none. */
  tooltip: string;
  description: string;
}

export function enhanced_freeze_view(freezing: boolean, reasons: readonly BlockingReason[]): EnhancedFreezeView {
  const joined = join_reasons(reasons);
  return {
    disabled: !freezing || reasons.length > 0,
    tooltip: !freezing ? translate('power.needFreezeFirst') : joined,
    description:
      freezing && reasons.length > 0
        ? translate('power.enhancedFreezeBlocked', { reasons: joined })
        : translate('power.enhancedFreezeDesc'),
  };
}
