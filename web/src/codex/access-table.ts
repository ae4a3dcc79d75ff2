// The agent's access to saved servers and server folders, as a section of their editor
// pages: "Show to Codex" and "Skip connection approval" for one server, or for a folder
// (mixed while its servers differ) and each server in it. The folder table is also the
// folder's list of servers: reordered by dragging or Alt+Up/Down, each with its edit button,
// and a button for a new server in the folder. Every switch change is a read-modify-write
// of the stored policy under the policy lock shared by all windows.
import { onLanguageChange, translate } from "../i18n";
import type { ServerRecord } from "../library";
import { invoke } from "../platform";
import { isLocked } from "../security";
import { changeServers, readServers, subscribeServers } from "../servers/server-store";
import { makeElement } from "../widgets/elements";
import { iconMarkup } from "../widgets/core/icons";
import {
  codexPolicy,
  effectiveAccess,
  policyListeners,
  readPolicy,
  refreshCodexPolicy,
  withPolicyLock,
  type CodexPolicy,
  type EffectiveAccess,
} from "./policy-cache";
import { codexEnabled, onCodexChange } from "./state";
import { detach } from "../support/detach";

export type FolderRight = "folderVisibility" | "folderAsk";
export type ServerRight = "serverVisibility" | "serverAsk";
type Right = FolderRight | ServerRight;
type Filed = Pick<ServerRecord, "id" | "folderId">;

// Opens server editors from the folder table; the tab manager offers it.
export interface AccessEditorHost {
  openEditor(type: "server", recordId?: string, folderId?: string | null): void;
}

export interface SwitchState {
  checked: boolean;
  mixed: boolean;
}

// Ticked when the folder and all its servers have the right, mixed when only some do.
export function folderSwitchState(
  policy: CodexPolicy,
  folderId: string,
  right: keyof EffectiveAccess,
  servers: readonly Filed[],
): SwitchState {
  const values = [
    effectiveAccess(policy, folderId, null, true)[right],
    ...servers.filter((server) => server.folderId === folderId).map((server) => effectiveAccess(policy, server.id, folderId, false)[right]),
  ];
  const ticked = values.filter(Boolean).length;
  return { checked: ticked === values.length, mixed: ticked > 0 && ticked < values.length };
}

// A folder's switch: the folder's entry, and its servers follow the folder again.
export function setFolderRight(policy: CodexPolicy, folderId: string, right: FolderRight, ticked: boolean, servers: readonly Filed[]): void {
  policy[right][folderId] = right === "folderAsk" ? !ticked : ticked;
  const serverRight: ServerRight = right === "folderVisibility" ? "serverVisibility" : "serverAsk";
  for (const server of servers) if (server.folderId === folderId) delete policy[serverRight][server.id];
}

const isFolderRight = (right: Right): right is FolderRight => right === "folderVisibility" || right === "folderAsk";

