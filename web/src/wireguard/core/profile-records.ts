// The WireGuard profile list as the page holds it (folders and profile summaries, never keys
// or configuration text): the back end's answer read defensively, the sidebar's rows, the
// back end's form of a sidebar action, and the texts of its refusals.
import type { TranslationKey } from "../../i18n/core/catalogue/en";
import { translate } from "../../i18n/core/translate";
import type { LibraryAction } from "../../library/core/actions";
import { REJECTIONS, rejectionIn, type ArgsOf } from "../../platform/commands";
import type { LibraryView } from "../../sidebar/core/library-view";
import { configFaultText } from "./config-fault";

export interface WireGuardFolder {
  id: string;
  name: string;
}

export interface WireGuardProfile {
  id: string;
  name: string;
  folderId: string | null;
  endpoint: string;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function readProfileList(answer: unknown): { folders: WireGuardFolder[]; profiles: WireGuardProfile[] } {
  const record = (answer ?? {}) as { folders?: unknown; profiles?: unknown };
  const folderList = Array.isArray(record.folders) ? (record.folders as Array<Record<string, unknown>>) : [];
  const profileList = Array.isArray(record.profiles) ? (record.profiles as Array<Record<string, unknown>>) : [];
  return {
    folders: folderList.map((entry) => ({ id: text(entry.id), name: text(entry.name) })),
    profiles: profileList.map((entry) => ({
      id: text(entry.id),
      name: text(entry.name),
      folderId: typeof entry.folderId === "string" ? entry.folderId : null,
      endpoint: text(entry.endpoint),
    })),
  };
}

export function profileRows(folders: readonly WireGuardFolder[], profiles: readonly WireGuardProfile[]): LibraryView {
  return {
    version: 1,
    folders: folders.map((folder) => ({ ...folder })),
    commands: profiles.map((profile) => ({
      id: profile.id,
      name: profile.name,
      folderId: profile.folderId,
      command: profile.endpoint,
      description: "",
    })),
  };
}

type OrganizeAction = ArgsOf<"wireguard_organize">["action"];

// The back end's form of a sidebar action: folders carry only their id and name. The VPN
// sidebar sends no other kinds; any other is refused here.
export function organizeAction(action: LibraryAction): OrganizeAction {
  switch (action.type) {
    case "save-folder":
      return { type: action.type, create: action.create, item: { id: action.item.id, name: action.item.name } };
    case "delete-folder":
    case "delete-command":
      return { type: action.type, id: action.id };
    case "move-command":
      return { type: action.type, id: action.id, folderId: action.folderId, beforeId: action.beforeId ?? null };
    case "move-folder":
      return { type: action.type, id: action.id, beforeId: action.beforeId ?? null };
    default:
      throw new Error(REJECTIONS.wireguardUnavailable);
  }
}

export function wireGuardErrorKey(error: unknown): TranslationKey {
  const code = error instanceof Error ? error.message : String(error);
  if (code === REJECTIONS.wireguardMissing) return "wireguardMissing";
  if (code === REJECTIONS.wireguardDuplicate) return "wireguardDuplicate";
  if (code === REJECTIONS.wireguardUnsupportedConfig) return "wireguardUnsupported";
  if (code === REJECTIONS.wireguardInvalidName) return "wireguardNameRequired";
  if (rejectionIn("wireguardInvalid", code)) return "wireguardInvalid";
  return "wireguardUnavailable";
}

// A refused configuration names the parser's first fault when the refusal carries it.
export function wireGuardError(error: unknown): string {
  const key = wireGuardErrorKey(error);
  const fault = key === "wireguardInvalid" || key === "wireguardUnsupported" ? configFaultText(error) : undefined;
  return fault ?? translate(key);
}
