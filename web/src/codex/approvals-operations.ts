// What the window does with each kind of the agent's operations: asks for consent where
// one is needed, opens the tab the agent will use, or writes the command change into
// the library.
import { addCommandForAgent, updateCommandForAgent } from "../commands/command-store";
import type { PublishedCommand } from "../library";
import { readServers } from "../servers/server-store";
import type { TabManager } from "../tabs/core/tab-manager-types";
import { askConnection, askShareAll } from "./approvals-dialogs";
import { REJECTIONS, refuse, type CodexOperation } from "../platform/commands";

export interface OperationSteps {
  tabs: TabManager;
  // Asks in the one consent dialog at a time and tells the back end the answer.
  consentStep<A extends string>(id: string, ask: (signal: AbortSignal) => Promise<A>): Promise<A>;
  begin: (id: string) => Promise<unknown>;
  // Follows the operation's tab to its end.
  track: (id: string, tabId: string) => void;
  complete: (id: string, result: unknown) => void;
  requestPublication: () => Promise<void>;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

export function createOperationHandler(steps: OperationSteps): (operation: CodexOperation) => Promise<void> {
  const { tabs, begin, track, complete, requestPublication } = steps;
  const consentStep = <A extends string>(id: string, ask: (signal: AbortSignal) => Promise<A>): Promise<A> =>
    steps.consentStep(id, ask);
  return async (operation: CodexOperation): Promise<void> => {
    const args = operation.arguments ?? {};
    const { id, kind } = operation;
    if (kind === "share_all") {
      const titles = Array.isArray(args.titles) ? args.titles.map((title) => text(title) ?? "") : [];
      await consentStep(id, (signal) => askShareAll(titles, signal));
      return;
    }
    if (kind === "connect" || kind === "manual") {
      if (kind === "connect" && !operation.approved) {
        const where = text(args.address) ?? text(args.host) ?? "";
        const answer = await consentStep(id, (signal) => askConnection(text(args.title) ?? "", where, signal));
        if (answer === "deny") refuse(REJECTIONS.codexUserDenied);
      }
      await begin(id);
      const tabId = kind === "manual" ? tabs.openCodexConnection(id) : tabs.openServer(text(args.server_id) ?? "", true, id);
      if (tabId === undefined) refuse(REJECTIONS.codexTabUnavailable);
      track(id, tabId);
      return;
    }
    if (kind === "update") {
      const expected = args.expected as PublishedCommand;
      await updateCommandForAgent(
        expected,
        text(args.name) ?? expected.name,
        text(args.command) ?? "",
        text(args.description) ?? expected.description,
        async () => void (await begin(id)),
      );
      await requestPublication();
      complete(id, { updated: true, command_id: expected.id });
      return;
    }
    const serverId = text(args.server_id);
    let server: { id: string; name: string } | null = null;
    if (serverId !== undefined) {
      const found = readServers().servers.find((candidate) => candidate.id === serverId);
      if (!found) refuse(REJECTIONS.codexServerNotFound);
      server = { id: found.id, name: found.name || found.host };
    }
    const commandId = await addCommandForAgent(text(args.name) ?? "", text(args.command) ?? "", server, async () =>
      void (await begin(id)),
    );
    await requestPublication();
    complete(id, { saved: true, command_id: commandId, server_id: serverId ?? null });
  };
}
