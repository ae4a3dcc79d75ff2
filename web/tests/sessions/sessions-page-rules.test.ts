// @vitest-environment node
// The session page's rules run without a DOM.
import { describe, expect, it } from "vitest";
import type { ConnectionSettings } from "../../src/library/core/records";
import {
  appendLogLine,
  attemptCurrent,
  keyChooser,
  liveSession,
  logFollowsEnd,
  mayEditConnection,
  mayRecover,
  pageBusy,
  pageConnected,
  recoveryRecord,
  showsNetworkHelp,
  statusLine,
  wantsSavedStatus,
  type PageFlags,
} from "../../src/sessions/core/page-rules";
import { initialSessionState, type SessionState } from "../../src/sessions/core/session-state";
import { noticeText } from "../../src/sessions/core/session-texts";
import { createTerminalVeil } from "../../src/sessions/core/terminal-veil";
import { translate } from "../../src/i18n/core/translate";
import { REJECTIONS } from "../../src/platform/commands";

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

  it.each([
    { name: "an idle page", page: page(), busy: false, connected: false },
    { name: "a connecting page", page: page(CONNECTING), busy: true, connected: false },
    { name: "a connected page", page: page(CONNECTED), busy: true, connected: true },
    { name: "a moving connected page", page: page(CONNECTED, { moving: true }), busy: true, connected: false },
  ])("counts $name busy ($busy) and connected ($connected)", ({ page: flags, busy, connected }) => {
    expect(pageBusy(flags)).toBe(busy);
    expect(pageConnected(flags)).toBe(connected);
  });

  it("takes work only of the current attempt of a standing page", () => {
    expect(attemptCurrent(page({ generation: 3 }), 3)).toBe(true);
    expect(attemptCurrent(page({ generation: 3 }), 2)).toBe(false);
    expect(attemptCurrent(page({ generation: 3 }, { disposed: true }), 3)).toBe(false);
  });

  it.each([
    { name: "asked for in the network step", core: { networkHelp: true, step: 1 }, shown: true },
    { name: "not asked for", core: { networkHelp: false, step: 1 }, shown: false },
    { name: "in another step", core: { networkHelp: true, step: 2 }, shown: false },
    { name: "once connected", core: { networkHelp: true, step: 1, ...CONNECTED }, shown: false },
  ])("shows the network help $name: $shown", ({ core, shown }) => {
    expect(showsNetworkHelp(page(core).core)).toBe(shown);
  });

  it.each([
    { name: "at its end", scrollTop: 400, shown: 100, follows: true },
    { name: "a few pixels short of its end", scrollTop: 397, shown: 100, follows: true },
    { name: "scrolled back", scrollTop: 396, shown: 100, follows: false },
  ])("follows the log $name: $follows", ({ scrollTop, shown, follows }) => {
    expect(logFollowsEnd({ scrollHeight: 500, scrollTop, clientHeight: shown })).toBe(follows);
  });

  it("names a page by its tab's title, else by its server", () => {
    expect(statusLine("prod", "db", "ops@db.example", "Connected")).toBe("prod · ops@db.example · Connected");
    expect(statusLine(null, "db", "ops@db.example", "Connected")).toBe("db · ops@db.example · Connected");
    expect(statusLine("", "db", "ops@db.example", "Connected")).toBe("db · ops@db.example · Connected");
  });

  it("writes notices from a key, a known error code or a plain text", () => {
    expect(noticeText({ key: "sshConnectionLost" })).toBe(translate("sshConnectionLost"));
    expect(noticeText({ error: REJECTIONS.sshTransportLost })).toBe(translate("sshConnectionLost"));
    expect(noticeText({ error: "something else" })).toBe("something else");
    expect(noticeText({ text: "as it is" })).toBe("as it is");
  });
});

describe("terminal veil", () => {
  it("holds a focus on the terminal until the veil lifts, and only that one", () => {
    const veil = createTerminalVeil();
    expect(veil.deferFocus("terminal")).toBe(false);
    expect(veil.lift()).toBeUndefined();
    veil.veil();
    expect(veil.veiled()).toBe(true);
    expect(veil.deferFocus("secret")).toBe(false);
    expect(veil.lift()).toBe(false);
    expect(veil.veiled()).toBe(false);

    veil.veil();
    expect(veil.deferFocus("terminal")).toBe(true);
    expect(veil.lift()).toBe(true);
    // The focus was given once; a later veil starts without it.
    veil.veil();
    expect(veil.lift()).toBe(false);
  });

  it("drops the veil of a disposed page without lifting it", () => {
    const veil = createTerminalVeil();
    veil.veil();
    veil.reset();
    expect(veil.veiled()).toBe(false);
    expect(veil.lift()).toBeUndefined();
  });
});
