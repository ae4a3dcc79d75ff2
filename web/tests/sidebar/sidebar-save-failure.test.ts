// @vitest-environment node
// Which message tells a failed library save, and on which line.
import { describe, expect, it } from "vitest";
import { errorSlot, failureOnAskedLine } from "../../src/sidebar/core/save-failure";

describe("a failed library save", () => {
  it.each([
    { name: "secrets left in the vault", error: "secrets-not-removed", slot: "secretsNotRemoved" },
    { name: "a record that is gone", error: "missing-item", slot: "commandMissing" },
    { name: "the same code thrown as an Error", error: new Error("missing-item"), slot: "commandMissing" },
    { name: "a storage failure", error: new Error("QuotaExceededError"), slot: "commandStorageError" },
    { name: "any other refusal", error: "invalid-action", slot: "commandStorageError" },
  ])("names $name", ({ error, slot }) => {
    expect(errorSlot(error)).toBe(slot);
  });

  it.each([
    { name: "the sidebar itself", dialog: null, asked: true },
    { name: "an open dialog", dialog: { open: true }, asked: true },
    { name: "a dialog that closed once the change was written", dialog: { open: false }, asked: false },
  ])("asked from $name, is told on the asked line: $asked", ({ dialog, asked }) => {
    expect(failureOnAskedLine(dialog)).toBe(asked);
  });
});
