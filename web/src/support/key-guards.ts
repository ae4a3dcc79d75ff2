// Inside the application the page must never reload itself or show the web
// view's own context menu. Both handlers only prevent the default action.

export function isApplePlatform(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

export function isReloadChord(event: KeyboardEvent, apple: boolean): boolean {
  if (event.key === "F5") return !event.metaKey && !event.altKey;
  if (event.code !== "KeyR" || event.altKey) return false;
  return apple ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

export function installKeyGuards(target: Window = window): void {
  const apple = isApplePlatform(navigator.platform);
  target.addEventListener("contextmenu", (event) => event.preventDefault(), true);
  target.addEventListener(
    "keydown",
    (event) => {
      if (isReloadChord(event, apple)) event.preventDefault();
    },
    true,
  );
}
