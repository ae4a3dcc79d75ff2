// @vitest-environment node
// The WireGuard page's rules run without a DOM.
import { describe, expect, it } from "vitest";
import type { TabRecord } from "../../src/tabs/core/tab-record";
import {
  checkRefusalKey,
  checkView,
  chooseProfileFor,
  initialDraft,
  saveFaultAbout,
  type CheckStatus,
} from "../../src/wireguard/core/editor-rules";

const status = (connected: boolean, finished: boolean): CheckStatus => ({ received: 1, sent: 2, connected, finished });

describe("WireGuard page rules", () => {
  it.each([
    { name: "no check yet", checking: false, status: undefined, error: "", view: { hidden: true, state: "checking", message: "vpnChecking" } },
    { name: "a check under way", checking: true, status: undefined, error: "", view: { hidden: false, state: "checking", message: "vpnChecking" } },
    { name: "a connection made", checking: true, status: status(true, false), error: "", view: { hidden: false, state: "connected", message: "vpnCheckConnected" } },
    { name: "a check that ended unconnected", checking: false, status: status(false, true), error: "", view: { hidden: false, state: "error", message: "vpnCheckTimeout" } },
    { name: "a refused check", checking: false, status: undefined, error: "refused", view: { hidden: false, state: "error", message: "vpnCheckTimeout" } },
  ])("shows $name", ({ checking, status: current, error, view }) => {
    expect(checkView(checking, current, error)).toEqual(view);
  });

  it("names the check's own refusals and leaves the rest to the profile's errors", () => {
    expect(checkRefusalKey("wireguard-check-timeout")).toBe("vpnCheckTimeout");
    expect(checkRefusalKey("wireguard-check-unavailable")).toBe("vpnCheckUnavailable");
    expect(checkRefusalKey("wireguard-invalid-config")).toBeUndefined();
  });

  it("ties a refused save to the field it is about", () => {
    expect(saveFaultAbout("wireguardInvalid")).toBe("config");
    expect(saveFaultAbout("wireguardUnsupported")).toBe("config");
    expect(saveFaultAbout("wireguardNameRequired")).toBe("name");
    expect(saveFaultAbout("wireguardDuplicate")).toBe("name");
    expect(saveFaultAbout("wireguardUnavailable")).toBeUndefined();
  });

  it("starts a draft from the profile, else from the folder it was opened in", () => {
    expect(initialDraft({ name: "office", folderId: "f1" }, "f2")).toEqual({ name: "office", folderId: "f1" });
    expect(initialDraft({ name: "office", folderId: null }, "f2")).toEqual({ name: "office", folderId: "f2" });
    expect(initialDraft(undefined, null)).toEqual({ name: "", folderId: "" });
  });

  it("hands the saved profile to the server editors that asked, and to no other tab", () => {
    const editorTab = (id: string, draft?: Record<string, string>): TabRecord => ({
      id,
      title: null,
      kind: "editor",
      editor: { type: "server", entityId: id, create: false, folderId: null, ...(draft ? { draft } : {}) },
    });
    const asked = editorTab("s1", { vpnEnabled: "false" });
    const other = editorTab("s2", { vpnEnabled: "false" });
    const draftless = editorTab("s3");
    expect(chooseProfileFor([asked, other, draftless], ["s1", "s3", "gone"], "p1")).toEqual(["s1"]);
    expect(asked.editor).toMatchObject({ dirty: true, draft: { wireguardProfileId: "p1", vpnEnabled: "true" } });
    expect(other.editor?.draft).toEqual({ vpnEnabled: "false" });
  });
});
