// What the web view offers and the test DOM lacks: modal dialogs and Web Locks.
// A test of the DOM-free core runs without a DOM and needs none of it.
const hasDom = typeof HTMLDialogElement !== "undefined";
const dialogPrototype = hasDom ? (HTMLDialogElement.prototype as HTMLDialogElement & Record<string, unknown>) : undefined;
if (dialogPrototype && typeof dialogPrototype.showModal !== "function") {
  dialogPrototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  dialogPrototype.close = function close(this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

const tails = new Map<string, Promise<unknown>>();
export const fakeLocks = {
  failing: false,
  request(name: string, _options: unknown, work: () => unknown): Promise<unknown> {
    if (fakeLocks.failing) return Promise.reject(new Error("locks unavailable"));
    const run = (tails.get(name) ?? Promise.resolve()).then(() => work());
    tails.set(
      name,
      run.catch(() => undefined),
    );
    return run;
  },
};
if (hasDom) Object.defineProperty(navigator, "locks", { value: fakeLocks, configurable: true });
