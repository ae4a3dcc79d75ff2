// The updates section's rules without the DOM: which published state a window keeps, and
// what the section and the title-bar button show for it.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { REJECTIONS } from "../../platform/commands";

export type UpdatePhase =
  | "idle"
  | "checking"
  | "available"
  | "current"
  | "downloading"
  | "ready"
  | "installing"
  | "error";

export interface UpdateStatus {
  revision: number;
  phase: UpdatePhase | string;
  version: string;
  targetVersion: string | null;
  channel: string;
  downloaded: number;
  total: number | null;
  error: string | null;
}

export interface SectionState {
  held?: UpdateStatus;
  busy: boolean;
  manualCheck: boolean;
  installing: boolean;
  localError?: TranslationKey;
  insideShell: boolean;
}

export const PHASE_TEXT: Record<UpdatePhase, TranslationKey> = {
  idle: "updatesIdle",
  checking: "updatesChecking",
  available: "updatesAvailable",
  current: "updatesCurrent",
  downloading: "updatesDownloading",
  ready: "updatesReady",
  installing: "updatesInstalling",
  error: "updatesError",
};

// The one sentence for a published state, the same one the About panel shows for it;
// none in phase idle.
export function updateSentence(held: UpdateStatus): { key: TranslationKey; values: Record<string, string> } | undefined {
  if (held.phase === "idle") return undefined;
  const values = { version: held.targetVersion ?? "" };
  if (held.phase === "error") {
    // A build without a signing key is not a failure: it has nothing to check against.
    if (held.error === REJECTIONS.updateKeyMissing) return { key: "updatesNotConfigured", values: {} };
    if (held.error === REJECTIONS.updateManualInstall) return { key: "updatesManualInstall", values: {} };
  }
  return { key: PHASE_TEXT[held.phase as UpdatePhase] ?? "updatesError", values };
}

// What accepting `incoming` does: whether it replaces the held state, whether the local
// error clears, and whether the installing phase begins or ends here.
export interface Acceptance {
  accepted: boolean;
  clearLocalError: boolean;
  installingBegins: boolean;
  installingEnds: boolean;
}

export function accept(held: UpdateStatus | undefined, incoming: UpdateStatus): Acceptance {
  if (held && incoming.revision < held.revision)
    return { accepted: false, clearLocalError: false, installingBegins: false, installingEnds: false };
  const newer = !held || incoming.revision > held.revision;
  const settled = incoming.phase === "available" || incoming.phase === "current" || incoming.phase === "ready";
  const wasInstalling = held?.phase === "installing";
  return {
    accepted: true,
    clearLocalError: newer && settled,
    installingBegins: incoming.phase === "installing" && !wasInstalling,
    installingEnds: incoming.phase !== "installing" && wasInstalling,
  };
}

// Downloaded over total as a whole percentage in 0..100; none when the total is unknown.
export function progressPercent(status: UpdateStatus): number | undefined {
  if (status.total === null || !Number.isFinite(status.total) || status.total === 0) return undefined;
  return Math.max(0, Math.min(100, Math.floor((status.downloaded / status.total) * 100)));
}

export interface ButtonView {
  hidden: boolean;
  text?: { key: TranslationKey; values: Record<string, string | number> };
  disabled: boolean;
  busy: boolean;
  ring: "hidden" | "indeterminate" | number;
}

export function titleButton(state: SectionState): ButtonView {
  const held = state.held;
  if (!held?.targetVersion) return { hidden: true, disabled: true, busy: false, ring: "hidden" };
  const version = held.targetVersion;
  const downloading = held.phase === "downloading";
  const installing = held.phase === "installing" || state.installing;
  const percent = progressPercent(held);
  let text: ButtonView["text"];
  if (downloading)
    text =
      percent === undefined
        ? { key: "updatesDownloading", values: { version } }
        : { key: "updatesDownloadingProgress", values: { version, progress: percent } };
  else if (held.phase === "ready") text = { key: "updatesReady", values: { version } };
  else text = { key: "updatesBadge", values: { version } };
  return {
    hidden: false,
    text,
    disabled: state.busy || downloading || installing,
    busy: downloading || installing,
    ring: downloading ? (percent === undefined ? "indeterminate" : percent) : "hidden",
  };
}

export interface SectionView {
  checking: boolean;
  checkDisabled: boolean;
  downloadShown: boolean;
  downloadDisabled: boolean;
  installShown: boolean;
  installDisabled: boolean;
  versionLine?: string;
  status?: { key: TranslationKey; values: Record<string, string> };
  progress: "hidden" | "indeterminate" | { max: number; value: number };
  errorLine?: TranslationKey;
}

export function sectionView(state: SectionState): SectionView {
  const held = state.held;
  const phase = held?.phase;
  const checking = state.manualCheck || (phase === "checking" && !state.localError);
  const occupied =
    state.busy ||
    (phase === "checking" && !state.localError) ||
    phase === "downloading" ||
    phase === "installing" ||
    state.installing;
  const hasTarget = Boolean(held?.targetVersion);
  let status: SectionView["status"];
  if (!checking && phase !== "idle") {
    if (!held) status = { key: "updatesNativeOnly", values: {} };
    else if (state.localError) status = { key: "updatesError", values: {} };
    else status = updateSentence(held);
  }
  let progress: SectionView["progress"] = "hidden";
  if (held && phase === "downloading")
    progress =
      held.total !== null && held.total !== 0 ? { max: held.total, value: held.downloaded } : "indeterminate";
  let errorLine: TranslationKey | undefined = state.localError;
  if (!errorLine && held?.error)
    errorLine = held.error === REJECTIONS.updateKeyMissing ? "updatesKeyMissing" : "updatesErrorHint";
  // A copy that cannot replace its own folder: no retry helps, so this line wins.
  if (held?.error === REJECTIONS.updateManualInstall) errorLine = "updatesInstallByHand";
  return {
    checking,
    checkDisabled: occupied || !state.insideShell || phase === "ready",
    downloadShown: hasTarget && (phase === "available" || phase === "error"),
    downloadDisabled: occupied,
    installShown: phase === "ready",
    installDisabled: occupied,
    versionLine: held?.version,
    status,
    progress,
    errorLine,
  };
}

// The text an action's failure leaves in the error line. A failure the update service
// published as its state's error is told by that state, as the About panel tells it.
export function failureText(code: string, held?: UpdateStatus): TranslationKey | undefined {
  if (held?.phase === "error" && held.error === code) return undefined;
  switch (code) {
    case REJECTIONS.updateCloseWork:
      return "updatesWorkChanged";
    case REJECTIONS.updateTransferPending:
      return "updatesTransferPending";
    case REJECTIONS.updateKeyMissing:
      return "updatesKeyMissing";
    default:
      return "updatesErrorHint";
  }
}

// Whether installing from here needs no confirmation of closing work: every tab is the
// Settings tab (an empty strip is safe).
export function windowIsSafe(tabTypes: readonly string[]): boolean {
  return tabTypes.every((type) => type === "settings");
}
