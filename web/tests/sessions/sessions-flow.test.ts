// @vitest-environment node
// The session's steps without a DOM: the real state machine, a back end whose answers the
// test gives by hand, and one log of what the steps asked of the back end and the page.
import { describe, expect, it } from "vitest";
import type { ConnectionSettings } from "../../src/library/core/records";
import { REJECTIONS } from "../../src/platform/commands";
import type { ConnectionRequest } from "../../src/sessions/core/connection-request";
import type { HostKeyQuestion, SessionEvent } from "../../src/sessions/core/session-events";
import { createSessionFlow, type FlowState, type SessionFlow } from "../../src/sessions/core/session-flow";
import { transition, type SavedStatus, type SessionInput } from "../../src/sessions/core/session-machine";
import type { SessionSettings } from "../../src/sessions/core/session-settings";
import { initialSessionState } from "../../src/sessions/core/session-state";
import type { TabRecord } from "../../src/tabs/core/tab-record";
import { deferred } from "../helpers/sessions-fakes";
import { server } from "../helpers/library-samples";

type Pending<T> = ReturnType<typeof deferred<T>>;

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

interface Options {
  inside?: boolean;
  authentication?: "password" | "key";
  keyPath?: string;
  serverId?: string;
  authorizationId?: string;
  remember?: boolean;
  secret?: string;
  // The terminal view's making, settled by the test; made at once without it.
  view?: Promise<void>;
}

function fixture(options: Options = {}) {
  const log: string[] = [];
  const state: FlowState = { core: initialSessionState(false), disposed: false, moving: false, editing: false };
  const base = {
    ...(server({ authentication: options.authentication ?? "password", keyPath: options.keyPath ?? "" }) as unknown as ConnectionSettings),
    ...(options.authorizationId !== undefined ? { authorizationId: options.authorizationId } : {}),
  };
  const tab: TabRecord = { id: "t1", title: null };
  let locked = false;
  const form = { secret: options.secret ?? "", sudo: "", remember: options.remember ?? false };
  const answers = {
    connect: [] as Array<Pending<string> & { onEvent(message: SessionEvent): void; request: ConnectionRequest }>,
    duplicate: [] as Array<Pending<{ id: string; workingDirectory?: string | null }> & { onEvent(message: SessionEvent): void }>,
    trust: [] as Array<Pending<unknown>>,
    retry: [] as Array<Pending<unknown>>,
    saved: [] as Array<Pending<SavedStatus>>,
    remembered: [] as Array<{ password: string; passphrase: string; sudoPassword: string }>,
  };
  const settings: SessionSettings = {
    base: () => base,
    keyPath: () => base.keyPath,
    details: () => ({ ...base }),
    elevating: () => false,
    facts: () => ({ authentication: base.authentication, elevate: false, sudoUsesLoginPassword: false, wireGuard: false, reconnecting: false }),
    mergeAuthorization: () => true,
    readSavedStatus: () => {
      const answer = deferred<SavedStatus>();
      answers.saved.push(answer);
      return answer.promise;
    },
    rememberSudoChoice: (choice) => log.push(`sudo-choice:${choice}`),
    matches: () => false,
  };
  const dispatch = (input: SessionInput) => {
    const { state: next, effects } = transition(state.core, input, settings.facts());
    state.core = next;
    log.push(`input:${input.type}`);
    if (input.type === "connect-failed") log.push(`failure:${input.text}|${input.detail ?? ""}`);
    return effects;
  };
  const flow: SessionFlow = createSessionFlow({
    tab,
    serverId: options.serverId,
    state,
    form: {
      fill(secret, sudo, remember) {
        form.secret = secret;
        form.sudo = sudo;
        if (remember !== undefined) form.remember = remember;
      },
      secret: () => form.secret,
      sudo: () => form.sudo,
      remember: () => form.remember,
    },
    backend: {
      insideShell: () => options.inside ?? true,
      connect(request, onEvent) {
        log.push("backend:connect");
        const answer = deferred<string>();
        answers.connect.push({ ...answer, onEvent, request: { ...request } });
        return answer.promise;
      },
      retryNetwork(id) {
        log.push(`backend:retry:${id}`);
        const answer = deferred<unknown>();
        answers.retry.push(answer);
        return answer.promise;
      },
      trust(id, decision) {
        log.push(`backend:trust:${id}:${decision}`);
        const answer = deferred<unknown>();
        answers.trust.push(answer);
        return answer.promise;
      },
      duplicate(id, size, onEvent) {
        log.push(`backend:duplicate:${id}:${size.cols}x${size.rows}`);
        const answer = deferred<{ id: string; workingDirectory?: string | null }>();
        answers.duplicate.push({ ...answer, onEvent });
        return answer.promise;
      },
      disconnect(id, disconnectOptions) {
        log.push(`backend:disconnect:${id}${disconnectOptions ? `:${String(disconnectOptions.retainShare)}` : ""}`);
        return Promise.reject(new Error("already gone"));
      },
    },
    settings,
    dispatch,
    locked: () => locked,
    services: () => ({
      rememberServerSecrets(serverId, _settings, secrets) {
        log.push(`remember:${serverId}`);
        answers.remembered.push(secrets);
        return Promise.resolve(true);
      },
      wireGuardError: (code) => `tunnel failed: ${code}`,
    }),
    ensureView: () => options.view ?? Promise.resolve(),
    resetView: () => log.push("reset-view"),
    terminalSize: () => ({ cols: 132, rows: 40 }),
    handleMessage(message, generation) {
      if (generation !== state.core.generation) return;
      log.push(`message:${message.type}`);
      dispatch({ type: "message", message });
    },
    setSessionActive: (active) => log.push(`session-active:${active}`),
    codexFailed: () => log.push("codex-failed"),
    notice: (key) => log.push(`notice:${key}`),
    log: () => undefined,
    openKeyChooser: () => log.push("key-chooser"),
    endRecovery: () => undefined,
    stop: () => void dispatch({ type: "stop", keepRecovery: false, keepStep: false, disposing: false }),
    detach: (task, failure) => void task.catch(() => log.push(`detached failure: ${failure}`)),
  });
  const stop = () => void dispatch({ type: "stop", keepRecovery: false, keepStep: false, disposing: false });
  return {
    log,
    state,
    tab,
    flow,
    answers,
    stop,
    lock: () => {
      locked = true;
    },
    // A connect call that the back end has answered with `id`.
    async opened(id = "s-1") {
      const connecting = flow.connect();
      await settle();
      answers.connect[0].resolve(id);
      await connecting;
    },
  };
}

