// What the other regions of the page use of the command library.
export * from "./command-store";
export * from "./command-file";
export { attachCommandCompletion, type CompletionHandle } from "./command-completion";
export { commandCompletions, type Candidate } from "./core/command-completions";
export { commandSendPlan, hasUnsafeControl, type SendPlan } from "./core/command-safety";
export { initializeCommandsSidebar } from "./commands-sidebar";
