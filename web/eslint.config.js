// Lints the page's sources with type information, for the faults the compiler lets
// through: a promise nobody waits for or catches (`void` does not count as handling
// it; `detach` from support/detach does), a promise handed where a plain value is
// expected, awaiting what is not a promise, and a switch that misses a case of a union;
// with the recommended type-checked rules beside them. A refusal is thrown only by
// refuse() of the generated command module, the one place allowed to throw a text.
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  {
    files: ["src/**/*.ts"],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@typescript-eslint/await-thenable": "error",
      "@typescript-eslint/no-floating-promises": ["error", { ignoreVoid: false }],
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/only-throw-error": ["error", { allowThrowingAny: false, allowThrowingUnknown: true }],
      // A union of known texts with string names the expected values beside any other.
      "@typescript-eslint/no-redundant-type-constituents": "off",
      "@typescript-eslint/switch-exhaustiveness-check": [
        "error",
        { considerDefaultExhaustiveForUnions: true, requireDefaultForNonUnion: false },
      ],
    },
  },
);
