// The agent's access to saved servers and server folders: "Show to Codex" and "Skip
// connection approval" for one server, or for a folder (mixed while its servers differ)
// and each server in it. Every change is a read-modify-write of the stored policy under
// the policy lock shared by all windows.
import { onLanguageChange, translate } from "../i18n";
import type { ServerRecord } from "../library";
import { invoke } from "../platform";
import { isLocked } from "../security";
import { readServers, subscribeServers } from "../servers/server-store";
import { CODEX_POLICY_LOCK } from "../storage/storage-keys";
import { makeElement } from "../widgets/elements";

export interface AccessPolicy {
  servers: string[];
  folders: string[];
  serverVisibility: Record<string, boolean>;
  folderVisibility: Record<string, boolean>;
  serverAsk: Record<string, boolean>;
  folderAsk: Record<string, boolean>;
  [member: string]: unknown;
}

export type FolderRight = "folderVisibility" | "folderAsk";
type ServerRight = "serverVisibility" | "serverAsk";

export interface Access {
  visible: boolean;
  withoutAsking: boolean;
}

function decided(id: string, folderId: string | null, byId: Record<string, boolean>, byFolder: Record<string, boolean>) {
  if (id in byId) return byId[id];
  if (folderId !== null && folderId in byFolder) return byFolder[folderId];
  return undefined;
}

// What the agent may do with a server under the policy (the back end's own rules).
export function effectiveAccess(policy: AccessPolicy, server: Pick<ServerRecord, "id" | "folderId">): Access {
  const shown = decided(server.id, server.folderId, policy.serverVisibility, policy.folderVisibility);
  const visible =
    shown ?? (policy.servers.includes(server.id) || (server.folderId !== null && policy.folders.includes(server.folderId)));
  const ask = decided(server.id, server.folderId, policy.serverAsk, policy.folderAsk);
  return { visible, withoutAsking: visible && ask === false };
}

export function folderAccess(policy: AccessPolicy, folderId: string): Access {
  const visible = folderId in policy.folderVisibility ? policy.folderVisibility[folderId] : policy.folders.includes(folderId);
  return { visible, withoutAsking: visible && policy.folderAsk[folderId] === false };
}

// Ticked when the folder and all its servers have the right, mixed when only some do.
export function folderSwitchState(values: readonly boolean[]): { checked: boolean; mixed: boolean } {
  const ticked = values.filter(Boolean).length;
  return { checked: ticked === values.length && ticked > 0, mixed: ticked > 0 && ticked < values.length };
}

// A folder's switch: the folder's entry, and its servers follow the folder again.
export function setFolderRight(
  policy: AccessPolicy,
  folderId: string,
  right: FolderRight,
  ticked: boolean,
  servers: readonly Pick<ServerRecord, "id" | "folderId">[],
): void {
  policy[right][folderId] = right === "folderAsk" ? !ticked : ticked;
  const serverRight: ServerRight = right === "folderVisibility" ? "serverVisibility" : "serverAsk";
  for (const server of servers) if (server.folderId === folderId) delete policy[serverRight][server.id];
}

export interface AccessTableContext {
  // The saved server's id, or the server folder's id.
  id: string;
  isFolder: boolean;
  // Whether the agent integration is switched on, and its changes.
  enabled(): boolean;
  onChange(listener: () => void): () => void;
}

async function underPolicyLock(work: () => Promise<void>): Promise<void> {
  const locks = (navigator as Navigator & { locks?: LockManager }).locks;
  if (!locks) return work();
  await locks.request(CODEX_POLICY_LOCK, work);
}

