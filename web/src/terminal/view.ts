// The terminal widget of one terminal tab: the visible emulator with its fit
// add-on, kept in the chosen font, and the hidden projection terminal whose
// buffer holds the text offered to the agent. The projection is never drawn, so it is
// a headless terminal core of the same release: it parses without the browser parts.
// While the agent may read everything the visible terminal holds, the visible terminal
// stands for the projection, so a flood is parsed once; a copy is made only when the two
// must differ.
import { detach } from "../support/detach";
import { FitAddon } from "@xterm/addon-fit";
import { Terminal as HeadlessTerminal } from "@xterm/headless";
import { Terminal, type IDisposable, type ITerminalOptions } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "../styles/terminal.css";
import { blinkCursor } from "./cursor-blink";
import { loadTerminalFont, SYSTEM_FONT_FAMILY, terminalFontFamily } from "./fonts";
import { DEFAULT_TERMINAL_PREFERENCES, type TerminalPreferences } from "../library";
import { preferencesSource } from "./preferences-source";
import { gateLiveRegion } from "./live-region-gate";
import { syncScrollBarPerFrame } from "./scroll-sync";
import { leavesTerminal } from "./core/leave-key";

// What the agent's text is read from: the projection or, before it exists, the visible terminal.
export type CodexTerminal = Pick<Terminal, "buffer" | "cols" | "rows" | "write">;

export interface TerminalView {
  terminal: Terminal;
  fit: FitAddon;
  dispose(): void;
  // The view's box is shown: cells of a font set while it was hidden are measured now,
  // before the next fit.
  shown(): void;
  // A fresh, empty projection, fed from now on.
  resetCodexProjection(): void;
  // The visible terminal stands for the projection again (both have just been reset).
  followVisible(): void;
  // Output is about to reach the visible terminal but not the agent: a projection that
  // follows the visible terminal becomes a copy of what it holds now.
  holdCodexProjection(): void;
  // Loads what a copy is made with, ahead of a hold.
  prepareCodexHold(): Promise<void>;
  codexTerminal(): CodexTerminal;
  // `done` runs once the projection has processed the bytes (at once while the visible
  // terminal stands for it).
  writeCodex(data: string | Uint8Array, done?: () => void): void;
}

type Serializer = new () => { serialize(): string; dispose(): void };
let serializer: Serializer | undefined;
let serializerLoading: Promise<void> | undefined;

// A failed load is tried again by the next call; until then a copy is plain text.
function loadSerializer(): Promise<void> {
  // Imported straight, not through the module loader, which belongs to the main script.
  serializerLoading ??= import("../modules/addon-serialize").then(
    (module) => {
      serializer = module.SerializeAddon;
    },
    () => {
      serializerLoading = undefined;
    },
  );
  return serializerLoading;
}

const OSC_CLIPBOARD = 52;
const ignoreLinks = { activate: () => undefined };

const VISIBLE_OPTIONS: ITerminalOptions = {
  fontFamily: SYSTEM_FONT_FAMILY,
  fontSize: 14,
  lineHeight: 1.15,
  // The view blinks the cursor itself (cursor-blink.ts).
  cursorBlink: false,
  cursorStyle: "bar",
  scrollback: 5000,
  screenReaderMode: true,
  linkHandler: ignoreLinks,
  theme: {
    background: "#181818",
    foreground: "#d7d7d7",
    cursor: "#d7d7d7",
    selectionBackground: "#454545",
    scrollbarSliderBackground: "#ffffff24",
    scrollbarSliderHoverBackground: "#ffffff40",
    scrollbarSliderActiveBackground: "#ffffff59",
  },
};

// A remote program may neither set nor read the clipboard.
function refuseClipboard(terminal: Pick<Terminal | HeadlessTerminal, "parser">): void {
  terminal.parser.registerOscHandler(OSC_CLIPBOARD, () => true);
}

