// One shared tab in the Codex section's list: its selection box, its state, and its
// copy, pause or resume, privacy and revoke buttons.
import { translate, type TranslationKey } from "../i18n";
import { makeElement } from "../widgets/elements";
import { iconMarkup, type IconName } from "../widgets/core/icons";
import { codexAccess, type ShareRecord } from "./state";
import { codexActivity, copySharePrompt } from "./texts";

export interface ShareRowHost {
  selected: Set<string>;
  busy: boolean;
  unavailable(): boolean;
  selectionChanged(): void;
  // Runs a button's action; it answers the line to show.
  run(action: () => Promise<string>): void;
}

function shareStateText(share: ShareRecord): string {
  const state = !share.connected
    ? translate("sshDisconnected")
    : share.private
      ? translate("codexPrivateShort")
      : share.activity === "idle" && !share.paused
        ? translate("codexIdleShort")
        : codexActivity(share);
  const parts = [state, translate(share.mode === "view" ? "codexView" : "codexControl")];
  if (share.limited) parts.push(translate("codexLimited"));
  return parts.join(" · ");
}

export function iconButton(icon: IconName, text: string, name: string, focusKey: string): HTMLButtonElement {
  const button = makeElement("button", "toolbar-button codex-icon-button");
  button.type = "button";
  button.innerHTML = iconMarkup(icon);
  button.title = text;
  button.setAttribute("aria-label", name);
  button.dataset.codexFocus = focusKey;
  return button;
}

export function shareRow(share: ShareRecord, host: ShareRowHost): HTMLElement {
  const { selected, busy } = host;
  const row = makeElement("div", "codex-share");
  row.setAttribute("role", "listitem");
  row.dataset.shareId = share.id;
  const label = makeElement("label", "codex-share-name");
  label.title = share.title;
  const tick = makeElement("input");
  tick.type = "checkbox";
  tick.checked = selected.has(share.id);
  tick.disabled = busy;
  tick.dataset.codexFocus = `${share.id}:select`;
  tick.addEventListener("change", () => {
    if (tick.checked) selected.add(share.id);
    else selected.delete(share.id);
    host.selectionChanged();
  });
  label.append(tick, makeElement("span", "", share.title));
  const state = makeElement("span", "codex-share-state", shareStateText(share));
  state.title = state.textContent ?? "";
  const actions = makeElement("div", "codex-share-actions");
  const add = (icon: IconName, key: TranslationKey, run: () => Promise<string>, className = "", disabled = false, focus: string = key): void => {
    const text = translate(key);
    const button = iconButton(icon, text, `${text}: ${share.title}`, `${share.id}:${focus}`);
    if (className) button.classList.add(className);
    button.disabled = busy || host.unavailable() || disabled;
    button.addEventListener("click", () => host.run(run));
    actions.append(button);
  };
  add("copy", "codexCopy", async () => {
    await copySharePrompt(share);
    return translate("codexCopied");
  });
  if (share.mode === "control") {
    const action = share.paused ? "resume" : "pause";
    add(share.paused ? "play" : "pause", share.paused ? "codexResume" : "codexPause", async () => {
      await codexAccess(share, action);
      return "";
    }, "", share.paused && share.private, "toggle");
  }
  add("lock", share.private ? "codexPublic" : "codexPrivate", async () => {
    await codexAccess(share, share.private ? "public" : "private");
    return "";
  }, "codex-privacy", share.private && !share.connected);
  add("close", "codexRevoke", async () => {
    await codexAccess(share, "revoke");
    return "";
  }, "codex-revoke");
  row.append(label, state, actions);
  return row;
}

