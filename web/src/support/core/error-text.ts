// The text of a thrown value: the back end rejects with plain strings, code throws Errors.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
