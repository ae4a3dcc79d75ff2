import { defineConfig } from "vitest/config";

export default defineConfig({
  // The command catalogue lives beside the back end, one folder up.
  server: { fs: { allow: [".."] } },
  test: { environment: "jsdom", include: ["tests/**/*.test.ts"], setupFiles: ["tests/support/dom-setup.ts"] },
});
