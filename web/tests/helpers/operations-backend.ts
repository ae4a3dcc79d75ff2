// A stand-in for the back end's operation table, answering the page's operation commands
// through the shell fake: pending, begin, decide, progress, complete, catalogue and policy.
// It keeps the table's rules that the page relies on: an operation leaves the pending list
// once begun or finished, only a begun one takes a result without "error", and a result,
// once stored, never changes.
import { shell } from "./shell-fake";

export interface StoredOperation {
  id: string;
  kind: string;
  arguments: Record<string, unknown>;
  approved: boolean;
  begun: boolean;
  result?: unknown;
  decisions: string[];
  progress: string[];
  // Refusal of "codex_begin", as the back end's checks would give it.
  refuseBegin?: string;
  // Listed by this many fetches, then gone (expired or cancelled meanwhile).
  listings?: number;
}

const hasError = (result: unknown): boolean =>
  typeof result === "object" && result !== null && typeof (result as { error?: unknown }).error === "string";

export class OperationsBackend {
  readonly operations = new Map<string, StoredOperation>();
  readonly refused: Array<{ command: string; id: string; error: string }> = [];
  failCatalog = false;
  // While set, "codex_pending" answers only when the test releases it.
  holdPending = false;
  private held: Array<() => void> = [];

  constructor() {
    shell.answers.set("codex_pending", () => this.pending());
    shell.answers.set("codex_begin", (args) => this.begin(String(args.operationId)));
    shell.answers.set("codex_decide", (args) => this.decide(String(args.operationId), String(args.decision)));
    shell.answers.set("codex_progress", (args) => this.progress(String(args.operationId), String(args.progress)));
    shell.answers.set("codex_complete", (args) => this.complete(String(args.operationId), args.result));
    shell.answers.set("codex_catalog", () => (this.failCatalog ? Promise.reject("codex-library-invalid") : null));
    shell.answers.set("codex_policy", () => ({ saveCommands: true }));
  }

  add(operation: Partial<StoredOperation> & { id: string; kind: string }): StoredOperation {
    const stored: StoredOperation = { arguments: {}, approved: true, begun: false, decisions: [], progress: [], ...operation };
    this.operations.set(stored.id, stored);
    return stored;
  }

  // A new operation and the event that tells its window.
  request(operation: Partial<StoredOperation> & { id: string; kind: string }): StoredOperation {
    const stored = this.add(operation);
    shell.emit("codex-operation", null);
    return stored;
  }

  releasePending(): void {
    this.holdPending = false;
    for (const release of this.held.splice(0)) release();
  }

  calls(command: string, id: string): number {
    return shell.calls.filter((call) => call.command === command && call.args.operationId === id).length;
  }

  private refuse(command: string, id: string, error: string): Promise<never> {
    this.refused.push({ command, id, error });
    return Promise.reject(error);
  }

  private pending(): Promise<unknown> {
    const listed = [...this.operations.values()].filter((operation) => {
      if (operation.begun || operation.result !== undefined) return false;
      if (operation.listings === undefined) return true;
      operation.listings -= 1;
      return operation.listings >= 0;
    });
    const answer = listed.map(({ id, kind, arguments: args, approved }) => ({ id, kind, arguments: args, approved, result: null }));
    if (!this.holdPending) return Promise.resolve(answer);
    return new Promise((resolve) => this.held.push(() => resolve(answer)));
  }

  private begin(id: string): Promise<unknown> {
    const operation = this.operations.get(id);
    if (!operation || operation.begun || operation.result !== undefined) return this.refuse("codex_begin", id, "codex-operation-unavailable");
    if (operation.refuseBegin) return this.refuse("codex_begin", id, operation.refuseBegin);
    if (!operation.approved) return this.refuse("codex_begin", id, "codex-approval-required");
    operation.begun = true;
    return Promise.resolve({ id, kind: operation.kind, arguments: operation.arguments, approved: true, result: null });
  }

  private decide(id: string, decision: string): Promise<unknown> {
    const operation = this.operations.get(id);
    if (!operation || operation.begun || operation.result !== undefined) return this.refuse("codex_decide", id, "codex-operation-unavailable");
    operation.decisions.push(decision);
    if (decision === "deny") operation.result = { error: "codex-user-denied" };
    else if (operation.kind === "share_all") {
      operation.begun = true;
      operation.result = { mode: decision, shared: 1 };
    } else operation.approved = true;
    return Promise.resolve(null);
  }

  private progress(id: string, value: string): Promise<unknown> {
    const operation = this.operations.get(id);
    if (!operation || !operation.begun || operation.result !== undefined) return this.refuse("codex_progress", id, "codex-operation-unavailable");
    operation.progress.push(value);
    return Promise.resolve(null);
  }

  private complete(id: string, result: unknown): Promise<unknown> {
    const operation = this.operations.get(id);
    if (!operation || operation.result !== undefined || !(operation.begun || hasError(result))) {
      return this.refuse("codex_complete", id, "codex-operation-unavailable");
    }
    operation.result = result;
    return Promise.resolve(null);
  }
}
