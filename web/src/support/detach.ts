// Starts a task that nobody waits for. Most such tasks show their own failures; one
// that still fails is written to the console with what was being done, rather than
// left as an unhandled rejection with no context.
export function detach(task: Promise<unknown>, failure: string): void {
  task.catch((error: unknown) => {
    console.error(failure, error);
  });
}
