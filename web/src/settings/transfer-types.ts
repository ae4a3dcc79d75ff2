// The shapes shared by the transfer section's blocks: what a kind of file brings to its
// block, and what the section holds of each block.
import type { PlaceholderValues, TranslationKey } from "../i18n";

export type TransferKind = "backup" | "preferences" | "servers" | "commands";
export type Mode = "append" | "replace";

export interface Messages {
  title: TranslationKey;
  hint: TranslationKey;
  preview: TranslationKey;
  appendHint: TranslationKey;
  replaceHint: TranslationKey;
  confirm: TranslationKey;
  success: TranslationKey;
  invalid: TranslationKey;
  storage: TranslationKey;
}

export interface TransferOptions<T> {
  kind: TransferKind;
  protected?: boolean;
  replaceOnly?: boolean;
  read(): T;
  serialize(data: T): string;
  parse(text: string): T;
  example?: string;
  apply(data: T, mode: Mode): Promise<boolean | void>;
  counts(data: T): PlaceholderValues;
  notice?(data: T): string | undefined;
  importFile?(): Promise<T | null>;
  exportFile?(): Promise<boolean>;
  cancel?(): void;
  error?(error: unknown): TranslationKey | undefined;
  messages: Messages;
}

// What the section holds of one kind's block.
export interface Block {
  element: HTMLElement;
  closeTab(): void;
  render(): void;
  hasDraft(): boolean;
}

