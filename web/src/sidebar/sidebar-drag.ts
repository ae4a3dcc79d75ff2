// Reordering a library sidebar by dragging: a press on a row or a folder row
// arms a drag, 5 pixels of movement start it, and the release hands one move
// action to the sidebar's save. Escape, a cancel, a resize, losing focus or
// any redraw of the sidebar end it without a move.
import type { LibraryAction } from "../library";
import { computeDropPosition, type Box, type DropPosition, type GroupGeometry } from "../widgets/core/drop-position";
import { makeElement } from "../widgets/elements";

const START_DISTANCE = 5;
const EDGE = 24;
const MAX_STEP = 24;
const STEP_PER_MS = 0.48;

export interface DragHost {
  root: HTMLElement;
  list: HTMLElement;
  // Whether a press may arm a drag now (no save runs, no search text).
  mayArm(): boolean;
  save(action: LibraryAction): void;
  // Opens a folded group so that the moved item shows once drawn.
  openGroup(key: string): void;
}

export interface SidebarDrag {
  // Ends any drag without a move.
  end(): void;
}

interface Subject {
  kind: "folder" | "item";
  id: string;
  element: HTMLElement;
}

function box(rect: DOMRect): Box {
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width };
}

// The drawn groups as computeDropPosition reads them.
function measure(list: HTMLElement): GroupGeometry[] {
  return Array.from(list.querySelectorAll<HTMLElement>(":scope > .command-group")).map((section) => {
    const key = section.dataset.folderKey ?? "";
    const header = section.querySelector<HTMLElement>(":scope > .command-folder-row");
    const rows = Array.from(section.querySelectorAll<HTMLElement>(":scope > .command-children .saved-command"));
    return {
      id: key === "" ? null : key,
      bounds: box(section.getBoundingClientRect()),
      headerBottom: header ? header.getBoundingClientRect().bottom : section.getBoundingClientRect().top,
      items: rows.map((row) => {
        const outer = row.parentElement?.classList.contains("server-bookmark") ? row.parentElement : row;
        return { id: row.dataset.commandId ?? "", bounds: box(outer.getBoundingClientRect()) };
      }),
    };
  });
}

