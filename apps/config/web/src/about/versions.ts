// What the about tab and the update dialog make of the update service's
// records: the download address of a version and the dates they show.

import { openable_address } from '../link_address';
import type { CheckUpdate, Version } from '../store/state';

/** A secure address the program would open, its scheme in lower case; null for any other. */
function secure_address(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  const trimmed = url.trim();
  return /^https:\/\//i.test(trimmed) ? openable_address(trimmed) : null;
}

/** A secure address: the first "windows" link, else the first link, else download_url; "" for none. */
export function pick_download_url(version: Version | null | undefined): string {
  if (!version) return '';
  const links = Array.isArray(version.download_links) ? version.download_links.filter((l) => secure_address(l?.url) !== null) : [];
  const chosen = links.find((l) => l.platform === 'windows') ?? links[0];
  if (chosen) return secure_address(chosen.url) ?? '';
  return secure_address(version.download_url) ?? '';
}

/** The version an update answer offers: target_version, else latest_version. */
export function offered_version(update: CheckUpdate | null | undefined): Version | null {
  return update?.target_version ?? update?.latest_version ?? null;
}

/** A service time (seconds below 10^12, else milliseconds) as a local date; "" for none. */
export function format_date(time: number | null | undefined, language: string): string {
  if (typeof time !== 'number' || !Number.isFinite(time) || time === 0) return '';
  const ms = time < 1e12 ? time * 1000 : time;
  try {
    return new Date(ms).toLocaleDateString(language, { year: 'numeric', month: '2-digit', day: '2-digit' });
  } catch {
    return '';
  }
}