export async function createTerminalView(
  mount: HTMLElement,
  onAppearanceApplied: () => void,
  onAppearanceError: () => void,
): Promise<TerminalView> {
  const terminal = new Terminal({ ...VISIBLE_OPTIONS, theme: { ...VISIBLE_OPTIONS.theme } });
  let projection: HeadlessTerminal | undefined;
  // The visible terminal holds exactly what the projection would.
  let following = false;
  let blink: IDisposable | undefined;
  let generation = 0;
  let disposed = false;
  let appliedKey = "";
  // Font settings applied while the view was hidden: a hidden view cannot measure its cells,
  // and a fit with the old cell size would make the terminal wider than its box, so the
  // cells are measured again once it shows.
  let unmeasured = false;

  const resizing = terminal.onResize(({ cols, rows }) => projection?.resize(cols, rows));
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  // Declined keys are left to the browser, which moves the focus.
  terminal.attachCustomKeyEventHandler((event) => !leavesTerminal(event));

  async function updateAppearance(): Promise<void> {
    generation += 1;
    const update = generation;
    let preferences: TerminalPreferences = { ...DEFAULT_TERMINAL_PREFERENCES };
    try {
      preferences = preferencesSource().read();
    } catch {
      onAppearanceError();
    }
    let family = terminalFontFamily(preferences.font);
    try {
      await loadTerminalFont(preferences.font);
    } catch {
      family = SYSTEM_FONT_FAMILY;
      if (!disposed && update === generation) onAppearanceError();
    }
    if (disposed || update !== generation) return;
    const key = `${family}:${preferences.fontSize}`;
    if (key === appliedKey) return;
    unmeasured = mount.closest("[hidden]") !== null;
    appliedKey = key;
    terminal.options.fontFamily = family;
    terminal.options.fontSize = preferences.fontSize;
    onAppearanceApplied();
  }

  const unsubscribe = preferencesSource().subscribe(() => {
    detach(updateAppearance(), "Unable to update the terminal's appearance");
  });

  function newProjection(): HeadlessTerminal {
    // A headless terminal has no links to activate; its parser hooks (the clipboard
    // refusal) count as proposed there.
    const copy = new HeadlessTerminal({
      cols: terminal.cols,
      rows: terminal.rows,
      scrollback: 2000,
      allowProposedApi: true,
    });
    refuseClipboard(copy);
    return copy;
  }

  // What the visible terminal holds, as bytes that rebuild it: with its modes and
  // attributes once the serializer is loaded, else as its plain rows and the cursor.
  function visibleCopy(): string {
    if (serializer) {
      const addon = new serializer();
      terminal.loadAddon(addon as never);
      try {
        return addon.serialize();
      } finally {
        addon.dispose();
      }
    }
    const buffer = terminal.buffer.active;
    const rows: string[] = [];
    for (let row = 0; row < buffer.length; row += 1) rows.push(buffer.getLine(row)?.translateToString(true) ?? "");
    return `${rows.join("\r\n")}\x1b[${buffer.cursorY + 1};${buffer.cursorX + 1}H`;
  }

  const view: TerminalView = {
    terminal,
    fit,
    shown() {
      if (!unmeasured || disposed || mount.closest("[hidden]") !== null) return;
      unmeasured = false;
      // A change of the size is what makes the terminal measure its cells again.
      const size = terminal.options.fontSize ?? DEFAULT_TERMINAL_PREFERENCES.fontSize;
      terminal.options.fontSize = size + 1;
      terminal.options.fontSize = size;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      generation += 1;
      unsubscribe();
      resizing.dispose();
      blink?.dispose();
      projection?.dispose();
      projection = undefined;
      terminal.dispose();
    },
    resetCodexProjection() {
      following = false;
      projection?.dispose();
      projection = newProjection();
    },
    followVisible() {
      following = true;
      projection?.dispose();
      projection = undefined;
    },
    holdCodexProjection() {
      if (!following || disposed) return;
      following = false;
      projection = newProjection();
      projection.write(visibleCopy());
    },
    prepareCodexHold: loadSerializer,
    codexTerminal: () => projection ?? terminal,
    writeCodex(data, done) {
      if (projection && !following) projection.write(data, done);
      else done?.();
    },
  };

  try {
    await updateAppearance();
    terminal.open(mount);
    syncScrollBarPerFrame(terminal);
    gateLiveRegion(terminal);
    if (terminal.element) blink = blinkCursor(terminal, terminal.element);
    refuseClipboard(terminal);
  } catch (error) {
    view.dispose();
    throw error;
  }
  return view;
}
