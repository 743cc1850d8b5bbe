// The text of an error report, as shown and as uploaded: the error line, the
// detail line when there is a detail, and the current run's log after an
// empty line when there is one. Lines are joined with LF.

import { translate } from '../../texts';

export function report_text(message: string, detail: string, log: string): string {
  const lines = [translate('error.payloadError', { message })];
  if (detail !== '') lines.push(translate('error.payloadDetail', { detail }));
  if (log !== '') lines.push('', translate('error.payloadLog'), log);
  return lines.join('\n');
}
