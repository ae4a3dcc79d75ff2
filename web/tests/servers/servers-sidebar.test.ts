import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

import { initializeServersSidebar } from "../../src/servers";
import { serverActionOf, serversAsCommands } from "../../src/servers/servers-sidebar";
import type { TabManager } from "../../src/tabs/core/tab-manager-types";
import { shell } from "../helpers/shell-fake";
import { UUID_A, authorization, server, serverLibrary } from "../helpers/library-samples";

const SERVERS = "kestrovan.servers.v1";

beforeEach(() => {
  shell.reset();
  shell.inside = true;
  localStorage.clear();
});

describe("servers sidebar", () => {
  it("shows a bound server with its authorization's user, and as stored when the authorization is gone", () => {
    localStorage.setItem(
      "kestrovan.authorizations.v1",
      JSON.stringify({ version: 1, folders: [], authorizations: [authorization({ id: UUID_A, username: "ops" })] }),
    );
    const library = JSON.parse(
      serverLibrary([server({ id: "s1", authorizationId: UUID_A }), server({ id: "s2", name: "", authorizationId: "9b2f4c1e-6a7d-4e8b-9c0d-1e2f3a4b5c6d" })]),
    );
    expect(serversAsCommands(library).commands).toEqual([
      { id: "s1", name: "Web", command: "ops@example.test:22", description: "", folderId: null },
      { id: "s2", name: "example.test", command: "deploy@example.test:22", description: "", folderId: null },
    ]);
  });

  it.each([
    [{ type: "delete-command", id: "s1" }, { type: "delete-server", id: "s1" }],
    [{ type: "move-command", id: "s1", folderId: null, beforeId: "s2" }, { type: "move-server", id: "s1", folderId: null, beforeId: "s2" }],
    [{ type: "move-folder", id: "f1" }, { type: "move-folder", id: "f1" }],
  ])("passes %o to the server store as %o", (from, to) => {
    expect(serverActionOf(from as never)).toEqual(to);
  });

  it("refuses to save a command into the server library", () => {
    expect(() => serverActionOf({ type: "save-command", create: true, item: {} as never })).toThrow();
  });

  it("duplicates a server with a new id and without copying its secrets", async () => {
    localStorage.setItem(SERVERS, serverLibrary([server({ id: "s1" })]));
    document.body.innerHTML = '<section id="servers-sidebar"></section>';
    const tabs = {
      openEditor: vi.fn(),
      openServer: vi.fn(),
      getTabs: () => [],
      getActive: () => undefined,
      onChange: () => () => undefined,
    } as unknown as TabManager;
    initializeServersSidebar(tabs);
    (document.querySelector('.saved-command[data-command-id="s1"] .server-row-more') as HTMLButtonElement).click();
    const entries = Array.from(document.querySelectorAll(".command-menu button"));
    expect(entries.map((entry) => entry.textContent)).toEqual([
      "Edit server",
      "Connect",
      "Connect in new tab",
      "Duplicate server",
      "Move up",
      "Move down",
      "Delete server",
    ]);
    (entries[3] as HTMLButtonElement).click();
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem(SERVERS) ?? "{}").servers).toHaveLength(2));
    const [original, copy] = JSON.parse(localStorage.getItem(SERVERS) ?? "{}").servers;
    expect({ ...copy, id: original.id }).toEqual(original);
    expect(copy.id).not.toBe(original.id);
    // Only the shared list of open tabs talks to the back end.
    expect(shell.calls.filter((call) => !call.command.endsWith("server_tabs"))).toEqual([]);
    (document.querySelector(".server-connect") as HTMLButtonElement).click();
    expect(tabs.openServer).toHaveBeenCalledWith("s1", false);
  });
});
