// Small valid records for the library tests.
export const UUID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const UUID_B = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
export const UUID_C = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

export function server(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: "s1",
    name: "Web",
    host: "example.test",
    port: 22,
    username: "deploy",
    authentication: "password",
    keyPath: "",
    description: "",
    folderId: null,
    ...overrides,
  };
}

export function command(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: "c1", name: "List", command: "ls -la", description: "", folderId: null, ...overrides };
}

export function authorization(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: UUID_A,
    name: "Deploy key",
    folderId: null,
    username: "deploy",
    authentication: "password",
    keyPath: "",
    ...overrides,
  };
}

export function serverLibrary(servers: unknown[] = [server()], folders: unknown[] = []): string {
  return JSON.stringify({ version: 1, folders, servers });
}

export function commandLibrary(commands: unknown[] = [command()], folders: unknown[] = []): string {
  return JSON.stringify({ version: 1, folders, commands });
}

export function authorizationLibrary(authorizations: unknown[] = [authorization()], folders: unknown[] = []): string {
  return JSON.stringify({ version: 1, folders, authorizations });
}

// A backup-data document with one record of each library and the given preferences.
export function backupDocument(preferences: unknown, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    format: "kestrovan.backup-data",
    version: 1,
    preferences,
    commands: { version: 1, folders: [], commands: [command()] },
    servers: { version: 1, folders: [], servers: [server()] },
    authorizations: { version: 1, folders: [], authorizations: [authorization()] },
    ...overrides,
  };
}
