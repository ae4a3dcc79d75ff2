import { beforeEach, describe, expect, it } from "vitest";
import { fontFileUrl, loadTerminalFont, terminalFontFamily } from "../../src/terminal/fonts";

class FakeFontFace {
  static made: FakeFontFace[] = [];
  static failing = false;
  constructor(
    readonly family: string,
    readonly source: string,
    readonly descriptors: FontFaceDescriptors,
  ) {
    FakeFontFace.made.push(this);
  }
  load(): Promise<FakeFontFace> {
    return FakeFontFace.failing ? Promise.reject(new Error("network")) : Promise.resolve(this);
  }
}

const added: unknown[] = [];

describe("terminal fonts", () => {
  beforeEach(() => {
    FakeFontFace.made = [];
    FakeFontFace.failing = false;
    added.length = 0;
    (globalThis as Record<string, unknown>).FontFace = FakeFontFace;
    Object.defineProperty(document, "fonts", { value: { add: (face: unknown) => added.push(face) }, configurable: true });
  });

  it.each([
    ["system", "ui-monospace, monospace"],
    ["cascadia-mono", '"Kestrovan Cascadia Mono", monospace'],
    ["jetbrains-mono", '"Kestrovan JetBrains Mono NL", monospace'],
    ["source-code-pro", '"Kestrovan Source Code Pro", monospace'],
  ] as const)("the family of %s is %s", (font, family) => {
    expect(terminalFontFamily(font)).toBe(family);
  });

  it("loading the system font loads no file", async () => {
    await loadTerminalFont("system");
    expect(FakeFontFace.made).toHaveLength(0);
  });

  it("registers each face once per page, shared by concurrent requests", async () => {
    await Promise.all([loadTerminalFont("ibm-plex-mono"), loadTerminalFont("ibm-plex-mono")]);
    await loadTerminalFont("ibm-plex-mono");
    const weights = FakeFontFace.made.map((face) => `${face.descriptors.weight} ${face.descriptors.style}`);
    expect(new Set(weights)).toEqual(new Set(["400 normal", "700 normal", "400 italic", "700 italic"]));
    expect(FakeFontFace.made.every((face) => face.family === "Kestrovan IBM Plex Mono")).toBe(true);
    expect(added).toHaveLength(FakeFontFace.made.length);
  });

  it("the variable font registers weight ranges", async () => {
    await loadTerminalFont("cascadia-mono");
    expect(new Set(FakeFontFace.made.map((face) => face.descriptors.weight))).toEqual(new Set(["200 700"]));
  });

  it("a failed load is tried again from scratch at the next request", async () => {
    FakeFontFace.failing = true;
    await expect(loadTerminalFont("jetbrains-mono")).rejects.toThrow("network");
    const first = FakeFontFace.made.length;
    FakeFontFace.failing = false;
    await loadTerminalFont("jetbrains-mono");
    expect(FakeFontFace.made.length).toBe(2 * first);
    expect(added).toHaveLength(first);
  });

  it("addresses font files beside the script", () => {
    const url = new URL(fontFileUrl("./assets/source-code-pro-latin-400-normal-AB12.woff2"));
    const script = new URL(import.meta.url);
    expect(url.pathname.split("/").pop()).toBe("source-code-pro-latin-400-normal-AB12.woff2");
    expect(url.protocol).toBe(script.protocol);
  });
});
