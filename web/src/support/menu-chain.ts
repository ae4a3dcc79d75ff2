// The window's chain of native-menu calls: they reach the back end one after
// another in the order of the changes, and a failed call does not stop the next.
let tail: Promise<unknown> = Promise.resolve();

export function enqueueMenuCall<T>(call: () => Promise<T>, failureMessage: string): Promise<T> {
  const outcome = tail.then(call);
  tail = outcome.catch((error: unknown) => {
    console.error(failureMessage, error);
  });
  return outcome;
}
