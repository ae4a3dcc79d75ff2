// A live share of the agent as the back end reports it, with what a case changes.
import type { CodexShare } from "../../src/platform/commands";

export function share(overrides: Partial<CodexShare> = {}): CodexShare {
  return {
    id: "11111111-1111-4111-8111-111111111111",
    connected: true,
    sessionId: "session-1",
    tabId: "tab-1",
    title: "web",
    mode: "control",
    paused: false,
    private: false,
    privacyEpoch: 0,
    limited: false,
    activity: "idle",
    journal: [],
    ...overrides,
  };
}
