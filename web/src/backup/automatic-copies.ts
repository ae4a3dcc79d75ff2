// The "Automatic copies" block of the Backup & restore settings: how many checkpoints the
// back end keeps, the newest one's time, whether the last hand-over failed, and whether
// saved data was once rebuilt from a copy.
import { currentLanguage, onLanguageChange, translate } from "../i18n";
import { invoke, isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import { lastCheckpointFailed, onCheckpointPass } from "./checkpoints";

export interface AutomaticStatus {
  count: number;
  latest: number | null;
  recovered: boolean;
}

function shortTime(time: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: "short", timeStyle: "short" }).format(time);
}

function fullTime(time: number): string {
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: "full", timeStyle: "medium" }).format(time);
}

function hiddenUpwards(element: HTMLElement): boolean {
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    if (node.hidden) return true;
  }
  return false;
}

// Builds the block into `section`, right after its first heading; answers the clean-up.
export function createAutomaticCopiesStatus(section: HTMLElement): () => void {
  const block = makeElement("section", "automatic-backup");
  const details = makeElement("details");
  const summary = makeElement("summary");
  const title = makeElement("span");
  title.setAttribute("data-auto-title", "");
  const latest = makeElement("span");
  latest.setAttribute("data-auto-latest", "");
  summary.append(title, latest);
  const body = makeElement("div", "automatic-backup-details");
  const count = makeElement("p", "settings-hint");
  count.setAttribute("data-auto-count", "");
  const hint = makeElement("p", "settings-hint");
  hint.setAttribute("data-auto-hint", "");
  const button = makeElement("button", "command-button");
  button.type = "button";
  body.append(count, hint, button);
  details.append(summary, body);
  const notice = makeElement("p", "settings-hint automatic-backup-notice");
  notice.setAttribute("role", "status");
  notice.hidden = true;
  block.append(details, notice);
  const heading = section.querySelector("h1");
  if (heading) heading.after(block);
  else section.prepend(block);

  let status: AutomaticStatus | undefined;
  let disposed = false;

  const render = (): void => {
    const inside = isInsideShell();
    title.textContent = translate("automaticBackupTitle");
    if (status?.latest != null) {
      latest.textContent = translate("automaticBackupLatest", { date: shortTime(status.latest) });
    } else {
      latest.textContent = translate(inside ? "automaticBackupPending" : "automaticBackupNativeOnly");
    }
    const failed = lastCheckpointFailed();
    if (failed) {
      count.textContent = translate("automaticBackupError");
    } else if (status && status.count > 0 && status.latest != null) {
      const values = { count: status.count, date: fullTime(status.latest) };
      count.textContent = translate(status.recovered ? "automaticBackupRecovered" : "automaticBackupStatus", values);
    } else {
      count.textContent = translate("automaticBackupWaiting");
    }
    hint.textContent = translate("automaticBackupHint");
    button.textContent = translate("vaultShowDataFolder");
    button.disabled = !inside;
    notice.classList.toggle("settings-error", failed);
    if (failed) {
      notice.textContent = translate("automaticBackupErrorShort");
      notice.hidden = false;
    } else if (status?.recovered) {
      notice.textContent = translate("automaticBackupRecoveredShort");
      notice.hidden = false;
    } else {
      notice.hidden = true;
    }
  };

  const refresh = async (): Promise<void> => {
    if (disposed || hiddenUpwards(section) || document.visibilityState === "hidden") return;
    if (isInsideShell() && !isLocked()) {
      try {
        status = await invoke("automatic_backup_status");
      } catch {
        // The previous status stays on screen.
      }
    }
    if (!disposed) render();
  };

  button.addEventListener("click", () => {
    void invoke("security_show_data_folder").catch(() => undefined);
  });
  const observer = new MutationObserver(() => detach(refresh(), "Unable to refresh the automatic copies"));
  for (let node: HTMLElement | null = section; node; node = node.parentElement) {
    observer.observe(node, { attributes: true, attributeFilter: ["hidden"] });
  }
  const onVisibility = (): void => detach(refresh(), "Unable to refresh the automatic copies");
  document.addEventListener("visibilitychange", onVisibility);
  const stopPasses = onCheckpointPass(() => detach(refresh(), "Unable to refresh the automatic copies"));
  onSecurityChange(() => detach(refresh(), "Unable to refresh the automatic copies"));
  const stopLanguage = onLanguageChange(render);
  render();
  detach(refresh(), "Unable to refresh the automatic copies");

  return () => {
    disposed = true;
    observer.disconnect();
    document.removeEventListener("visibilitychange", onVisibility);
    stopPasses();
    if (typeof stopLanguage === "function") stopLanguage();
    block.remove();
  };
}
