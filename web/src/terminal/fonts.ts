// The monospace fonts served with the page for the terminals, and their loader.
// Faces are registered only when a font is first needed, once per page.
import cascadiaItalicCyrillic from "@fontsource-variable/cascadia-mono/files/cascadia-mono-cyrillic-wght-italic.woff2";
import cascadiaNormalCyrillic from "@fontsource-variable/cascadia-mono/files/cascadia-mono-cyrillic-wght-normal.woff2";
import cascadiaItalic from "@fontsource-variable/cascadia-mono/files/cascadia-mono-latin-wght-italic.woff2";
import cascadiaNormal from "@fontsource-variable/cascadia-mono/files/cascadia-mono-latin-wght-normal.woff2";
import plexBoldItalicCyrillic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-cyrillic-700-italic.woff2";
import plexBoldCyrillic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-cyrillic-700-normal.woff2";
import plexItalicCyrillic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-cyrillic-400-italic.woff2";
import plexRegularCyrillic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-cyrillic-400-normal.woff2";
import plexBoldItalic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-700-italic.woff2";
import plexBold from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-700-normal.woff2";
import plexItalic from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-italic.woff2";
import plexRegular from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2";
import jetbrainsBoldItalicCyrillic from "@fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-700-italic.woff2";
import jetbrainsBoldCyrillic from "@fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-700-normal.woff2";
import jetbrainsItalicCyrillic from "@fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-400-italic.woff2";
import jetbrainsRegularCyrillic from "@fontsource/jetbrains-mono/files/jetbrains-mono-cyrillic-400-normal.woff2";
import jetbrainsBoldItalic from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-700-italic.woff2";
import jetbrainsBold from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-700-normal.woff2";
import jetbrainsItalic from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-italic.woff2";
import jetbrainsRegular from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2";
import sourceBoldItalicCyrillic from "@fontsource/source-code-pro/files/source-code-pro-cyrillic-700-italic.woff2";
import sourceBoldCyrillic from "@fontsource/source-code-pro/files/source-code-pro-cyrillic-700-normal.woff2";
import sourceItalicCyrillic from "@fontsource/source-code-pro/files/source-code-pro-cyrillic-400-italic.woff2";
import sourceRegularCyrillic from "@fontsource/source-code-pro/files/source-code-pro-cyrillic-400-normal.woff2";
import sourceBoldItalic from "@fontsource/source-code-pro/files/source-code-pro-latin-700-italic.woff2";
import sourceBold from "@fontsource/source-code-pro/files/source-code-pro-latin-700-normal.woff2";
import sourceItalic from "@fontsource/source-code-pro/files/source-code-pro-latin-400-italic.woff2";
import sourceRegular from "@fontsource/source-code-pro/files/source-code-pro-latin-400-normal.woff2";
import type { TerminalFont } from "../library";

export const SYSTEM_FONT_FAMILY = "ui-monospace, monospace";

export const FONT_DISPLAY_NAMES: Readonly<Record<Exclude<TerminalFont, "system">, string>> = {
  "source-code-pro": "Source Code Pro",
  "jetbrains-mono": "JetBrains Mono NL",
  "cascadia-mono": "Cascadia Mono",
  "ibm-plex-mono": "IBM Plex Mono",
};

// Latin and Cyrillic cover the interface languages; each face is split into
// the two subsets so that a page that never shows Cyrillic never fetches it.
const LATIN = "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";
const CYRILLIC = "U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116";

interface FaceFile {
  latin: string;
  cyrillic: string;
  weight: string;
  style: "normal" | "italic";
}

function staticFaces(regular: string[], bold: string[], italic: string[], boldItalic: string[]): FaceFile[] {
  const face = ([latin, cyrillic]: string[], weight: string, style: "normal" | "italic"): FaceFile => ({
    latin: latin ?? "",
    cyrillic: cyrillic ?? "",
    weight,
    style,
  });
  return [face(regular, "400", "normal"), face(bold, "700", "normal"), face(italic, "400", "italic"), face(boldItalic, "700", "italic")];
}

const FACES: Readonly<Record<Exclude<TerminalFont, "system">, FaceFile[]>> = {
  "jetbrains-mono": staticFaces(
    [jetbrainsRegular, jetbrainsRegularCyrillic],
    [jetbrainsBold, jetbrainsBoldCyrillic],
    [jetbrainsItalic, jetbrainsItalicCyrillic],
    [jetbrainsBoldItalic, jetbrainsBoldItalicCyrillic],
  ),
  "cascadia-mono": [
    { latin: cascadiaNormal, cyrillic: cascadiaNormalCyrillic, weight: "200 700", style: "normal" },
    { latin: cascadiaItalic, cyrillic: cascadiaItalicCyrillic, weight: "200 700", style: "italic" },
  ],
  "ibm-plex-mono": staticFaces(
    [plexRegular, plexRegularCyrillic],
    [plexBold, plexBoldCyrillic],
    [plexItalic, plexItalicCyrillic],
    [plexBoldItalic, plexBoldItalicCyrillic],
  ),
  "source-code-pro": staticFaces(
    [sourceRegular, sourceRegularCyrillic],
    [sourceBold, sourceBoldCyrillic],
    [sourceItalic, sourceItalicCyrillic],
    [sourceBoldItalic, sourceBoldItalicCyrillic],
  ),
};

export function fontFamilyName(font: Exclude<TerminalFont, "system">): string {
  return `Kestrovan ${FONT_DISPLAY_NAMES[font]}`;
}

export function terminalFontFamily(font: TerminalFont): string {
  if (font === "system") return SYSTEM_FONT_FAMILY;
  return `"${fontFamilyName(font)}", monospace`;
}

// Font files lie in the assets folder beside the script, so they are
// addressed from the script's own location whatever path the build gave them.
export function fontFileUrl(file: string): string {
  const name = file.slice(file.lastIndexOf("/") + 1);
  return new URL(name, import.meta.url).href;
}

const cache = new Map<TerminalFont, Promise<void>>();

async function registerFaces(font: Exclude<TerminalFont, "system">): Promise<void> {
  const family = fontFamilyName(font);
  const faces = FACES[font].flatMap((file) =>
    [
      [file.latin, LATIN],
      [file.cyrillic, CYRILLIC],
    ].map(
      ([source, range]) =>
        new FontFace(family, `url("${fontFileUrl(source ?? "")}") format("woff2")`, {
          weight: file.weight,
          style: file.style,
          unicodeRange: range,
        }),
    ),
  );
  const loaded = await Promise.all(faces.map((face) => face.load()));
  for (const face of loaded) document.fonts.add(face);
}

export function loadTerminalFont(font: TerminalFont): Promise<void> {
  if (font === "system") return Promise.resolve();
  let loading = cache.get(font);
  if (!loading) {
    loading = registerFaces(font);
    cache.set(font, loading);
    loading.catch(() => {
      if (cache.get(font) === loading) cache.delete(font);
    });
  }
  return loading;
}
