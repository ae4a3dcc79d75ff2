import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  // The command catalogue lives beside the back end, one folder up.
  server: { fs: { allow: [".."] } },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    setupFiles: ["tests/helpers/dom-setup.ts"],
    // A worker per core: by default one core is left to the main process, which mostly waits,
    // so two cores ran the files one at a time. Each file still gets a worker and a DOM of its
    // own; threads start faster than processes.
    pool: "threads",
    maxWorkers: availableParallelism(),
    minWorkers: 1,
    // The time bounds only catch a test or hook that hangs: the first test of a file also loads the
    // lazily imported chunks, which takes several seconds on a loaded two-core machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
