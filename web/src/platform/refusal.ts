// A command's refusal with what the back end says beside its code. It reads as the code
// alone, so a caller that only compares or shows the code sees what `invoke` rejects with.
export class CommandRefusal {
  constructor(
    readonly error: string,
    readonly detail: unknown,
  ) {}

  toString(): string {
    return this.error;
  }
}