// Builds the section into `container`; returns its dispose function. `id` is the saved
// server's id, or the server folder's id.
export function createServerAccessTable(container: HTMLElement, id: string, isFolder: boolean, editorHost?: AccessEditorHost): () => void {
  const section = makeElement("section", "codex-bookmark-access");
  const status = makeElement("p", "settings-error");
  status.setAttribute("role", "status");
  container.append(section);
  let busy = false;
  let loaded = false;
  let disposed = false;
  let dragged: string | undefined;

  const members = (): ServerRecord[] => readServers().servers.filter((server) => server.folderId === id);
  const switchFor = (right: string): HTMLInputElement | undefined =>
    [...section.querySelectorAll<HTMLInputElement>("input[data-right]")].find((box) => box.dataset.right === right);
  const focusSwitch = (right: string): void => switchFor(right)?.focus();

  async function change(rowId: string, right: Right, ticked: boolean): Promise<void> {
    if (busy || !loaded || disposed || isLocked()) return;
    const key = `${right}:${rowId}`;
    busy = true;
    status.textContent = "";
    draw();
    try {
      await withPolicyLock(async () => {
        const fresh = readPolicy(await invoke("codex_policy"));
        if (isFolderRight(right)) setFolderRight(fresh, rowId, right, ticked, readServers().servers);
        else fresh[right][rowId] = right === "serverAsk" ? !ticked : ticked;
        delete fresh.approvedCommandIds;
        await invoke("codex_set_policy", { value: fresh });
        await refreshCodexPolicy();
      });
    } catch {
      status.textContent = translate("codexError");
    }
    busy = false;
    draw();
    const active = document.activeElement;
    if (!disposed && (active === document.body || active === null || section.contains(active))) focusSwitch(key);
  }

  async function move(serverId: string, beforeId: string | null): Promise<void> {
    if (busy || disposed || isLocked()) return;
    const order = members().map((server) => server.id);
    if (!order.includes(serverId) || (beforeId !== null && !order.includes(beforeId))) return;
    busy = true;
    status.textContent = "";
    draw();
    try {
      await changeServers({ type: "move-server", id: serverId, folderId: id, beforeId });
    } catch {
      status.textContent = translate("serverStorageError");
    }
    busy = false;
    draw();
    [...section.querySelectorAll<HTMLButtonElement>(".folder-server-grip")]
      .find((grip) => grip.dataset.serverId === serverId)
      ?.focus({ preventScroll: true });
  }

  function permission(rowId: string, name: string, right: Right, state: SwitchState, enabled: boolean): HTMLTableCellElement {
    const cell = makeElement("td");
    const label = makeElement("label", "codex-permission");
    const box = makeElement("input");
    box.type = "checkbox";
    box.checked = state.checked;
    box.indeterminate = state.mixed;
    box.dataset.right = `${right}:${rowId}`;
    const discover = right === "serverVisibility" || right === "folderVisibility";
    const text = translate(discover ? "codexDiscover" : "codexWithoutAsking");
    box.title = translate(discover ? "codexDiscoverHelp" : "codexWithoutAskingHelp");
    box.setAttribute("aria-label", `${text}: ${name}`);
    box.disabled = busy || !loaded || isLocked() || !enabled;
    box.addEventListener("change", () => detach(change(rowId, right, box.checked), "Unable to change an agent access setting"));
    label.append(box);
    if (!isFolder) label.append(makeElement("span", "", text));
    label.hidden = !enabled;
    cell.append(label);
    return cell;
  }

  function clearDropMarks(): void {
    for (const row of section.querySelectorAll(".drop-before, .drop-after")) row.classList.remove("drop-before", "drop-after");
  }

  // Dropping on a row's upper half puts the dragged server before it, on its lower half before
  // the server that follows it (at the end when none does).
  function upperHalf(row: HTMLElement, event: DragEvent): boolean {
    const box = row.getBoundingClientRect();
    return event.clientY < box.top + box.height / 2;
  }

  function reorderable(line: HTMLTableRowElement, server: ServerRecord, name: string, header: HTMLElement): void {
    const grip = makeElement("button", "folder-server-grip", "⠿");
    grip.type = "button";
    grip.title = translate("folderServerReorder");
    grip.setAttribute("aria-label", `${grip.title}: ${name}`);
    grip.draggable = true;
    grip.dataset.serverId = server.id;
    grip.disabled = busy || isLocked();
    grip.addEventListener("dragstart", (event) => {
      dragged = server.id;
      event.dataTransfer?.setData("text/plain", server.id);
      if (event.dataTransfer) event.dataTransfer.effectAllowed = "move";
    });
    grip.addEventListener("dragend", () => {
      dragged = undefined;
      clearDropMarks();
    });
    grip.addEventListener("keydown", (event) => {
      if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
      event.preventDefault();
      const order = members().map((entry) => entry.id);
      const at = order.indexOf(server.id);
      if (event.key === "ArrowUp") {
        if (at > 0) detach(move(server.id, order[at - 1]), "Unable to reorder the agent access list");
      } else if (at >= 0 && at < order.length - 1) {
        detach(move(server.id, order[at + 2] ?? null), "Unable to reorder the agent access list");
      }
    });
    header.append(grip);

    const target = (): boolean => dragged !== undefined && dragged !== server.id && !busy && !isLocked();
    line.addEventListener("dragover", (event) => {
      if (!target()) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
      const upper = upperHalf(line, event);
      line.classList.toggle("drop-before", upper);
      line.classList.toggle("drop-after", !upper);
    });
    line.addEventListener("dragleave", () => clearDropMarks());
    line.addEventListener("drop", (event) => {
      const moving = dragged;
      const allowed = target();
      clearDropMarks();
      dragged = undefined;
      if (!allowed || moving === undefined) return;
      event.preventDefault();
      const order = members().map((entry) => entry.id);
      const beforeId = upperHalf(line, event) ? server.id : (order[order.indexOf(server.id) + 1] ?? null);
      if (beforeId === moving) return;
      detach(move(moving, beforeId), "Unable to reorder the agent access list");
    });
  }

  function row(
    rowId: string,
    name: string,
    rights: Array<[Right, SwitchState]>,
    enabled: boolean,
    options: { className?: string; server?: ServerRecord } = {},
  ): HTMLTableRowElement {
    const line = makeElement("tr", options.className ?? "");
    const header = makeElement("th");
    header.scope = "row";
    if (isFolder && editorHost && options.server) reorderable(line, options.server, name, header);
    header.append(makeElement("span", "", name));
    line.append(header, ...rights.map(([right, state]) => permission(rowId, name, right, state, enabled)));
    if (isFolder) {
      const last = makeElement("td");
      if (editorHost && options.server) {
        const server = options.server;
        const edit = makeElement("button", "toolbar-button");
        edit.type = "button";
        edit.innerHTML = iconMarkup("edit");
        edit.title = translate("editServer");
        edit.setAttribute("aria-label", `${edit.title}: ${name}`);
        edit.addEventListener("click", () => editorHost.openEditor("server", server.id));
        last.append(edit);
      }
      line.append(last);
    }
    return line;
  }

  const plain = (checked: boolean): SwitchState => ({ checked, mixed: false });
  const serverRights = (access: EffectiveAccess): Array<[Right, SwitchState]> => [
    ["serverVisibility", plain(access.visible)],
    ["serverAsk", plain(access.withoutAsking)],
  ];

  function draw(): void {
    if (disposed) return;
    const active = document.activeElement;
    const focused = active instanceof HTMLInputElement && section.contains(active) ? active.dataset.right : undefined;
    const enabled = codexEnabled();
    const policy = codexPolicy();
    const library = readServers();
    section.hidden = !isFolder && !enabled;
    const heading = makeElement("h2", "", translate(enabled ? "codexTitle" : "serversPanelTitle"));
    const holder = makeElement("div");
    const table = makeElement("table", "codex-access-table");
    holder.append(table);
    if (!isFolder) {
      const server = library.servers.find((entry) => entry.id === id);
      table.append(row(id, server ? server.name || server.host : "", serverRights(effectiveAccess(policy, id, server?.folderId ?? null, false)), enabled));
    } else {
      table.classList.add("folder-access-table");
      table.classList.toggle("without-codex", !enabled);
      const headings = makeElement("tr", "folder-access-headings");
      const column = (text: string, tooltip = ""): HTMLTableCellElement => {
        const cell = makeElement("th", "", text);
        cell.scope = "col";
        if (tooltip) cell.title = tooltip;
        return cell;
      };
      headings.append(
        column(translate("serversPanelTitle")),
        column(enabled ? translate("codexDiscover") : "", translate("codexDiscoverHelp")),
        column(enabled ? translate("codexWithoutAsking") : "", translate("codexWithoutAskingHelp")),
        column(""),
      );
      table.append(headings);
      const servers = library.servers.filter((server) => server.folderId === id);
      if (enabled) {
        table.append(
          row(
            id,
            translate("codexFolderDefaults"),
            [
              ["folderVisibility", folderSwitchState(policy, id, "visible", servers)],
              ["folderAsk", folderSwitchState(policy, id, "withoutAsking", servers)],
            ],
            enabled,
            { className: "folder-access-defaults" },
          ),
        );
      }
      for (const server of servers) {
        table.append(row(server.id, server.name || server.host, serverRights(effectiveAccess(policy, server.id, id, false)), enabled, { server }));
      }
      if (editorHost) {
        const add = makeElement("button", "command-button folder-add-server", `+ ${translate("newServer")}`);
        add.type = "button";
        add.addEventListener("click", () => editorHost.openEditor("server", undefined, id));
        holder.append(add);
      }
    }
    section.replaceChildren(heading, holder, status);
    if (focused) focusSwitch(focused);
  }

  const stops = [onCodexChange(draw), onLanguageChange(draw), subscribeServers(draw)];
  policyListeners.add(draw);
  draw();
  refreshCodexPolicy().then(
    () => {
      loaded = true;
      draw();
    },
    () => {
      status.textContent = translate("codexError");
      draw();
    },
  );
  return () => {
    disposed = true;
    for (const stop of stops) stop();
    policyListeners.delete(draw);
    section.remove();
  };
}
