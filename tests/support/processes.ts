// A process's descendants and their memory, read from /proc (Linux): the window's WebKit helpers.
import { readFileSync, readdirSync } from 'node:fs';

/** Every process below `pid`, children before grandchildren. */
export function descendants(pid: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
    } catch {
      /* gone */
    }
  }
  const found: number[] = [];
  for (let i = -1; i < found.length; i++) found.push(...(children.get(i < 0 ? pid : found[i]) ?? []));
  return found;
}

/** A process's command line, words joined by spaces ('' once it is gone). */
export function commandOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ').trim();
  } catch {
    return '';
  }
}

/** The processes below `pid` whose command line holds `name` (WebKitWebProcess, WebKitNetworkProcess). */
export function helpersNamed(pid: number, name: string): number[] {
  return descendants(pid).filter((p) => commandOf(p).includes(name));
}

/** Fields of /proc/<pid>/smaps_rollup in MB (Rss, Pss, Private_Dirty, ...); empty once it is gone. */
export function memoryOf(pid: number): Record<string, number> {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Object.fromEntries([...text.matchAll(/^(\w+):\s+(\d+) kB/gm)].map((m) => [m[1], Number(m[2]) / 1024]));
  } catch {
    return {};
  }
}

/** Proportional set size, in MB, of a process and all its descendants. */
export function treePssMb(pid: number): number {
  return [pid, ...descendants(pid)].reduce((sum, p) => sum + (memoryOf(p).Pss ?? 0), 0);
}

/** CPU time (user and system) a process has used so far, in ms; 0 once it is gone. */
export function cpuMsOf(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, in clock ticks of 10 ms (fields 14 and 15 of the line).
    return (Number(fields[11]) + Number(fields[12])) * 10;
  } catch {
    return 0;
  }
}
