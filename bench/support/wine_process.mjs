// What the host's /proc tells about a Wine process: Wine runs each Windows
// process as one host process whose command line is the Windows one.

import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const ticksPerSecond = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  } catch {
    return 100;
  }
})();

/** Host ids of the processes whose program (the first word of the command
 *  line) ends with `image` and whose command line holds `marker`. */
export function hostProcesses(image, marker) {
  const ids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let words;
    try {
      words = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean);
    } catch {
      continue; // gone meanwhile
    }
    if (words.length === 0) continue;
    const program = words[0].replace(/^"|"$/g, '').toLowerCase();
    const line = words.join(' ').toLowerCase();
    if (program.endsWith(image.toLowerCase()) && line.includes(marker.toLowerCase())) ids.push(Number(name));
  }
  return ids;
}

/** CPU time (ms, user and system, every thread) and context switches
 *  (voluntary and not, summed over the threads alive now) of a host process. */
export function usage(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuMs = ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
  let voluntary = 0;
  let involuntary = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let status;
    try {
      status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    } catch {
      continue; // the thread ended meanwhile
    }
    voluntary += Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)?.[1] ?? 0);
    involuntary += Number(/^nonvoluntary_ctxt_switches:\s*(\d+)/m.exec(status)?.[1] ?? 0);
  }
  return { cpuMs, voluntary, involuntary, threads: readdirSync(`/proc/${pid}/task`).length };
}

/** The difference of two usage() samples. */
export const difference = (after, before) => ({
  cpuMs: after.cpuMs - before.cpuMs,
  switches: after.voluntary + after.involuntary - before.voluntary - before.involuntary,
  threads: after.threads,
});
