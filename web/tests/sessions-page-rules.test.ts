// @vitest-environment node
// The session page's rules run without a DOM.
import { describe, expect, it } from "vitest";
import type { ConnectionSettings } from "../src/library/core/records";
import {
  appendLogLine,
  keyChooser,
  liveSession,
  mayEditConnection,
  mayRecover,
  recoveryRecord,
  wantsSavedStatus,
  type PageFlags,
} from "../src/sessions/core/page-rules";
import { initialSessionState, type SessionState } from "../src/sessions/core/session-state";

function page(core: Partial<SessionState> = {}, flags: Partial<Omit<PageFlags, "core">> = {}): PageFlags {
  return { core: { ...initialSessionState(false), ...core }, disposed: false, moving: false, editing: false, ...flags };
}

const CONNECTED: Partial<SessionState> = { phase: { name: "connected" }, sessionId: "s-1" };
const CONNECTING: Partial<SessionState> = { phase: { name: "connecting" } };

const BASE: ConnectionSettings = {
  name: "db",
  host: "db.example",
  port: 22,
  username: "ops",
  authentication: "key",
  keyPath: "",
  workingDirectory: "",
  startupCommand: "",
  elevateToRoot: false,
  sudoUseLoginPassword: false,
};

describe("session page rules", () => {
  it.each([
    { name: "an idle page", page: page(), locked: false, recover: true, edit: true },
    { name: "a locked page", page: page(), locked: true, recover: false, edit: false },
    { name: "a disposed page", page: page({}, { disposed: true }), locked: false, recover: false, edit: false },
    { name: "a moving page", page: page({}, { moving: true }), locked: false, recover: false, edit: false },
    { name: "a page being edited", page: page({}, { editing: true }), locked: false, recover: true, edit: false },
    { name: "a connecting page", page: page(CONNECTING), locked: false, recover: false, edit: true },
    { name: "a connected page", page: page(CONNECTED), locked: false, recover: false, edit: false },
    { name: "a recovery that needs the user", page: page({ recoveryNeedsAction: true }), locked: false, recover: false, edit: true },
  ])("lets $name recover ($recover) and edit ($edit)", ({ page: flags, locked, recover, edit }) => {
    expect(mayRecover(flags, locked)).toBe(recover);
    expect(mayEditConnection(flags, locked)).toBe(edit);
  });

  it.each([
    { name: "nothing saved", page: page(), authorization: undefined, locked: false, wanted: false },
    { name: "a saved credential", page: page({ credentialId: "c" }), authorization: undefined, locked: false, wanted: true },
    { name: "an authorization", page: page(), authorization: "a", locked: false, wanted: true },
    { name: "a locked vault", page: page({ credentialId: "c" }), authorization: undefined, locked: true, wanted: false },
    { name: "a running attempt", page: page({ ...CONNECTING, credentialId: "c" }), authorization: "a", locked: false, wanted: false },
    { name: "a failure waiting on the secret", page: page({ credentialId: "c", failed: true, needsSecret: true }), authorization: undefined, locked: false, wanted: false },
    { name: "a failure waiting on sudo", page: page({ credentialId: "c", failed: true, needsSudo: true }), authorization: undefined, locked: false, wanted: false },
    { name: "a failure that asks nothing", page: page({ credentialId: "c", failed: true }), authorization: undefined, locked: false, wanted: true },
  ])("reads the saved secrets again with $name: $wanted", ({ page: flags, authorization, locked, wanted }) => {
    expect(wantsSavedStatus(flags, authorization, locked)).toBe(wanted);
  });

  it("chooses the key in the authorization, else in the saved server", () => {
    expect(keyChooser({ ...BASE, authorizationId: "a" }, "s")).toEqual({ editor: "authorization", id: "a" });
    expect(keyChooser(BASE, "s")).toEqual({ editor: "server", id: "s" });
    expect(keyChooser(BASE, undefined)).toBeUndefined();
  });

  it("keeps the directory while reconnecting and replaces the record with a new one", () => {
    expect(recoveryRecord({ directory: "/srv", reconnecting: false }, "reconnecting")).toEqual({
      directory: "/srv",
      reconnecting: true,
    });
    expect(recoveryRecord(undefined, "reconnecting")).toEqual({ reconnecting: true });
    expect(recoveryRecord({ directory: "/srv", reconnecting: true }, { directory: "/home" })).toEqual({
      directory: "/home",
      reconnecting: false,
    });
    expect(recoveryRecord({ directory: "/srv", reconnecting: true }, { directory: null })).toEqual({ reconnecting: false });
  });

  it("offers only a connected session that is not moving", () => {
    expect(liveSession(page(CONNECTED))).toBe("s-1");
    expect(liveSession(page(CONNECTED, { moving: true }))).toBeUndefined();
    expect(liveSession(page({ ...CONNECTING, sessionId: "s-1" }))).toBeUndefined();
  });

  it("keeps the last hundred log lines, each cut to its bound", () => {
    const lines: string[] = [];
    for (let index = 0; index < 105; index += 1) appendLogLine(lines, "10:00", `line ${index}`);
    expect(lines).toHaveLength(100);
    expect(lines[0]).toBe("10:00  line 5");
    appendLogLine(lines, "10:01", "x".repeat(3000));
    expect(lines.at(-1)).toBe(`10:01  ${"x".repeat(2000)}`);
  });
});
