// The WireGuard page's state between its save and its connectivity check, without the DOM:
// what may start, whose answers still count, and which save error a change mends.
import type { CheckStatus } from "./editor-rules";

export type SaveFaultAbout = "config" | "name";

export class WireGuardPageState {
  saving = false;
  checking = false;
  disposed = false;
  status: CheckStatus | undefined;
  checkError = "";
  private requestId: string | undefined;
  // Bumped by each lock: a save that began before it no longer reports.
  private lockGeneration = 0;
  private errorAbout: SaveFaultAbout | undefined;

  // Neither a save nor a check starts while either runs, once the page is gone or while locked.
  mayStart(locked: boolean): boolean {
    return !(this.saving || this.checking || this.disposed || locked);
  }

  // The save and check buttons, also off for a saved profile that is gone.
  buttonsBlocked(gone: boolean, locked: boolean): boolean {
    return this.saving || this.checking || gone || locked;
  }

  startCheck(requestId: string): void {
    this.requestId = requestId;
    this.checking = true;
    this.status = undefined;
    this.checkError = "";
  }

  // Answers of a check that was cancelled or replaced are dropped; each step answers
  // whether its own check is still the current one.
  progress(requestId: string, status: CheckStatus): boolean {
    if (this.requestId !== requestId) return false;
    this.status = status;
    return true;
  }

  checkFailed(requestId: string, text: string): void {
    if (this.requestId === requestId) this.checkError = text;
  }

  checkEnded(requestId: string): boolean {
    if (this.requestId !== requestId) return false;
    this.requestId = undefined;
    this.checking = false;
    return true;
  }

  // Forgets the check; answers the request the back end is to stop, if one ran.
  cancelCheck(): string | undefined {
    const forgotten = this.requestId;
    this.requestId = undefined;
    this.checking = false;
    this.status = undefined;
    this.checkError = "";
    return forgotten;
  }

  // Answers the generation the save's outcome is checked against.
  startSave(): number {
    this.saving = true;
    return this.lockGeneration;
  }

  // A save's outcome counts while the page is open and no lock came in between.
  saveCounts(generation: number): boolean {
    return !this.disposed && generation === this.lockGeneration;
  }

  locked(): string | undefined {
    this.lockGeneration += 1;
    return this.cancelCheck();
  }

  errorShown(text: string, about?: SaveFaultAbout): void {
    this.errorAbout = text === "" ? undefined : about;
  }

  // Whether mending `what` clears the error on show.
  mends(what: SaveFaultAbout): boolean {
    return this.errorAbout === what;
  }

  // A tab moves to another window only with nothing under way and nothing typed to lose.
  mayTransfer(configText: string): boolean {
    return !this.saving && !this.checking && configText === "";
  }
}

// The folder choices: none first, then the folders, then a chosen folder that is gone.
export function folderOptions(
  folders: ReadonlyArray<{ id: string; name: string }>,
  chosen: string,
  texts: { none: string; missing: string },
): Array<{ value: string; text: string }> {
  const options = [{ value: "", text: texts.none }, ...folders.map((folder) => ({ value: folder.id, text: folder.name }))];
  if (chosen && !folders.some((folder) => folder.id === chosen)) options.push({ value: chosen, text: texts.missing });
  return options;
}

// What a save sends: a saved profile keeps its configuration, a new one sends the text.
export function saveRequest(
  isNew: boolean,
  entityId: string,
  fields: { name: string; folderId: string | null; config: string },
): { id: string | null; name: string; folderId: string | null; config: string } {
  return { id: isNew ? null : entityId, name: fields.name, folderId: fields.folderId, config: isNew ? fields.config : "" };
}
