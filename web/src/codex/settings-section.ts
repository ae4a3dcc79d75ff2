// The Codex section of the settings page: switching the integration on and off, the
// bridge's state, the permissions area, every shared tab with its controls, and the
// recent agent actions.
// Everything it shows comes from the page's copy of the bridge state.
import { onLanguageChange, translate } from "../i18n";
import { invoke, isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { makeElement } from "../widgets/elements";
import { codexStateNow, onCodexChange, refreshCodexState, type ShareRecord } from "./state";
import { codexActivity, codexError, copySharePrompt } from "./texts";
import { createCodexPermissions } from "./permissions";
import { iconButton, shareRow, type ShareRowHost } from "./share-row";
import { detach } from "../support/detach";

const JOURNAL_LINES = 32;

export function initializeCodexSettings(container: HTMLElement): () => void {
  let busy = false;
  let message = "";
  const selected = new Set<string>();

  const heading = makeElement("h1");
  const steps = makeElement("ol", "codex-setup-steps");
  const step = makeElement("li");
  const connect = makeElement("button", "command-button codex-connection");
  connect.type = "button";
  connect.dataset.codexFocus = "connect";
  const status = makeElement("p", "settings-hint");
  status.setAttribute("role", "status");
  step.append(connect, status);
  steps.append(step);

  const permissions = makeElement("div", "codex-permissions-area");
  permissions.dataset.codexPermissions = "";
  const stopPermissions = createCodexPermissions(permissions);

  const overview = makeElement("details", "codex-access-overview");
  const summary = makeElement("summary");
  const listHeader = makeElement("div", "codex-list-header");
  const listHeading = makeElement("h2", "codex-list-heading");
  const pauseAll = iconButton("pause", "", "", "pause-all");
  const copySelected = iconButton("copy", "", "", "copy-selected");
  listHeader.append(listHeading, pauseAll, copySelected);
  const selectionHint = makeElement("p", "settings-hint codex-selection-hint");
  const list = makeElement("div", "codex-shares");
  list.setAttribute("role", "list");
  const journal = makeElement("details", "codex-journal");
  const journalSummary = makeElement("summary");
  const journalLines = makeElement("div", "codex-journal-lines");
  journal.append(journalSummary, journalLines);
  overview.append(summary, listHeader, selectionHint, list, journal);
  container.replaceChildren(heading, steps, permissions, overview);

  const unavailable = (): boolean => !isInsideShell() || isLocked();

  function statusHint(): string {
    if (!isInsideShell()) return translate("codexNativeOnly");
    if (isLocked()) return translate("applicationLockedHint");
    return "";
  }

  function drawSelection(): void {
    copySelected.hidden = selected.size === 0;
    copySelected.disabled = busy || isLocked();
    const text = translate("codexCopySelected", { count: selected.size });
    copySelected.title = text;
    copySelected.setAttribute("aria-label", text);
  }

  function drawJournal(shares: readonly ShareRecord[]): void {
    const entries = shares
      .flatMap((share) => share.journal.map((entry) => ({ share, entry })))
      .sort((a, b) => b.entry.at - a.entry.at)
      .slice(0, JOURNAL_LINES);
    journal.hidden = entries.length === 0;
    journalSummary.textContent = translate("codexJournal");
    journalLines.replaceChildren(
      ...entries.map(({ share, entry }) => {
        const activity = codexActivity({ ...share, private: false, paused: false, activity: entry.action });
        const time = new Date(entry.at).toLocaleTimeString();
        return makeElement("p", "settings-hint", [time, share.title, activity].join(" · "));
      }),
    );
  }

  function draw(): void {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement.dataset.codexFocus : undefined;
    const { enabled, shares, error } = codexStateNow();
    heading.textContent = translate("codexTitle");
    connect.textContent = translate(enabled ? "codexDisconnect" : "codexConnect");
    connect.classList.toggle("primary", !enabled);
    connect.disabled = busy || unavailable();
    const hint = statusHint();
    connect.title = hint;
    const line = hint || message || (error === null ? "" : codexError(error));
    status.textContent = line;
    status.hidden = line === "";

    permissions.hidden = !enabled;
    overview.hidden = !enabled;
    summary.textContent = translate("codexAccessOverview", { count: shares.length });
    listHeading.textContent = translate("codexShares");
    pauseAll.hidden = shares.length === 0;
    pauseAll.disabled = busy || isLocked();
    pauseAll.title = translate("codexPauseAll");
    pauseAll.setAttribute("aria-label", pauseAll.title);
    selectionHint.textContent = translate("codexSelectionHint");
    selectionHint.hidden = shares.length < 2;
    if (shares.length === 0) list.replaceChildren(makeElement("p", "settings-hint", translate("codexEmpty")));
    else {
      const rowHost: ShareRowHost = {
        selected,
        busy,
        unavailable,
        selectionChanged: drawSelection,
        run: (action) => detach(runAction(action), "Unable to run an agent action"),
      };
      list.replaceChildren(...shares.map((share) => shareRow(share, rowHost)));
    }
    for (const id of [...selected]) if (!shares.some((share) => share.id === id)) selected.delete(id);
    drawSelection();
    drawJournal(shares);

    if (before !== undefined && document.activeElement === document.body) focusByKey(before);
  }

  function focusByKey(key: string): void {
    const target = [...container.querySelectorAll<HTMLElement>("[data-codex-focus]")].find((element) => element.dataset.codexFocus === key);
    (target ?? connect).focus();
  }

  async function runAction(action: () => Promise<string>): Promise<void> {
    if (busy) return;
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement.dataset.codexFocus : undefined;
    busy = true;
    message = "";
    draw();
    try {
      message = await action();
    } catch (error) {
      message = codexError(error);
    }
    busy = false;
    draw();
    if (focused !== undefined && (document.activeElement === document.body || container.contains(document.activeElement))) {
      focusByKey(focused);
    }
  }

  connect.addEventListener("click", () =>
    detach(
      runAction(async () => {
        await invoke("codex_configure", { enabled: !codexStateNow().enabled });
        await refreshCodexState();
        return translate("codexRestart");
      }),
      "Unable to run an agent action",
    ),
  );
  pauseAll.addEventListener("click", () =>
    detach(
      runAction(async () => {
        await invoke("codex_pause_all");
        await refreshCodexState();
        return "";
      }),
      "Unable to run an agent action",
    ),
  );
  copySelected.addEventListener("click", () =>
    detach(
      runAction(async () => {
        const chosen = codexStateNow().shares.filter((share) => selected.has(share.id));
        if (chosen.length === 0) return "";
        await copySharePrompt(chosen);
        return translate("codexCopied");
      }),
      "Unable to run an agent action",
    ),
  );

  const unsubscribe = [onCodexChange(draw), onLanguageChange(draw), stopPermissions];
  onSecurityChange(draw);
  draw();
  return () => {
    for (const stop of unsubscribe) stop();
  };
}
