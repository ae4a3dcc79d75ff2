// Window events sent after a persisted write, besides "kestrovan:settings-saved".
export const SERVERS_CHANGED = "kestrovan:servers-changed";
export const COMMANDS_CHANGED = "kestrovan:commands-changed";
export const AUTHORIZATIONS_CHANGED = "kestrovan:authorizations-changed";
export const TERMINAL_PREFERENCES_CHANGED = "kestrovan:terminal-preferences-changed";
