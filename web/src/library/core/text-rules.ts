// Small tests on texts shared by the record validators. Lengths are UTF-16 code units.

const CONTROL = /[\u0000-\u001f\u007f]/;
const CONTROL_EXCEPT_TAB_LF = /[\u0000-\u0008\u000b-\u001f\u007f]/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export function isText(value: unknown, max: number): value is string {
  return typeof value === "string" && value.length <= max;
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

export function hasControl(text: string): boolean {
  return CONTROL.test(text);
}

export function hasControlExceptTabAndLineFeed(text: string): boolean {
  return CONTROL_EXCEPT_TAB_LF.test(text);
}

export function hasNul(text: string): boolean {
  return text.includes("\u0000");
}

export function isUuid(value: unknown): value is string {
  return typeof value === "string" && UUID.test(value);
}

// A text that is present, not blank, within the limit and without control characters.
export function isName(value: unknown, max: number): value is string {
  return isText(value, max) && !isBlank(value) && !hasControl(value);
}

export function onlyKeys(value: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(value).every((key) => allowed.includes(key));
}
