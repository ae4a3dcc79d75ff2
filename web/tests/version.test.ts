import { describe, expect, it } from "vitest";
import version from "../../VERSION?raw";
import lock from "../package-lock.json?raw";
import manifest from "../package.json?raw";

// The package files carry a copy of the product version for npm; VERSION is the source.
describe("the package version", () => {
  it("is the product version in VERSION", () => {
    const product = version.trim();
    const locked = JSON.parse(lock) as { version: string; packages: Record<string, { version?: string }> };
    expect((JSON.parse(manifest) as { version: string }).version).toBe(product);
    expect(locked.version).toBe(product);
    expect(locked.packages[""]?.version).toBe(product);
  });
});
