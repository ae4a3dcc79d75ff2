// What the end-to-end benchmarks share: the median of their rounds and why they cannot run.
import { execFileSync } from "node:child_process";

import { skipReason } from "../lib/sshd.mjs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

// Why the benchmarks cannot run here, or nothing.
export function missing() {
  for (const tool of ["Xvfb", "WebKitWebDriver"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return skipReason();
}
