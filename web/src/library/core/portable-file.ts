// What the portable library files (servers, commands) share: the size limit, an optional
// byte-order mark, one JSON object with only known members, and its format and version.
import { refuse, type Rejection } from "../../platform/commands";
const FILE_LIMIT = 4194304;

export interface PortableFormat {
  format: string;
  members: readonly string[];
  invalid: Rejection;
  tooLarge: Rejection;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function onlyMembers(value: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(value).every((key) => allowed.includes(key));
}

// An absent list is empty; anything but an array is refused with `invalid`.
export function listOf(value: unknown, invalid: Rejection): unknown[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) refuse(invalid);
  return value;
}

// The file's top-level object, or throws the format's refusal text.
export function readPortableFile(text: string, kind: PortableFormat): Record<string, unknown> {
  if (new TextEncoder().encode(text).length > FILE_LIMIT) refuse(kind.tooLarge);
  let value: unknown;
  try {
    value = JSON.parse(text.startsWith("\uFEFF") ? text.slice(1) : text);
  } catch {
    refuse(kind.invalid);
  }
  if (!isObject(value) || !onlyMembers(value, kind.members)) refuse(kind.invalid);
  if (value.format !== kind.format || value.version !== 1) refuse(kind.invalid);
  return value;
}

// The file's text, or throws the format's size refusal.
export function writePortableFile(file: object, kind: PortableFormat): string {
  const text = `${JSON.stringify(file, null, 2)}\n`;
  if (new TextEncoder().encode(text).length > FILE_LIMIT) refuse(kind.tooLarge);
  return text;
}
