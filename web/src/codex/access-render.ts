// Draws the access table: one row per server (and the folder's defaults), a switch per
// right, and for a folder its edit and new-server buttons.
import { translate } from "../i18n";
import type { ServerRecord } from "../library";
import { isLocked } from "../security";
import { readServers } from "../servers/server-store";
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import { iconMarkup } from "../widgets/core/icons";
import { codexPolicy, effectiveAccess, type EffectiveAccess } from "./policy-cache";
import { codexEnabled } from "./state";
import { folderSwitchState, type AccessEditorHost, type AccessTableState, type Right, type SwitchState } from "./access-rights";


export interface AccessRenderHost {
  id: string;
  isFolder: boolean;
  editorHost: AccessEditorHost | undefined;
  table: AccessTableState;
  section: HTMLElement;
  status: HTMLElement;
  change(rowId: string, right: Right, ticked: boolean): Promise<void>;
  reorderable(line: HTMLTableRowElement, server: ServerRecord, name: string, header: HTMLElement): void;
  focusSwitch(right: string): void;
}

// Answers the drawing function.
export function createAccessRender(host: AccessRenderHost): () => void {
  const { id, isFolder, editorHost, table: shown, section, status } = host;
  const focusSwitch = (right: string): void => host.focusSwitch(right);
  const change = (rowId: string, right: Right, ticked: boolean): Promise<void> => host.change(rowId, right, ticked);
  const reorderable = (line: HTMLTableRowElement, server: ServerRecord, name: string, header: HTMLElement): void =>
    host.reorderable(line, server, name, header);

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
    box.disabled = shown.busy || !shown.loaded || isLocked() || !enabled;
    box.addEventListener("change", () => detach(change(rowId, right, box.checked), "Unable to change an agent access setting"));
    label.append(box);
    if (!isFolder) label.append(makeElement("span", "", text));
    label.hidden = !enabled;
    cell.append(label);
    return cell;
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
    if (shown.disposed) return;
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

  return draw;
}
