// The five connection steps a page shows while a session opens, and the back
// end's phases that move it to one of them.
import type { TranslationKey } from "../../i18n/core/catalogue/en";

export interface StepText {
  heading: TranslationKey;
  hint: TranslationKey;
  // The heading once the step has passed, where the heading tells of work in progress.
  done?: TranslationKey;
}

export function stepTexts(wireGuard: boolean): StepText[] {
  return [
    { heading: "sshPreparing", hint: "sshPreparingHint" },
    wireGuard
      ? { heading: "wireguardConnecting", hint: "sshConnectingHint" }
      : { heading: "sshConnecting", hint: "sshConnectingHint", done: "sshConnectingDone" },
    { heading: "sshVerifying", hint: "sshVerifyingHint" },
    { heading: "sshAuthenticating", hint: "sshAuthenticatingHint", done: "sshAuthenticatingDone" },
    { heading: "sshOpening", hint: "sshOpeningHint" },
  ];
}

// Phases not named here (the network ones among them) belong to step 1.
export const PHASE_STEPS: Readonly<Record<string, number>> = { verifying: 2, authenticating: 3, opening: 4 };

export const CONNECTING_STEP = 1;
export const VERIFY_STEP = 2;
export const LOGIN_STEP = 3;
export const OPENING_STEP = 4;
