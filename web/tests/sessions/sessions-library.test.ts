import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/sessions-fakes")).platformFake);

import { sessionServices } from "../../src/sessions/session-services";
import { backend } from "../helpers/sessions-fakes";

const AUTHORIZATION = "5d6e7f80-9a1b-4c2d-8e3f-405162738495";
const server = {
  id: "srv-1",
  name: "web",
  host: "web.example",
  port: 22,
  username: "local",
  authentication: "password",
  keyPath: "",
  description: "",
  folderId: null,
  sudoUseLoginPassword: true,
  authorizationId: AUTHORIZATION,
};

describe("session services read the stored libraries", () => {
  beforeEach(() => {
    backend.reset();
    backend.inside = false;
    localStorage.clear();
    localStorage.setItem("kestrovan.servers.v1", JSON.stringify({ version: 1, folders: [], servers: [server] }));
  });

  it("merges the server's authorization into its connection settings", () => {
    localStorage.setItem(
      "kestrovan.authorizations.v1",
      JSON.stringify({
        version: 1,
        folders: [],
        authorizations: [
          { id: AUTHORIZATION, name: "deploy key", folderId: null, username: "deploy", authentication: "key", keyPath: "vault-key:abc" },
        ],
      }),
    );
    const services = sessionServices();
    const [stored] = services.readServers().servers;
    const merged = services.resolveAuthorization(stored as typeof server & { authentication: "password" });
    expect(merged).toMatchObject({ username: "deploy", authentication: "key", keyPath: "vault-key:abc", host: "web.example" });
    expect(merged.sudoUseLoginPassword).toBeUndefined();
  });

  it("reports a missing authorization and a broken library", () => {
    const services = sessionServices();
    const [stored] = services.readServers().servers;
    expect(() => services.resolveAuthorization(stored as never)).toThrow("authorization-missing");
    localStorage.setItem("kestrovan.servers.v1", "{");
    expect(() => services.readServers()).toThrow();
  });

  it("tells subscribers about server changes from this and other windows", () => {
    const seen: string[] = [];
    const stop = sessionServices().subscribeServers(() => seen.push("changed"));
    window.dispatchEvent(new Event("kestrovan:servers-changed"));
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.servers.v1" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.commands.v1" }));
    stop();
    window.dispatchEvent(new Event("kestrovan:servers-changed"));
    expect(seen).toEqual(["changed", "changed"]);
  });
});