const QUESTION: HostKeyQuestion = { type: "host_key", host: "example.test", port: 22, algorithm: "ssh-ed25519", fingerprint: "SHA256:new", previous: null };

describe("session flow", () => {
  it.each([
    { name: "a stop", end: (f: ReturnType<typeof fixture>) => f.stop() },
    { name: "the page closing", end: (f: ReturnType<typeof fixture>) => void (f.state.disposed = true) },
  ])("disconnects a session that ssh_connect opens after $name, and takes none of its messages", async ({ end }) => {
    const f = fixture({ secret: "pw" });
    const connecting = f.flow.connect();
    await settle();
    f.answers.connect[0].onEvent({ type: "phase", phase: "authenticating" });
    end(f);
    f.answers.connect[0].resolve("late");
    await connecting;
    expect(f.log).toContain("backend:disconnect:late");
    expect(f.log.filter((line) => line.startsWith("message:") || line === "input:session-opened")).toEqual([]);
    expect(f.state.pendingRequest).toBeUndefined();
    expect(f.answers.connect[0].request.password).toBe("pw");
  });

  it("holds the messages that arrive before ssh_connect answers and hands them on after it, in order", async () => {
    const f = fixture({ secret: "pw" });
    const connecting = f.flow.connect();
    await settle();
    f.answers.connect[0].onEvent({ type: "phase", phase: "authenticating" });
    f.answers.connect[0].onEvent({ type: "connected" });
    expect(f.log.filter((line) => line.startsWith("message:"))).toEqual([]);
    f.answers.connect[0].resolve("s-1");
    await connecting;
    expect(f.log.slice(f.log.indexOf("backend:connect")).filter((line) => line !== "input:message")).toEqual([
      "backend:connect",
      "reset-view",
      "input:session-opened",
      "message:phase",
      "message:connected",
    ]);
    expect(f.state.core.phase.name).toBe("connected");
    expect(f.state.core.sessionId).toBe("s-1");
  });

  it("asks the back end to connect while the terminal view is being made, and hands on messages only once it is", async () => {
    const view = deferred<void>();
    const f = fixture({ secret: "pw", view: view.promise });
    const connecting = f.flow.connect();
    await settle();
    expect(f.log).toContain("backend:connect");
    f.answers.connect[0].onEvent({ type: "connected" });
    f.answers.connect[0].resolve("s-1");
    await settle();
    expect(f.log.filter((line) => line === "reset-view" || line.startsWith("message:") || line === "input:session-opened")).toEqual([]);
    view.resolve();
    await connecting;
    expect(f.log.filter((line) => line === "reset-view" || line.startsWith("message:") || line === "input:session-opened")).toEqual([
      "reset-view",
      "input:session-opened",
      "message:connected",
    ]);
    expect(f.state.pendingRequest).toBeUndefined();
  });

  it("disconnects the session ssh_connect opens when the terminal view could not be made, and fails the attempt", async () => {
    const view = deferred<void>();
    const f = fixture({ secret: "pw", view: view.promise });
    const connecting = f.flow.connect();
    await settle();
    view.reject(new Error("Terminal initialization cancelled."));
    await connecting;
    expect(f.log).toContain("input:connect-failed");
    f.answers.connect[0].onEvent({ type: "connected" });
    f.answers.connect[0].resolve("s-late");
    await settle();
    expect(f.log).toContain("backend:disconnect:s-late");
    expect(f.log.filter((line) => line.startsWith("message:") || line === "input:session-opened" || line === "reset-view")).toEqual([]);
  });

  it.each<{ name: string; error: unknown; late: boolean; failure?: string; asksSecret?: boolean }>([
    {
      name: "an unavailable credential",
      error: REJECTIONS.credentialUnavailable,
      late: false,
      failure: "failure:Unable to access the credential vault. Unlock Kestrovan and try again.|credential-unavailable",
      asksSecret: true,
    },
    {
      name: "a tunnel failure",
      error: "wireguard-handshake-timeout",
      late: false,
      failure: "failure:tunnel failed: wireguard-handshake-timeout|wireguard-handshake-timeout",
      asksSecret: false,
    },
    {
      name: "a failure that is no rejection code",
      error: new Error("bridge gone"),
      late: false,
      failure: "failure:Could not connect to the server.|bridge gone",
      asksSecret: false,
    },
    { name: "a failure after the page stopped", error: "ssh-refused", late: true },
  ])("a failed ssh_connect with $name tells the agent, and the machine only while the attempt is current", async (row) => {
    const f = fixture({ secret: "pw" });
    const connecting = f.flow.connect();
    await settle();
    if (row.late) f.stop();
    f.answers.connect[0].reject(row.error);
    await connecting;
    expect(f.log).toContain("codex-failed");
    expect(f.log.includes("input:connect-failed")).toBe(!row.late);
    expect(f.state.pendingRequest).toBeUndefined();
    if (row.late) return;
    expect(f.log).toContain(row.failure);
    expect(f.state.core.phase.name).toBe("idle");
    expect(f.state.core.needsSecret).toBe(row.asksSecret);
  });

  it.each<{ name: string; options: Options; prepare?: (f: ReturnType<typeof fixture>) => void; expected: string[] }>([
    { name: "while locked", options: { secret: "pw" }, prepare: (f) => f.lock(), expected: [] },
    { name: "while the tab moves", options: { secret: "pw" }, prepare: (f) => void (f.state.moving = true), expected: [] },
    { name: "while its settings are edited", options: { secret: "pw" }, prepare: (f) => void (f.state.editing = true), expected: [] },
    { name: "outside the application", options: { inside: false, secret: "pw" }, expected: ["notice:nativeSshOnly"] },
    { name: "for a key login without a key", options: { authentication: "key" }, expected: ["key-chooser"] },
  ])("connects nothing $name", async ({ options, prepare, expected }) => {
    const f = fixture(options);
    prepare?.(f);
    await f.flow.connect();
    expect(f.log).toEqual(expected);
  });

  it("while the back end waits for the network, connect asks it to retry, and a failed retry is shown", async () => {
    const f = fixture({ secret: "pw" });
    await f.opened("s-9");
    f.answers.connect[0].onEvent({ type: "network_waiting", message: "no route" });
    f.log.length = 0;
    await f.flow.connect();
    expect(f.log).toEqual(["backend:retry:s-9"]);
    f.answers.retry[0].reject("session-gone");
    await settle();
    expect(f.log).toEqual(["backend:retry:s-9", "notice:sshConnectFailed"]);
  });

  it.each<{ name: string; confirm: boolean; previous: HostKeyQuestion["previous"]; answer: "yes" | "no" | "late no"; decision: string; expected: string[] }>([
    { name: "trusts a new key", confirm: true, previous: null, answer: "yes", decision: "trust", expected: ["input:trust-answered"] },
    { name: "replaces a changed key", confirm: true, previous: { algorithm: "ssh-rsa", fingerprint: "SHA256:old" }, answer: "yes", decision: "replace", expected: ["input:trust-answered"] },
    { name: "rejects a key", confirm: false, previous: null, answer: "yes", decision: "reject", expected: ["input:trust-answered"] },
    { name: "stops when the question has expired", confirm: true, previous: null, answer: "no", decision: "trust", expected: ["notice:sshTrustExpired", "input:stop"] },
    { name: "drops an expiry after the page stopped", confirm: true, previous: null, answer: "late no", decision: "trust", expected: [] },
  ])("the host-key answer $name", async ({ confirm, previous, answer, decision, expected }) => {
    const f = fixture({ secret: "pw" });
    await f.opened("s-1");
    f.answers.connect[0].onEvent({ ...QUESTION, previous });
    f.log.length = 0;
    const answering = f.flow.answerHostKey(confirm);
    // A second answer while the first is on its way is not sent.
    await f.flow.answerHostKey(confirm);
    expect(f.log).toEqual(["input:trust-asked", `backend:trust:s-1:${decision}`]);
    if (answer === "late no") f.stop();
    f.log.length = 0;
    if (answer === "yes") f.answers.trust[0].resolve(undefined);
    else f.answers.trust[0].reject("host-key-expired");
    await answering;
    expect(f.log.filter((line) => !line.startsWith("backend:disconnect"))).toEqual(expected);
  });

  it.each<{ name: string; messages: SessionEvent[]; remember: boolean; authorizationId?: string; stored: boolean }>([
    { name: "stores typed secrets once the server took them", messages: [{ type: "connected" }], remember: true, stored: true },
    { name: "drops them when the login failed first", messages: [{ type: "error", message: "denied" }, { type: "connected" }], remember: true, stored: false },
    { name: "drops them when the session closed", messages: [{ type: "closed", exit_code: null, retryable: false }], remember: true, stored: false },
    { name: "keeps nothing the user chose not to keep", messages: [{ type: "connected" }], remember: false, stored: false },
    { name: "keeps nothing for a login held by an authorization", messages: [{ type: "connected" }], remember: true, authorizationId: "a1", stored: false },
  ])("$name", async ({ messages, remember, authorizationId, stored }) => {
    const f = fixture({ secret: "typed", serverId: "srv", remember, ...(authorizationId !== undefined ? { authorizationId } : {}) });
    await f.opened();
    for (const message of messages) f.answers.connect[0].onEvent(message);
    await settle();
    expect(f.log.includes("remember:srv")).toBe(stored);
    expect(f.log.includes("input:secrets-remembered")).toBe(stored);
    if (!stored) return;
    // Wiped once the store has them.
    expect(f.answers.remembered[0]).toEqual({ password: "", passphrase: "", sudoPassword: "" });
    expect(f.state.core.credentialId).toBe("srv");
  });

  it.each<{ name: string; end: "stop" | "lock" | "none"; workingDirectory?: string | null; refused?: string }>([
    { name: "takes a branched session and its directory", end: "none", workingDirectory: "/srv/app" },
    { name: "takes a branched session without a directory", end: "none", workingDirectory: null },
    { name: "disconnects a branch that opens after a stop", end: "stop", refused: REJECTIONS.destinationTabClosed },
    { name: "disconnects a branch that opens after a lock", end: "lock", refused: REJECTIONS.destinationTabClosed },
  ])("$name", async ({ end, workingDirectory, refused }) => {
    const f = fixture();
    f.tab.directory = "/old";
    const branching = f.flow.branchFrom("source");
    await settle();
    expect(f.log).toContain("backend:duplicate:source:132x40");
    f.answers.duplicate[0].onEvent({ type: "connected" });
    if (end === "stop") f.stop();
    if (end === "lock") f.lock();
    f.answers.duplicate[0].resolve({ id: "copy", workingDirectory });
    if (refused !== undefined) {
      await expect(branching).rejects.toBe(refused);
      expect(f.log).toContain("backend:disconnect:copy");
      expect(f.log).not.toContain("message:connected");
      expect(f.tab.directory).toBe("/old");
      return;
    }
    await branching;
    expect(f.log.slice(-4)).toEqual(["input:session-opened", "session-active:true", "message:connected", "input:message"]);
    expect(f.tab.directory).toBe(workingDirectory ?? undefined);
    expect(f.state.core.sessionId).toBe("copy");
  });

  it("refuses a branch into a tab that is busy, and passes a failed branch on after resetting the machine", async () => {
    const f = fixture({ secret: "pw" });
    const connecting = f.flow.connect();
    await expect(f.flow.branchFrom("source")).rejects.toBe(REJECTIONS.destinationTabUnavailable);
    f.answers.connect[0].reject("ssh-refused");
    await connecting;

    const g = fixture();
    const branching = g.flow.branchFrom("source");
    await settle();
    g.answers.duplicate[0].reject("session-gone");
    await expect(branching).rejects.toBe("session-gone");
    expect(g.log).toContain("input:branch-failed");
    expect(g.state.core.phase.name).toBe("idle");
  });

  it.each<{ name: string; answer: "status" | "failure"; late: boolean; expected: string[] }>([
    { name: "connects at once with a stored password", answer: "status", late: false, expected: ["input:saved-status", "input:ask", "input:connect", "backend:connect", "reset-view"] },
    { name: "shows a vault that cannot answer, and asks", answer: "failure", late: false, expected: ["input:saved-status-failed", "input:ask"] },
    { name: "drops a vault answer that comes after a stop", answer: "status", late: true, expected: [] },
  ])("start-up $name", async ({ answer, late, expected }) => {
    const f = fixture({ serverId: "srv" });
    const starting = f.flow.start();
    expect(f.log).toEqual(["input:begin", "input:read-saved"]);
    if (late) f.stop();
    f.log.length = 0;
    if (answer === "status") f.answers.saved[0].resolve({ password: true, passphrase: false, sudoPassword: false, endpoint: true });
    else f.answers.saved[0].reject(new Error("vault locked"));
    await settle();
    expect(f.log).toEqual(expected);
    if (answer === "status" && !late) {
      expect(f.answers.connect[0].request.credentialId).toBe("srv");
      f.answers.connect[0].resolve("s-1");
    }
    await starting;
  });

  it("empties the secrets a caller typed as it takes them", async () => {
    const f = fixture();
    const typed = { password: "pw", passphrase: "pp", sudoPassword: "sp" };
    const starting = f.flow.start(typed);
    expect(typed).toEqual({ password: "", passphrase: "", sudoPassword: "" });
    await settle();
    expect(f.answers.connect[0].request.password).toBe("pw");
    f.answers.connect[0].resolve("s-1");
    await starting;
  });
});
