// What the about tab and the update dialog make of the update service's
// records: the download address of a version and the dates they show.

import type { CheckUpdate, Version } from '../store/state';

function counts(url: unknown): url is string {
  return typeof url === 'string' && /^https:\/\//i.test(url.trim());
}

/** A secure address: the first "windows" link, else the first link, else download_url; "" for none. */
export function pick_download_url(version: Version | null | undefined): string {
  if (!version) return '';
  const links = Array.isArray(version.download_links) ? version.download_links.filter((l) => counts(l?.url)) : [];
  const chosen = links.find((l) => l.platform === 'windows') ?? links[0];
  if (chosen) return chosen.url.trim();
  return counts(version.download_url) ? version.download_url.trim() : '';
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
