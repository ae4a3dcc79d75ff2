// What the page says about a share and about a failed agent action, and the prompts
// that name shares for the agent, with the copy of a prompt to the clipboard.
import { translate, type TranslationKey } from "../i18n";
import { invoke, isInsideShell } from "../platform";
import type { ShareRecord } from "./state";
import { REJECTIONS } from "../platform/commands";

const ACTIVITY_KEYS: Record<string, TranslationKey> = {
  private: "codexPrivateStatus",
  paused: "codexPaused",
  queued: "codexQueued",
  starting: "codexStarting",
  running: "codexRunning",
  read: "codexReading",
  input: "codexInputQueued",
  human: "codexHuman",
  succeeded: "codexSucceeded",
  failed: "codexFailed",
  unknown: "codexUnknown",
  cancelled: "codexCancelled",
  rejected: "codexFailed",
};

export function codexActivity(share: Pick<ShareRecord, "connected" | "private" | "paused" | "activity">): string {
  if (!share.connected) return translate("sshDisconnected");
  if (share.private) return translate("codexPrivateStatus");
  if (share.paused) return translate("codexPaused");
  return translate(Object.hasOwn(ACTIVITY_KEYS, share.activity) ? ACTIVITY_KEYS[share.activity] : "codexIdle");
}

// Command rejections are plain strings; an Error object always gets the generic text.
export function codexError(error: unknown): string {
  if (error === REJECTIONS.codexConfigConflict) return translate("codexConfigConflict");
  if (error === REJECTIONS.codexConfigError) return translate("codexConfigError");
  if (error === REJECTIONS.codexConfigOutdated) return translate("codexConfigOutdated");
  return translate("codexError");
}

export function sharePrompt(share: Pick<ShareRecord, "id" | "title">): string {
  return translate("codexPrompt", { id: share.id, title: share.title });
}

export function sharesPrompt(list: readonly Pick<ShareRecord, "id" | "title">[]): string {
  if (list.length === 1) return sharePrompt(list[0]);
  const shares = JSON.stringify(list.map((share) => ({ share_id: share.id, title: share.title })));
  return translate("codexGroupPrompt", { shares });
}

// Inside the shell the back end writes the system clipboard; a plain browser writes its own.
export async function copySharePrompt(shares: ShareRecord | readonly ShareRecord[]): Promise<void> {
  const list = Array.isArray(shares) ? (shares as readonly ShareRecord[]) : [shares as ShareRecord];
  const text = sharesPrompt(list);
  if (isInsideShell()) await invoke("codex_copy_prompt", { shareIds: list.map((share) => share.id), text });
  else await navigator.clipboard.writeText(text);
}
