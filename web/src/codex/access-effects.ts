// The access table's writes: a switch's change, a read-modify-write of the stored policy
// under the policy lock shared by all windows, and a server moved within its folder.
import { translate } from "../i18n";
import type { ServerRecord } from "../library";
import { invoke } from "../platform";
import { isLocked } from "../security";
import { changeServers, readServers } from "../servers/server-store";
import { readPolicy, refreshCodexPolicy, withPolicyLock } from "./policy-cache";
import { isFolderRight, setFolderRight, type AccessTableState, type Right } from "./access-rights";

export interface AccessEffectsHost {
  // The saved server's id, or the server folder's id.
  id: string;
  table: AccessTableState;
  section: HTMLElement;
  status: HTMLElement;
  members(): ServerRecord[];
  draw(): void;
  focusSwitch(right: string): void;
}

export interface AccessEffects {
  change(rowId: string, right: Right, ticked: boolean): Promise<void>;
  move(serverId: string, beforeId: string | null): Promise<void>;
}

export function createAccessEffects(host: AccessEffectsHost): AccessEffects {
  const { id, table: state, section, status } = host;
  const draw = (): void => host.draw();
  const members = (): ServerRecord[] => host.members();
  const focusSwitch = (right: string): void => host.focusSwitch(right);

  async function change(rowId: string, right: Right, ticked: boolean): Promise<void> {
    if (state.busy || !state.loaded || state.disposed || isLocked()) return;
    const key = `${right}:${rowId}`;
    state.busy = true;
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
    state.busy = false;
    draw();
    const active = document.activeElement;
    if (!state.disposed && (active === document.body || active === null || section.contains(active))) focusSwitch(key);
  }

  async function move(serverId: string, beforeId: string | null): Promise<void> {
    if (state.busy || state.disposed || isLocked()) return;
    const order = members().map((server) => server.id);
    if (!order.includes(serverId) || (beforeId !== null && !order.includes(beforeId))) return;
    state.busy = true;
    status.textContent = "";
    draw();
    try {
      await changeServers({ type: "move-server", id: serverId, folderId: id, beforeId });
    } catch {
      status.textContent = translate("serverStorageError");
    }
    state.busy = false;
    draw();
    [...section.querySelectorAll<HTMLButtonElement>(".folder-server-grip")]
      .find((grip) => grip.dataset.serverId === serverId)
      ?.focus({ preventScroll: true });
  }

  return { change, move };
}
