import { describe, expect, it } from "vitest";
import { askConnection, askShareAll } from "../../src/codex/approvals-dialogs";
import { buildCatalog } from "../../src/codex/catalogue";

describe("consent dialogs", () => {
  const shown = (): HTMLDialogElement => document.querySelector("dialog") as HTMLDialogElement;

  it("answers the button pressed, and deny for any other close", async () => {
    const once = askConnection("Web", "user@host:22", new AbortController().signal);
    expect(shown().querySelector(".settings-hint")?.textContent).toBe("Web · user@host:22");
    (shown().querySelector("button[data-answer=once]") as HTMLButtonElement).click();
    await expect(once).resolves.toBe("once");

    const escaped = askConnection("", "", new AbortController().signal);
    shown().close();
    await expect(escaped).resolves.toBe("deny");

    const controller = new AbortController();
    const aborted = askShareAll(["", "db"], controller.signal);
    expect([...shown().querySelectorAll("li")].map((item) => item.textContent)).toEqual(["Terminal", "db"]);
    controller.abort();
    await expect(aborted).resolves.toBe("deny");
    expect(document.querySelector("dialog")).toBeNull();
  });
});

describe("published catalogue", () => {
  it("carries the authorization's login and leaves out servers whose authorization is gone", () => {
    const base = { name: "", host: "h", port: 22, authentication: "password" as const, keyPath: "", description: "", folderId: null };
    const catalog = buildCatalog(
      {
        version: 1,
        folders: [],
        servers: [
          { ...base, id: "s1", username: "own", authorizationId: "a1" },
          { ...base, id: "s2", username: "own", authorizationId: "gone" },
        ],
      },
      {
        version: 1,
        folders: [{ id: "cf", name: "Ops", serverId: "s1" }],
        commands: [{ id: "c", name: "n", command: "ls", description: "", folderId: "cf" }],
      },
      [{ id: "a1", name: "", username: "deploy", authentication: "key", keyPath: "/k", folderId: null }],
    );
    expect(catalog.servers).toHaveLength(1);
    expect(catalog.servers[0]).toMatchObject({ id: "s1", username: "deploy", authentication: "key", keyPath: "/k" });
    expect(catalog.commands[0]).toEqual({
      id: "c",
      name: "n",
      command: "ls",
      description: "",
      folderId: "cf",
      serverId: "s1",
      serverFolderId: null,
    });
  });
});
