// The permissions area of the Codex settings: access for all saved servers at once, a
// read-only overview of which servers the agent sees, and the command permissions (saving
// commands, the approved-commands-only mode and its approved command folders). Every change
// is one policy command; the area redraws from the page's copy of the policy.
import { readCommands } from "../commands/command-store";
import { onLanguageChange, translate, type TranslationKey } from "../i18n";
import { invoke, isInsideShell } from "../platform";
import { isLocked, onSecurityChange } from "../security";
import { readServers } from "../servers/server-store";
import { confirmAction } from "../widgets/confirm-dialog";
import { makeElement } from "../widgets/elements";
import { iconMarkup } from "../widgets/core/icons";
import { codexPolicy, policyListeners, refreshCodexPolicy, withPolicyLock, type CodexPolicy } from "./policy-cache";
import { codexError } from "./texts";
import { drawOverview, storageError } from "./permissions-overview";
import { detach } from "../support/detach";

type BulkAction = "discover_all" | "automatic_all" | "revoke_all";

// Publishes the library catalogue to the back end before a command folder is approved,
// so that the approval covers the commands as they are now. The agent's operations set it;
// until they do, nothing is published first.
let publishCatalog: () => Promise<void> = () => Promise.resolve();
export function setCodexCatalogPublisher(publisher: () => Promise<void>): void {
  publishCatalog = publisher;
}

// The libraries are read on every draw. One that cannot be read shows its storage error
// where its rows would be; the rest of the area keeps working, and the next draw after a
// repair (an unlock, a policy refresh) shows the rows again.
function readable<T>(read: () => T): T | undefined {
  try {
    return read();
  } catch {
    return undefined;
  }
}

function tickBox(permission: string, checked: boolean, disabled: boolean, change: (checked: boolean) => void): HTMLInputElement {
  const box = makeElement("input");
  box.type = "checkbox";
  box.checked = checked;
  box.disabled = disabled;
  box.dataset.permission = permission;
  box.addEventListener("change", () => change(box.checked));
  return box;
}

