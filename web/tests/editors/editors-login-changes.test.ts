// @vitest-environment node
// How the server page's draft follows changes to its login and start-up options, without a DOM.
import { describe, expect, it } from "vitest";
import type { AuthorizationRecord } from "../../src/library";
import {
  adoptSavedLogin,
  chooseMethod,
  chooseSavedLogin,
  folderChoice,
  isConnectionFault,
  lacksKey,
  loginSaveFault,
  saveAllowances,
  setElevate,
  setSeparateSudoPassword,
  setTunnel,
  sudoFollowsLogin,
  tunnelEnabled,
  useSavedLogin,
} from "../../src/editors/core/login-changes";

const login = (authentication: "password" | "key", keyPath = ""): AuthorizationRecord => ({
  id: "a1",
  name: "Deploy",
  folderId: null,
  username: "deploy",
  authentication,
  keyPath,
});

describe("server page login changes", () => {
  it.each([
    { method: "password", draft: { authentication: "saved", authorizationId: "a1", keyPath: "/k" }, after: { authentication: "password", keyPath: "" } },
    { method: "saved", draft: { authentication: "password", authorizationId: "a1", keyPath: "/k" }, after: { authentication: "saved", authorizationId: "a1", keyPath: "/k" } },
  ])("choosing $method keeps or drops the saved login", ({ method, draft, after }) => {
    const changed: Record<string, string> = { ...draft };
    chooseMethod(changed, method);
    expect(changed).toEqual(after);
  });

  it.each([
    { name: "a password login", authentication: "password", chosen: undefined, sudo: "true" },
    { name: "a saved password login", authentication: "saved", chosen: login("password"), sudo: "true" },
    { name: "a saved key login", authentication: "saved", chosen: login("key", "/k"), sudo: "false" },
    { name: "a saved login that is gone", authentication: "saved", chosen: undefined, sudo: "false" },
  ])("sudo follows $name", ({ authentication, chosen, sudo }) => {
    const draft: Record<string, string> = { authentication, sudoUseLoginPassword: "unset" };
    sudoFollowsLogin(draft, chosen);
    expect(draft.sudoUseLoginPassword).toBe(sudo);
    const picked: Record<string, string> = { authentication };
    chooseSavedLogin(picked, "a1", () => chosen);
    expect(picked).toEqual({ authentication, authorizationId: "a1", sudoUseLoginPassword: chosen?.authentication === "password" ? "true" : "false" });
  });

  it.each([
    { chosen: login("password"), keyPath: "", sudo: "true" },
    { chosen: login("key", "/home/me/.ssh/id"), keyPath: "/home/me/.ssh/id", sudo: "false" },
  ])("a saved $chosen.authentication login brings its key and user name", ({ chosen, keyPath, sudo }) => {
    const draft: Record<string, string> = { authentication: "saved", keyPath: "/old", sudoUseLoginPassword: "true" };
    expect(adoptSavedLogin(draft, chosen)).toBe("deploy");
    expect(draft).toMatchObject({ keyPath, sudoUseLoginPassword: sudo });
  });

  it("takes the login just saved as the server's saved login", () => {
    const draft: Record<string, string> = { authentication: "password" };
    useSavedLogin(draft, "a9");
    expect(draft).toEqual({ authentication: "saved", authorizationId: "a9" });
  });

  it("keeps the start-up options in the draft's text form", () => {
    const draft: Record<string, string> = {};
    expect(setElevate(draft, true)).toBe(false);
    expect(setElevate(draft, false)).toBe(true);
    setSeparateSudoPassword(draft, true);
    setTunnel(draft, true);
    expect(draft).toEqual({ elevateToRoot: "false", sudoUseLoginPassword: "false", vpnEnabled: "true" });
    expect(tunnelEnabled(draft)).toBe(true);
    setTunnel(draft, false);
    expect(tunnelEnabled(draft)).toBe(false);
  });
});

describe("saving the login to the authorizations", () => {
  it.each([
    { name: " ", username: "deploy", valid: true, fault: "name-blank", checked: false },
    { name: "Deploy", username: " ", valid: true, fault: "username-blank", checked: true },
    { name: "Deploy", username: "bad\u0001", valid: false, fault: "username-invalid", checked: true },
    { name: "Deploy", username: "deploy", valid: true, fault: undefined, checked: true },
  ])("finds $fault for name '$name' and user '$username'", ({ name, username, valid, fault, checked }) => {
    let ran = false;
    expect(
      loginSaveFault(name, username, () => {
        ran = true;
        return valid;
      }),
    ).toBe(fault);
    expect(ran).toBe(checked);
  });

  it.each([
    { record: login("key"), lacks: true },
    { record: login("key", "/k"), lacks: false },
    { record: login("password"), lacks: false },
  ])("asks for a key only of a key login without one ($record.authentication, '$record.keyPath')", ({ record, lacks }) => {
    expect(lacksKey(record)).toBe(lacks);
  });

  it.each([
    { chosen: "f2", folder: "f2" },
    { chosen: "gone", folder: "" },
    { chosen: "", folder: "" },
  ])("offers folder '$folder' for the chosen '$chosen'", ({ chosen, folder }) => {
    expect(folderChoice([{ id: "f1" }, { id: "f2" }], chosen)).toBe(folder);
  });
});

describe("saving the server", () => {
  it.each([
    { key: "invalidServerConnection" as const, fault: true },
    { key: "authorizationMissing" as const, fault: true },
    { key: "serverSaveError" as const, fault: false },
    { key: undefined, fault: false },
  ])("counts $key as a fault of the connection: $fault", ({ key, fault }) => {
    expect(isConnectionFault(key as never)).toBe(fault);
  });

  it.each([
    { mode: "save" as const, isNew: true, allowances: { allowStorageError: false, allowFolderError: false } },
    { mode: "save-connect" as const, isNew: true, allowances: { allowStorageError: false, allowFolderError: false } },
    { mode: "connect" as const, isNew: true, allowances: { allowStorageError: true, allowFolderError: true } },
    { mode: "connect" as const, isNew: false, allowances: { allowStorageError: false, allowFolderError: true } },
  ])("lets $mode (new: $isNew) go ahead over unreadable storage as $allowances", ({ mode, isNew, allowances }) => {
    expect(saveAllowances(mode, isNew)).toEqual(allowances);
  });
});
