// Each bundled font's licence names its own copyright holder first (as the font files in
// its package do), followed by the package's Open Font License text unchanged.
import { describe, expect, it } from "vitest";
import cascadia from "../../node_modules/@fontsource-variable/cascadia-mono/LICENSE?raw";
import plex from "../../node_modules/@fontsource/ibm-plex-mono/LICENSE?raw";
import jetbrains from "../../node_modules/@fontsource/jetbrains-mono/LICENSE?raw";
import sourceCode from "../../node_modules/@fontsource/source-code-pro/LICENSE?raw";
import { fontLicenses } from "../../src/terminal/font-licenses";

const body = (text: string): string => text.slice(text.indexOf("\n\n")).trimEnd();

describe("font licences", () => {
  it.each([
    ["JetBrains Mono NL", "Copyright 2020 The JetBrains Mono Project Authors", jetbrains],
    ["Cascadia Mono", "© 2021 Microsoft Corporation. All Rights Reserved.", cascadia],
    ["IBM Plex Mono", "Copyright 2017 IBM Corp. All rights reserved.", plex],
    ["Source Code Pro", "© 2023 Adobe (http://www.adobe.com/), with Reserved Font Name ‘Source’", sourceCode],
  ])("%s begins with its own notice", (name, notice, shipped) => {
    const licence = fontLicenses.find((entry) => entry.name === name);
    expect(licence?.text.startsWith(notice)).toBe(true);
    expect(body(licence!.text)).toBe(body(shipped));
  });
});
