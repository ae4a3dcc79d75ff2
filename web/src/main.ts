// Minimal start-up until the page shell lands: show the window once the page is ready.
import { invoke, isInsideShell } from "./platform";

async function startWindow(): Promise<void> {
  const app = document.getElementById("app");
  if (app) app.textContent = "Kestrovan";
  if (isInsideShell()) await invoke("window_ready");
}

void startWindow().catch((error: unknown) => console.error("Unable to initialize window", error));
