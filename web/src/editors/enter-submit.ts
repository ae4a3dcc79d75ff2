// Enter in a form's field submits the form at the key's press, as the form's default button
// would. Left to the engine, the submission waits for the key's later steps, which in the
// shell's web view comes about 20 ms after the press: time a user waits at every connect.
const SUBMITTING_TYPES = new Set([
  "text",
  "search",
  "url",
  "tel",
  "email",
  "password",
  "number",
  "date",
  "month",
  "week",
  "time",
  "datetime-local",
]);

export function submitOnEnter(form: HTMLFormElement): void {
  form.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const field = event.target;
    if (!(field instanceof HTMLInputElement) || field.form !== form || !SUBMITTING_TYPES.has(field.type)) return;
    // The default button decides, as it does for the engine: a disabled one submits nothing.
    const button = [...form.elements].find(
      (element): element is HTMLButtonElement | HTMLInputElement =>
        (element instanceof HTMLButtonElement || element instanceof HTMLInputElement) && element.type === "submit",
    );
    if (!button) return;
    event.preventDefault();
    if (!button.disabled) form.requestSubmit(button);
  });
}