export function installSidebarDrag(host: DragHost): SidebarDrag {
  const { root, list } = host;
  const line = makeElement("div", "command-insertion-line");
  line.setAttribute("aria-hidden", "true");
  let subject: Subject | undefined;
  let pointerId = -1;
  let pressX = 0;
  let pressY = 0;
  let x = 0;
  let y = 0;
  let started = false;
  let preview: HTMLElement | undefined;
  let highlighted: HTMLElement | undefined;
  let position: DropPosition | undefined;
  let frame: number | undefined;
  let previousFrame = 0;
  let justDragged = false;

  function clearMarks(): void {
    highlighted?.classList.remove("command-drop-into");
    highlighted = undefined;
    line.remove();
  }

  function locate(): void {
    if (!subject) return;
    clearMarks();
    position = computeDropPosition(subject.kind, measure(list), x, y, box(list.getBoundingClientRect()));
    if (!position) return;
    if (position.line) {
      line.style.left = `${position.line.x}px`;
      line.style.top = `${position.line.y}px`;
      line.style.width = `${position.line.width}px`;
      document.body.append(line);
    } else {
      const key = position.groupId ?? "";
      highlighted = Array.from(list.querySelectorAll<HTMLElement>(":scope > .command-group")).find(
        (section) => (section.dataset.folderKey ?? "") === key,
      );
      highlighted?.classList.add("command-drop-into");
    }
  }

  function end(): void {
    if (!subject) return;
    if (started) {
      try {
        if (root.hasPointerCapture?.(pointerId)) root.releasePointerCapture(pointerId);
      } catch {
        // The pointer is gone already.
      }
      setTimeout(() => {
        justDragged = false;
      }, 0);
    }
    preview?.remove();
    preview = undefined;
    subject.element.classList.remove("command-dragging");
    document.body.classList.remove("command-sorting");
    clearMarks();
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = undefined;
    subject = undefined;
    position = undefined;
    started = false;
    pointerId = -1;
  }

  function autoScroll(time: number): void {
    if (!subject || !started) return;
    const elapsed = time - previousFrame;
    previousFrame = time;
    const bounds = list.getBoundingClientRect();
    const inside = x >= bounds.left && x <= bounds.right && y >= bounds.top && y <= bounds.bottom;
    if (inside) {
      const step = Math.min(MAX_STEP, STEP_PER_MS * Math.max(0, elapsed));
      const before = list.scrollTop;
      if (y - bounds.top < EDGE) list.scrollTop -= step;
      else if (bounds.bottom - y < EDGE) list.scrollTop += step;
      if (list.scrollTop !== before) locate();
    }
    frame = requestAnimationFrame(autoScroll);
  }

  function start(): void {
    if (!subject) return;
    started = true;
    justDragged = true;
    try {
      root.setPointerCapture?.(pointerId);
    } catch {
      // Capture is a help, not a need: the window's listeners follow the pointer.
    }
    subject.element.classList.add("command-dragging");
    const label = subject.element.querySelector(".command-label");
    preview = makeElement("div", "command-sort-preview", (label ?? subject.element).textContent ?? "");
    document.body.append(preview);
    document.body.classList.add("command-sorting");
    previousFrame = performance.now();
    frame = requestAnimationFrame(autoScroll);
  }

  function subjectAt(target: EventTarget | null): Subject | undefined {
    if (!(target instanceof Element)) return undefined;
    if (target.closest(".command-icon") || target.closest(".command-preview-body")) return undefined;
    const row = target.closest<HTMLElement>(".saved-command");
    if (row && list.contains(row) && row.dataset.commandId) return { kind: "item", id: row.dataset.commandId, element: row };
    const folderRow = target.closest<HTMLElement>(".command-folder-row");
    const folderId = folderRow?.dataset.folderId;
    if (folderRow && list.contains(folderRow) && folderId) return { kind: "folder", id: folderId, element: folderRow };
    return undefined;
  }

  list.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || event.ctrlKey || !event.isPrimary || !host.mayArm()) return;
    const found = subjectAt(event.target);
    if (!found) return;
    end();
    subject = found;
    pointerId = event.pointerId;
    pressX = x = event.clientX;
    pressY = y = event.clientY;
  });

  window.addEventListener(
    "pointermove",
    (event) => {
      if (!subject || event.pointerId !== pointerId) return;
      x = event.clientX;
      y = event.clientY;
      if (!started) {
        if (Math.hypot(x - pressX, y - pressY) < START_DISTANCE) return;
        start();
      }
      event.preventDefault();
      if (preview) preview.style.transform = `translate(${x + 12}px, ${y + 10}px)`;
      locate();
    },
    { passive: false },
  );

  window.addEventListener("pointerup", (event) => {
    if (!subject || event.pointerId !== pointerId) return;
    x = event.clientX;
    y = event.clientY;
    const moved = subject;
    const wasStarted = started;
    if (wasStarted) locate();
    const target = position;
    end();
    if (!wasStarted || !target) return;
    if (moved.kind === "folder") {
      host.save({ type: "move-folder", id: moved.id, beforeId: target.beforeId ?? null });
    } else {
      host.openGroup(target.groupId ?? "");
      host.save({ type: "move-command", id: moved.id, folderId: target.groupId, beforeId: target.beforeId ?? null });
    }
  });

  window.addEventListener("pointercancel", (event) => {
    if (subject && event.pointerId === pointerId) end();
  });
  window.addEventListener("resize", end);
  window.addEventListener("blur", end);
  window.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !subject) return;
    event.preventDefault();
    end();
  });
  list.addEventListener("scroll", () => {
    if (started) locate();
  });
  root.addEventListener(
    "click",
    (event) => {
      if (!justDragged) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
  return { end };
}
