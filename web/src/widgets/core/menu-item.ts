// One entry of a popup menu: a line between groups, a status text, an action or a submenu.
import type { TranslationKey } from "../../i18n/core/catalogue";

export type MenuItem =
  | { type: "separator" }
  | { type: "status"; label: TranslationKey }
  | { type: "action"; label: TranslationKey; action: string; checked?: boolean; enabled?: boolean }
  | { type: "submenu"; label: TranslationKey; items: MenuItem[] };
