// The machine's processes as /proc lists them now, for the benchmarks and the soak run that
// measure the application's processes.
import { readdirSync, readFileSync } from "node:fs";

// Each process: its id, its parent's, its name, its resident size (KiB) and its program.
export function processTable() {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = readFileSync(`/proc/${name}/status`, "utf8");
      const field = (key) => status.match(new RegExp(`^${key}:\\s*(.*)$`, "m"))?.[1] ?? "";
      out.push({
        pid: Number(name),
        ppid: Number(field("PPid")),
        comm: field("Name"),
        rssKiB: Number(field("VmRSS").split(/\s+/)[0] || 0),
        cmd: readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0],
      });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
