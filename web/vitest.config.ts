import { defineConfig } from "vitest/config";

export default defineConfig({
  test: { environment: "jsdom", include: ["tests/**/*.test.ts"], setupFiles: ["tests/support/dom-setup.ts"] },
});
