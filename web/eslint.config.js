// Lints the page's sources with type information, for the faults the compiler lets
// through: a promise nobody waits for or catches (`void` does not count as handling
// it; `detach` from support/detach does), a promise handed where a plain value is
// expected, awaiting what is not a promise, and a switch that misses a case of a union.
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

const floatingPromises = ["error", { ignoreVoid: false }];

export default defineConfig(
  {
    files: ["src/**/*.ts"],
    extends: [tseslint.configs.base],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@typescript-eslint/await-thenable": "error",
      "@typescript-eslint/no-floating-promises": floatingPromises,
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/switch-exhaustiveness-check": [
        "error",
        { considerDefaultExhaustiveForUnions: true, requireDefaultForNonUnion: false },
      ],
    },
  },
  {
    // The agent folder is being reworked elsewhere; its dropped promises are shown
    // as warnings until that work lands, then this block goes.
    files: ["src/codex/**/*.ts"],
    rules: { "@typescript-eslint/no-floating-promises": ["warn", floatingPromises[1]] },
  },
);
