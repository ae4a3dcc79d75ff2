// The folder table's servers reordered by dragging their grip or by Alt+Up/Down on it.
import { translate } from "../i18n";
import type { ServerRecord } from "../library";
import { isLocked } from "../security";
import { detach } from "../support/detach";
import { makeElement } from "../widgets/elements";
import type { AccessTableState } from "./access-rights";

export interface ReorderHost {
  table: AccessTableState;
  section: HTMLElement;
  members(): ServerRecord[];
  move(serverId: string, beforeId: string | null): Promise<void>;
}

// Answers the function that makes one server's row reorderable.
export function bindReorder(host: ReorderHost): (line: HTMLTableRowElement, server: ServerRecord, name: string, header: HTMLElement) => void {
  const { table: state, section } = host;
  let dragged: string | undefined;
  const members = (): ServerRecord[] => host.members();
  const move = (serverId: string, beforeId: string | null): Promise<void> => host.move(serverId, beforeId);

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
    grip.disabled = state.busy || isLocked();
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

    const target = (): boolean => dragged !== undefined && dragged !== server.id && !state.busy && !isLocked();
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

  return reorderable;
}
