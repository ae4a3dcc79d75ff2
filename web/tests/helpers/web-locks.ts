// An in-memory stand-in for the browser's Web Locks: exclusive, granted in request
// order per name. Tests read `grants` to see the order in which holders ran.
type LockWork = (lock: { name: string; mode: "exclusive" }) => unknown;

export class MemoryLocks {
  readonly grants: string[] = [];
  private readonly held = new Set<string>();
  private readonly waiting = new Map<string, Array<() => void>>();

  request(name: string, optionsOrWork: unknown, maybeWork?: LockWork): Promise<unknown> {
    const work = (typeof optionsOrWork === "function" ? optionsOrWork : maybeWork) as LockWork;
    return new Promise((resolve, reject) => {
      const start = (): void => {
        this.held.add(name);
        this.grants.push(name);
        let result: Promise<unknown>;
        try {
          result = Promise.resolve(work({ name, mode: "exclusive" }));
        } catch (error) {
          result = Promise.reject(error);
        }
        result.then(resolve, reject).finally(() => this.release(name));
      };
      if (this.held.has(name)) {
        const queue = this.waiting.get(name) ?? [];
        queue.push(start);
        this.waiting.set(name, queue);
      } else {
        start();
      }
    });
  }

  isHeld(name: string): boolean {
    return this.held.has(name);
  }

  private release(name: string): void {
    this.held.delete(name);
    const next = this.waiting.get(name)?.shift();
    next?.();
  }
}

export function installMemoryLocks(): MemoryLocks {
  const locks = new MemoryLocks();
  Object.defineProperty(navigator, "locks", { value: locks, configurable: true });
  return locks;
}

export function removeWebLocks(): void {
  Object.defineProperty(navigator, "locks", { value: undefined, configurable: true });
}
