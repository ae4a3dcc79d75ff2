import { defineConfig } from "vitest/config";

export default defineConfig({
  // The command catalogue lives beside the back end, one folder up.
  server: { fs: { allow: [".."] } },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    setupFiles: ["tests/support/dom-setup.ts"],
    // The time bounds only catch a test or hook that hangs: the first test of a file also loads the
    // lazily imported chunks, which takes several seconds on a loaded two-core machine.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
