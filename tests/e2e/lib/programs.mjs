// Whether a program the tests need is on this machine's PATH.
import { execFileSync } from "node:child_process";

export function installed(program) {
  try {
    execFileSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}