// Builds the section into `container`; returns its dispose function.
export function mountAccessTable(container: HTMLElement, context: AccessTableContext): () => void {
  const section = makeElement("section", "codex-bookmark-access");
  const heading = makeElement("h2");
  const table = makeElement("div");
  const status = makeElement("p", "settings-error");
  status.setAttribute("role", "status");
  section.append(heading, table, status);
  container.append(section);
  let policy: AccessPolicy | undefined;
  let busy = false;
  let disposed = false;

  const load = async (): Promise<void> => {
    policy = (await invoke("codex_policy")) as AccessPolicy;
  };

  const change = async (rowId: string, right: ServerRight | FolderRight, ticked: boolean): Promise<void> => {
    if (busy || !policy || disposed || isLocked()) return;
    busy = true;
    status.textContent = "";
    draw();
    try {
      await underPolicyLock(async () => {
        const fresh = (await invoke("codex_policy")) as AccessPolicy;
        if (right === "folderVisibility" || right === "folderAsk") {
          setFolderRight(fresh, rowId, right, ticked, readServers().servers);
        } else {
          fresh[right][rowId] = right === "serverAsk" ? !ticked : ticked;
        }
        delete fresh.approvedCommandIds;
        await invoke("codex_set_policy", { value: fresh });
        await load();
      });
    } catch {
      status.textContent = translate("codexError");
    } finally {
      busy = false;
      draw();
    }
  };

  const permission = (
    rowId: string,
    name: string,
    right: ServerRight | FolderRight,
    state: { checked: boolean; mixed: boolean },
    enabled: boolean,
  ): HTMLElement => {
    const cell = makeElement("td");
    const label = makeElement("label", "codex-permission");
    const box = makeElement("input");
    box.type = "checkbox";
    box.checked = state.checked;
    box.indeterminate = state.mixed;
    box.dataset.right = `${right}:${rowId}`;
    const visible = right === "serverVisibility" || right === "folderVisibility";
    const text = translate(visible ? "codexDiscover" : "codexWithoutAsking");
    box.title = translate(visible ? "codexDiscoverHelp" : "codexWithoutAskingHelp");
    box.setAttribute("aria-label", `${text}: ${name}`);
    box.disabled = busy || !policy || isLocked() || !enabled;
    box.addEventListener("change", () => void change(rowId, right, box.checked));
    label.append(box);
    if (!context.isFolder) label.append(makeElement("span", "", text));
    label.hidden = !enabled;
    cell.append(label);
    return cell;
  };

  const row = (
    rowId: string,
    name: string,
    rights: [ServerRight | FolderRight, { checked: boolean; mixed: boolean }][],
    enabled: boolean,
    className = "",
  ): HTMLTableRowElement => {
    const line = makeElement("tr", className);
    const header = makeElement("th", "", name);
    header.scope = "row";
    line.append(header, ...rights.map(([right, state]) => permission(rowId, name, right, state, enabled)));
    return line;
  };

  function draw(): void {
    if (disposed) return;
    const focused = section.querySelector<HTMLInputElement>("input:focus")?.dataset.right;
    const enabled = context.enabled();
    const servers = readServers().servers;
    const plain = (checked: boolean) => ({ checked, mixed: false });
    section.hidden = !context.isFolder && !enabled;
    heading.textContent = translate(enabled ? "codexTitle" : "serversPanelTitle");
    const grid = makeElement("table", "codex-access-table");
    if (!context.isFolder) {
      const server = servers.find((entry) => entry.id === context.id);
      const access = policy && server ? effectiveAccess(policy, server) : { visible: false, withoutAsking: false };
      grid.append(
        row(
          context.id,
          server ? server.name || server.host : "",
          [
            ["serverVisibility", plain(access.visible)],
            ["serverAsk", plain(access.withoutAsking)],
          ],
          enabled,
        ),
      );
    } else {
      grid.classList.add("folder-access-table");
      grid.classList.toggle("without-codex", !enabled);
      const headings = makeElement("tr", "folder-access-headings");
      headings.append(
        makeElement("th", "", translate("serversPanelTitle")),
        makeElement("th", "", enabled ? translate("codexDiscover") : ""),
        makeElement("th", "", enabled ? translate("codexWithoutAsking") : ""),
      );
      grid.append(headings);
      const members = servers.filter((server) => server.folderId === context.id);
      if (enabled) {
        const own = policy ? folderAccess(policy, context.id) : { visible: false, withoutAsking: false };
        const each = members.map((server) =>
          policy ? effectiveAccess(policy, server) : { visible: false, withoutAsking: false },
        );
        grid.append(
          row(
            context.id,
            translate("codexFolderDefaults"),
            [
              ["folderVisibility", folderSwitchState([own.visible, ...each.map((access) => access.visible)])],
              ["folderAsk", folderSwitchState([own.withoutAsking, ...each.map((access) => access.withoutAsking)])],
            ],
            enabled,
            "folder-access-defaults",
          ),
        );
      }
      for (const server of members) {
        const access = policy ? effectiveAccess(policy, server) : { visible: false, withoutAsking: false };
        grid.append(
          row(
            server.id,
            server.name || server.host,
            [
              ["serverVisibility", plain(access.visible)],
              ["serverAsk", plain(access.withoutAsking)],
            ],
            enabled,
          ),
        );
      }
    }
    table.replaceChildren(grid);
    if (focused) section.querySelector<HTMLInputElement>(`input[data-right="${CSS.escape(focused)}"]`)?.focus();
  }

  const unsubscribe = [
    context.onChange(draw),
    onLanguageChange(draw),
    subscribeServers(draw),
  ];
  draw();
  load()
    .catch(() => {
      status.textContent = translate("codexError");
    })
    .finally(draw);
  return () => {
    disposed = true;
    for (const stop of unsubscribe) stop();
    section.remove();
  };
}
