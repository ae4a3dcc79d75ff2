// The help a session page shows while the network keeps its connection from the server:
// what can block it on this computer (the network being down, a VPN, a firewall rule), a
// button that opens the desktop's network settings ("open_network_settings") with that
// command's error texts, and where to go from there.
import { invoke } from "../platform";
import { translate, type TranslationKey } from "../i18n";
import { REJECTIONS } from "../platform/commands";

export interface NetworkHelpView {
  // The help flag, on and not connected, at step 1.
  shown: boolean;
  // A connection attempt is still active.
  running: boolean;
}

export interface NetworkHelp {
  element: HTMLDetailsElement;
  render(view: NetworkHelpView): void;
  // Stopping the page: both parts fold, the failure line hides and "opened" is forgotten.
  reset(): void;
}

interface HelpHost {
  locked(): boolean;
  rerender(): void;
}

const FAILURE_KEYS: Readonly<Record<string, TranslationKey>> = {
  [REJECTIONS.networkSettingsUnavailable]: "networkSettingsFailed",
  [REJECTIONS.vaultLocked]: "applicationLocked",
};

export function networkSettingsErrorText(error: unknown): string {
  const key =
    typeof error === "string" && Object.prototype.hasOwnProperty.call(FAILURE_KEYS, error) ? FAILURE_KEYS[error] : undefined;
  return translate(key ?? "networkSettingsFailed");
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className = ""): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  return element;
}

const STEP_KEYS: readonly TranslationKey[] = ["networkAccessOpen", "networkAccessFind", "networkAccessEnable"];
const NOTE_KEYS: readonly TranslationKey[] = ["networkAccessAlreadyAllowed", "networkAccessMissing"];

export function createNetworkHelp(host: HelpHost): NetworkHelp {
  const element = make("details", "network-access-help");
  element.hidden = true;
  const summary = make("summary");
  const body = make("div");
  const steps = make("ol");
  const stepItems = STEP_KEYS.map(() => steps.appendChild(make("li")));
  const button = make("button", "command-button");
  button.type = "button";
  const failure = make("p", "session-notice");
  failure.setAttribute("role", "alert");
  failure.hidden = true;
  const back = make("p", "network-access-return");
  const troubleshooting = make("details", "network-access-troubleshooting");
  const troubleshootingSummary = make("summary");
  const notes = NOTE_KEYS.map(() => make("p", "network-access-note"));
  troubleshooting.append(troubleshootingSummary, ...notes);
  body.append(steps, button, failure, back, troubleshooting);
  element.append(summary, body);

  let busy = false;
  let opened = false;
  let last: NetworkHelpView = { shown: false, running: false };

  function render(view: NetworkHelpView): void {
    last = view;
    element.hidden = !view.shown;
    summary.textContent = translate("networkAccessHelp");
    STEP_KEYS.forEach((key, index) => {
      const item = stepItems[index];
      if (item) item.textContent = translate(key);
    });
    button.textContent = translate(opened ? "reopenNetworkSettings" : "openNetworkSettings");
    button.disabled = busy;
    back.textContent = translate(view.running ? "networkAccessReturn" : "networkAccessReturnExpired");
    troubleshootingSummary.textContent = translate("networkAccessTroubleshooting");
    NOTE_KEYS.forEach((key, index) => {
      const note = notes[index];
      if (note) note.textContent = translate(key);
    });
  }

  button.addEventListener("click", () => {
    if (busy || host.locked()) return;
    busy = true;
    failure.hidden = true;
    render(last);
    invoke("open_network_settings", {})
      .then(
        () => {
          opened = true;
        },
        (error: unknown) => {
          if (host.locked()) return;
          failure.textContent = networkSettingsErrorText(error);
          failure.hidden = false;
        },
      )
      .finally(() => {
        busy = false;
        render(last);
        host.rerender();
      });
  });

  return {
    element,
    render,
    reset() {
      element.open = false;
      troubleshooting.open = false;
      failure.hidden = true;
      failure.textContent = "";
      opened = false;
    },
  };
}