export function createCodexPermissions(container: HTMLElement): () => void {
  let busy = false;
  let status = "";

  const bulk = makeElement("div", "codex-bulk-actions");
  const bulkButtons: Array<[BulkAction, TranslationKey, HTMLButtonElement]> = (
    [
      ["discover_all", "codexBulkDiscover"],
      ["automatic_all", "codexBulkAuto"],
      ["revoke_all", "codexBulkRevoke"],
    ] as const
  ).map(([action, key]) => {
    const button = makeElement("button", action === "revoke_all" ? "command-button destructive" : "command-button");
    button.type = "button";
    button.addEventListener("click", () => detach(bulkChange(action), "Unable to change the agent's permissions"));
    return [action, key, button];
  });
  bulk.append(...bulkButtons.map(([, , button]) => button));
  const manualHint = makeElement("p", "settings-hint");
  const overview = makeElement("details", "codex-server-overview");
  overview.open = true;
  const overviewSummary = makeElement("summary");
  const overviewBody = makeElement("div");
  overview.append(overviewSummary, overviewBody);
  const permissions = makeElement("details", "codex-permissions");
  const permissionsSummary = makeElement("summary");
  const permissionsHint = makeElement("p", "settings-hint");
  const permissionList = makeElement("div", "codex-permission-list");
  const statusLine = makeElement("p", "settings-hint");
  statusLine.setAttribute("role", "status");
  permissions.append(permissionsSummary, permissionsHint, permissionList, statusLine);
  permissions.addEventListener("toggle", () => {
    if (permissions.open) refreshCodexPolicy().catch(() => undefined);
  });
  container.append(bulk, manualHint, overview, permissions);

  const unavailable = (): boolean => busy || !isInsideShell() || isLocked();

  function flagRow(permission: "saveCommands" | "commandOnly", key: TranslationKey, checked: boolean, disabled: boolean): HTMLElement {
    const label = makeElement("label", "codex-permission");
    label.append(
      tickBox(`${permission}:`, checked, disabled, (value) => detach(flagChange(permission, value), "Unable to change the agent's permissions")),
      makeElement("span", "", translate(key)),
    );
    return label;
  }

  function drawPermissions(): void {
    const policy = codexPolicy();
    const off = unavailable();
    permissionsSummary.textContent = translate("codexPermissions");
    permissionsHint.textContent = translate("codexPermissionsHint");
    const rows: HTMLElement[] = [
      flagRow("saveCommands", "codexAllowSave", policy.saveCommands, off || policy.commandOnly),
      flagRow("commandOnly", "codexCommandOnly", policy.commandOnly, off),
    ];
    if (policy.commandOnly) {
      rows.push(makeElement("p", "settings-hint", translate("codexCommandOnlyHint")));
      const library = readable(readCommands);
      if (!library) rows.push(storageError("commandStorageError"));
      const approved = new Set(policy.approvedCommandIds ?? []);
      const { folders, commands: all } = library ?? { folders: [], commands: [] };
      for (const folder of folders) {
        const commands = all.filter((command) => command.folderId === folder.id);
        const row = makeElement("div", "codex-permission-row codex-command-folder");
        const label = makeElement("label", "codex-permission");
        label.append(
          tickBox(`commandFolder:${folder.id}`, policy.commandFolders.includes(folder.id), off, (allow) => detach(folderChange(folder.id, allow), "Unable to change the agent's permissions")),
          makeElement("span", "", folder.name),
        );
        const count = commands.filter((command) => approved.has(command.id)).length;
        const counter = makeElement("small", "settings-hint", translate("codexApprovedFolder", { count, total: commands.length }));
        const approve = makeElement("button", "toolbar-button codex-icon-button");
        approve.type = "button";
        approve.innerHTML = iconMarkup("check");
        approve.title = translate("codexApproveFolder");
        approve.setAttribute("aria-label", `${approve.title}: ${folder.name}`);
        approve.dataset.permission = `approveFolder:${folder.id}`;
        approve.disabled = off;
        approve.addEventListener("click", () => detach(folderChange(folder.id, true), "Unable to change the agent's permissions"));
        row.append(label, counter, approve);
        rows.push(row);
      }
    }
    permissionList.replaceChildren(...rows);
    statusLine.textContent = status;
  }

  function draw(): void {
    const servers = readable(readServers);
    const noLibrary = !servers || (servers.servers.length === 0 && servers.folders.length === 0);
    for (const [action, key, button] of bulkButtons) {
      button.textContent = translate(key);
      button.disabled = unavailable() || (action !== "revoke_all" && noLibrary);
    }
    manualHint.textContent = translate("codexManualWithoutBookmarks");
    manualHint.hidden = !servers || servers.servers.length > 0;
    drawOverview(overviewSummary, overviewBody, servers);
    drawPermissions();
  }

  // One change at a time; focus stays on the control with the same permission.
  async function change(work: () => Promise<string>): Promise<void> {
    if (busy) return;
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement.dataset.permission : undefined;
    busy = true;
    draw();
    try {
      status = await work();
    } catch (error) {
      status = codexError(error);
    }
    busy = false;
    draw();
    if (focused !== undefined && (document.activeElement === document.body || container.contains(document.activeElement))) {
      [...container.querySelectorAll<HTMLElement>("[data-permission]")].find((element) => element.dataset.permission === focused)?.focus();
    }
  }

  const flagChange = (flag: "saveCommands" | "commandOnly", value: boolean): Promise<void> =>
    change(() =>
      withPolicyLock(async () => {
        const policy: CodexPolicy = { ...(await invoke("codex_policy")), [flag]: value };
        delete policy.approvedCommandIds;
        await invoke("codex_set_policy", { value: policy });
        await refreshCodexPolicy();
        return "";
      }),
    );

  const folderChange = (folderId: string, allow: boolean): Promise<void> =>
    change(async () => {
      await publishCatalog();
      await invoke("codex_command_folder", { folderId, allow });
      await refreshCodexPolicy();
      return "";
    });

  async function bulkChange(action: BulkAction): Promise<void> {
    if (busy) return;
    if (action === "automatic_all" && !(await confirmAction("codexBulkAutoTitle", "codexBulkAutoHint", "codexBulkAutoConfirm"))) return;
    await change(() =>
      withPolicyLock(async () => {
        const servers = readServers();
        const revoke = action === "revoke_all";
        await invoke("codex_bulk_policy", {
          action,
          serverIds: revoke ? [] : servers.servers.filter((server) => server.folderId === null).map((server) => server.id),
          folderIds: revoke ? [] : servers.folders.map((folder) => folder.id),
        });
        await refreshCodexPolicy();
        return translate(revoke ? "codexBulkRevoked" : "codexBulkSaved");
      }),
    );
  }

  policyListeners.add(draw);
  onSecurityChange(draw);
  const stopLanguage = onLanguageChange(draw);
  draw();
  return () => {
    policyListeners.delete(draw);
    stopLanguage();
  };
}
