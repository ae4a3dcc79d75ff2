// The read-only overview of which saved servers and folders the agent sees, and whether
// it may connect to them without asking.
import { translate, type TranslationKey } from "../i18n";
import type { ServerLibrary } from "../library";
import { makeElement } from "../widgets/elements";
import { codexPolicy, effectiveAccess } from "./policy-cache";

export const storageError = (key: TranslationKey): HTMLElement => makeElement("p", "settings-error", translate(key));

function overviewRows(servers: ServerLibrary): Array<{ name: string; member: boolean; visible: boolean; withoutAsking: boolean }> {
  const policy = codexPolicy();
  const rows: Array<{ name: string; member: boolean; visible: boolean; withoutAsking: boolean }> = [];
  const serverName = (server: ServerLibrary["servers"][number]): string => server.name || server.host;
  for (const folder of servers.folders) {
    const folderAccess = effectiveAccess(policy, folder.id, null, true);
    const members = servers.servers
      .filter((server) => server.folderId === folder.id)
      .map((server) => ({ server, access: effectiveAccess(policy, server.id, folder.id, false) }))
      .filter(({ access }) => access.visible);
    if (!folderAccess.visible && members.length === 0) continue;
    rows.push({ name: folder.name, member: false, ...folderAccess });
    for (const { server, access } of members) rows.push({ name: serverName(server), member: true, ...access });
  }
  for (const server of servers.servers) {
    if (server.folderId !== null && servers.folders.some((folder) => folder.id === server.folderId)) continue;
    const access = effectiveAccess(policy, server.id, null, false);
    if (access.visible) rows.push({ name: serverName(server), member: false, ...access });
  }
  return rows;
}

export function drawOverview(overviewSummary: HTMLElement, overviewBody: HTMLElement, servers: ServerLibrary | undefined): void {
  overviewSummary.textContent = translate("codexServerAccessOverview");
  if (!servers) {
    overviewBody.replaceChildren(storageError("serverStorageError"));
    return;
  }
  const rows = overviewRows(servers);
  if (rows.length === 0) {
    overviewBody.replaceChildren(makeElement("p", "settings-hint", translate("codexNoServerAccess")));
    return;
  }
  const table = makeElement("table", "codex-access-table folder-access-table");
  const headings = makeElement("tr", "folder-access-headings");
  const columns: TranslationKey[] = ["serversPanelTitle", "codexDiscover", "codexWithoutAsking"];
  headings.append(...columns.map((key) => makeElement("th", "", translate(key))));
  table.append(headings);
  for (const row of rows) {
    const line = makeElement("tr");
    const header = makeElement("th", row.member ? "codex-overview-member" : "", row.name);
    header.scope = "row";
    line.append(header);
    for (const [checked, column] of [
      [row.visible, "codexDiscover"],
      [row.withoutAsking, "codexWithoutAsking"],
    ] as const) {
      const box = makeElement("input");
      box.type = "checkbox";
      box.checked = checked;
      box.disabled = true;
      box.setAttribute("aria-label", `${translate(column)}: ${row.name}`);
      const cell = makeElement("td");
      cell.append(box);
      line.append(cell);
    }
    table.append(line);
  }
  overviewBody.replaceChildren(table);
}

