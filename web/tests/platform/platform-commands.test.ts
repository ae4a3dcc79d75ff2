import { describe, expect, it } from "vitest";
import catalogue from "../../../manifest/commands.json?raw";
import {
  cppArguments,
  readCatalogue,
  readEvents,
  readManifest,
  readNative,
  readRecords,
  readRejections,
  typescriptModule,
} from "../../../manifest/tools/command_catalogue.mjs";
import committed from "../../src/platform/commands.ts?raw";
import { RECORD_FIELDS } from "../../src/platform/commands";
import { en } from "../../src/i18n/core/catalogue/en";

describe("the command catalogue", () => {
  it("is what the page's command module was generated from (npm run commands)", () => {
    expect(committed).toBe(typescriptModule(readManifest(catalogue)));
  });

  it("types the arguments and result of every command, so the page's calls are checked", () => {
    const untyped = readCatalogue(catalogue)
      .filter((command) => command.args === undefined || command.result === undefined || command.result === "unknown")
      .map((command) => command.name);
    expect(untyped).toEqual([]);
    // Every command the page names in a call is in the catalogue.
    const sources = import.meta.glob<string>("../../src/**/*.ts", { query: "?raw", import: "default", eager: true });
    const known = new Set(readCatalogue(catalogue).map((command) => command.name));
    const called = new Set<string>();
    for (const text of Object.values(sources))
      for (const match of text.matchAll(/\binvoke\(\s*"([a-z_]+)"/g)) called.add(match[1]!);
    expect(called.size).toBeGreaterThan(40);
    expect([...called].filter((name) => !known.has(name))).toEqual([]);
  });

  it("is how the back end reads every command's arguments (the readers generated from it)", () => {
    const sources = import.meta.glob<string>(
      ["../../../app/**/*.{cpp,hpp}", "!../../../app/tests/**", "!../../../app/fuzz/**", "!../../../app/core/arguments.*"],
      { query: "?raw", import: "default", eager: true },
    );
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const handReads: string[] = [];
    for (const [path, text] of Object.entries(sources))
      for (const match of text.matchAll(/dispatch::read\(|\bKey<|\bcall\.args\b/g)) handReads.push(`${path.replace(/^(\.\.\/)+/, "")}: ${match[0]}`);
    expect(handReads).toEqual([]);
    // Each command that takes arguments names its generated reader where it is handled.
    const readers = Object.values(sources).join("\n");
    const unread = readCatalogue(catalogue)
      .filter((command) => Object.keys(command.args ?? {}).length > 0 && command.notBuilt !== true)
      .filter((command) => !readers.includes(`#include "arguments/${command.name}.hpp"`))
      .map((command) => command.name);
    expect(unread).toEqual([]);
  });

  it("refuses a catalogue it cannot trust", () => {
    const faults: [string, string][] = [
      ['{"commands": {"b": {}, "a": {}}}', "out of alphabetical order"],
      ['{"commands": {"Bad": {}}}', "invalid command name"],
      ['{"commands": {"a": {"stream": false}}}', "only ever true"],
      ['{"commands": {"a": {"results": "string"}}}', "unknown field"],
      ['{"commands": {"a": {"args": {"a-b": "string"}}}}', "invalid argument name"],
      ['{"list": []}', 'no "commands" object'],
    ];
    for (const [text, fault] of faults) expect(() => readCatalogue(text), text).toThrow(fault);
    const records: [string, string][] = [
      ['{"commands": {}, "records": []}', "not an object"],
      ['{"commands": {}, "records": {"status": {}}}', "invalid record name"],
      ['{"commands": {}, "records": {"Status": {"a?": "number"}}}', "invalid field name"],
      ['{"commands": {}, "records": {"Status": {"a": 1}}}', "has no type"],
      ['{"commands": {}, "records": {"Kind": []}}', "no values"],
      ['{"commands": {}, "records": {"Kind": ["a", "a"]}}', "listed twice"],
      ['{"commands": {}, "records": {"Kind": ["a b"]}}', "invalid value"],
    ];
    for (const [text, fault] of records) expect(() => readRecords(text), text).toThrow(fault);
    const events: [string, string][] = [
      ['{"commands": {}, "events": {}}', "not a list"],
      ['{"commands": {}, "events": ["Changed"]}', "invalid event name"],
      ['{"commands": {}, "events": ["a-b", "a"]}', "out of alphabetical order"],
      ['{"commands": {}, "events": ["a", "a"]}', "out of alphabetical order"],
    ];
    for (const [text, fault] of events) expect(() => readEvents(text), text).toThrow(fault);
    const rejections: [string, string][] = [
      ['{"rejections": []}', "not an object"],
      ['{"rejections": {"code": []}}', "unknown field code"],
      ['{"rejections": {"codes": ["b-c", "a-b"]}}', "out of alphabetical order"],
      ['{"rejections": {"codes": ["Vault-locked"]}}', "invalid code"],
      ['{"rejections": {"sentences": {"locked": "the application is locked"}}}', "invalid sentences text"],
      ['{"rejections": {"codes": ["a-b"], "advice": {"b-c": "Try again."}}}', "which is no code"],
      ['{"rejections": {"codes": ["a-b"], "sentences": {"aB": "Twice."}}}', "named twice"],
      ['{"rejections": {"prefixes": {"wireguard": "Wireguard"}}}', "invalid prefixes text"],
    ];
    for (const [text, fault] of rejections) expect(() => readRejections(text), text).toThrow(fault);
  });
});

describe("the catalogue's rejections", () => {
  const { codes, sentences, advice } = readRejections(catalogue);
  const texts = [...codes, ...sentences.map(([, text]) => text), ...advice.map(([code, text]) => `${code}: ${text}`)];

  it("are named on the page only by their generated constants", () => {
    const sources = import.meta.glob<string>(
      // The session machine's inputs are kinds of its own, named like codes.
      ["../../src/**/*.ts", "!../../src/platform/commands.ts", "!../../src/sessions/core/session-machine.ts", "!../../src/i18n/catalogue/**"],
      { query: "?raw", import: "default", eager: true },
    );
    const spelled: string[] = [];
    for (const [path, text] of Object.entries(sources))
      for (const match of code(text).matchAll(/(?<!type: )"([^"\\]*)"|'([^'\\]*)'/g))
        if (texts.includes(match[1] ?? match[2]!)) spelled.push(`${path}: ${match[0]}`);
    expect(spelled).toEqual([]);
  });

  it("are spelled in the back end by their generated constants", () => {
    const sources = import.meta.glob<string>(["../../../app/**/*.cpp", "../../../app/**/*.hpp", "!../../../app/tests/**", "!../../../app/fuzz/**"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const spelled: string[] = [];
    for (const [path, text] of Object.entries(sources))
      // An argument's key, as in Key<T>{"preference"}, is no refusal. A text broken over
      // lines is read whole.
      for (const match of code(text).replace(/"\n\s*"/g, "").matchAll(/(?<![{\w])"([^"\\]*)"/g))
        if (texts.includes(match[1]!)) spelled.push(`${path}: ${match[0]}`);
    expect(spelled).toEqual([]);
  });

  it("hold every code the libraries below the application refuse with", () => {
    // Those libraries sit below the generated header, so their codes are held to it here.
    const sources = import.meta.glob<string>(
      ["../../../{support,vault,ssh-core,wireguard,tunnel-ssh}/{include,src}/**/*.{cpp,hpp}"],
      { query: "?raw", import: "default", eager: true },
    );
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    const given = codesGiven(sources, ["vault", "backup", "biometric", "ssh", "wireguard"]);
    expect(given.length).toBeGreaterThan(30);
    expect(given.filter(([, text]) => !codes.includes(text))).toEqual([]);
  });

  it("hold every code the application gives the page or the agent", () => {
    const sources = import.meta.glob<string>(["../../../app/**/*.{cpp,hpp}", "!../../../app/tests/**", "!../../../app/fuzz/**"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    // Names in the codes' families that are no refusal.
    const named = [
      "app/about/about.cpp: key-press-event", // a window's signal
      "app/codex/automation/policy.hpp: codex-connection-policy-v1", // the vault record of the agent's policy
    ];
    const given = codesGiven(sources, [...new Set(codes.map((text) => text.split("-")[0]!))]);
    const missing = given.filter(([, text]) => !codes.includes(text)).map(([path, text]) => `${path.replace(/^(\.\.\/)+/, "")}: ${text}`);
    expect(missing.sort()).toEqual(named);
  });

  it("are told apart by whole value, or by a family the catalogue names", () => {
    const sources = import.meta.glob<string>(["../../src/**/*.ts"], { query: "?raw", import: "default", eager: true });
    const beginnings = Object.values(sources).flatMap((text) =>
      [...code(text).matchAll(/\.startsWith\(\s*["'`]([^"'`]*)/g)].map((match) => match[1]!),
    );
    const families = readRejections(catalogue).prefixes.map(([, text]) => text);
    expect(beginnings.filter((text) => families.some((family) => text.startsWith(family) || family.startsWith(text)))).toEqual(
      [],
    );
    expect(families.every((family) => texts.some((text) => text.startsWith(family)))).toBe(true);
  });
});

// Strips line comments, which name events in prose.
function code(text: string): string {
  return text.replace(/\/\/.*$/gm, "");
}

// The codes of the families that the sources give (fail with, return, assign, pass on or
// list), alone or followed by advice, as [path, code] in the sources' order; a code compared
// with is not given.
function codesGiven(sources: Record<string, string>, families: string[]): [string, string][] {
  const given = new RegExp(`(?:fail\\(\\s*|return\\s+|(?<![=!])=\\s*|[{,]\\s*)"((?:${families.join("|")})-[a-z0-9-]+)(?:"|: )`, "g");
  return Object.entries(sources).flatMap(([path, text]) =>
    [...code(text).matchAll(given)].map((match): [string, string] => [path, match[1]!]),
  );
}

describe("the catalogue's events", () => {
  const names = readEvents(catalogue);
  const constant = (name: string): string => name.replace(/-([a-z0-9])/g, (_, letter: string) => letter.toUpperCase());

  it("are what the back end sends, each by its generated name", () => {
    const sources = import.meta.glob<string>(["../../../app/**/*.cpp", "../../../app/**/*.hpp", "!../../../app/tests/**"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    expect(Object.keys(sources).length).toBeGreaterThan(100);
    const sent = new Set<string>();
    const spelled: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      const body = code(text);
      for (const match of body.matchAll(/manifest::events::k([A-Za-z0-9]+)/g)) sent.add(match[1]!);
      // An event sent by its literal name instead of the generated constant.
      for (const match of body.matchAll(/\b(?:emit|emit_to|emit_all|emit_quietly|announce)\((?:[^(),]*,\s*)?"([^"]*)"|page_event,\s*"([^"]*)"/g))
        spelled.push(`${path}: ${match[1] ?? match[2]}`);
    }
    expect(spelled).toEqual([]);
    const upper = (name: string): string => constant(name).replace(/^./, (letter) => letter.toUpperCase());
    expect([...sent].sort()).toEqual(names.map(upper).sort());
  });

  it("are what the page listens for, each by its generated name", () => {
    const sources = import.meta.glob<string>(["../../src/**/*.ts", "!../../src/platform/commands.ts"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    const heard = new Set<string>();
    const spelled: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      const body = code(text);
      for (const match of body.matchAll(/\bEVENTS\.([A-Za-z0-9]+)/g)) heard.add(match[1]!);
      for (const match of body.matchAll(/\blisten(?:<[^()]*?>)?\(\s*["'`]([^"'`]*)/g)) spelled.push(`${path}: ${match[1]}`);
      // The title-bar button "open-settings" shares its id with the menu's event.
      for (const name of names)
        if (body.replaceAll('id: "open-settings"', "").replaceAll('getElementById("open-settings")', "").includes(`"${name}"`))
          spelled.push(`${path}: ${name}`);
    }
    expect(spelled).toEqual([]);
    expect([...heard].sort()).toEqual(names.map(constant).sort());
  });
});

describe("the back end's argument readers", () => {
  const table = readNative('{"native": {"Secrets": {"type": "credentials::Secrets", "header": "credentials/records.hpp", "secret": true}}}');

  it("hold each argument as its type says, secrets in wiped buffers, in the catalogue's order", () => {
    const header = cppArguments(
      {
        name: "credential_try",
        args: { id: "string | null", cols: "number", secrets: "object", password: "string", "retainShare?": "boolean", mode: '"a" | "b"' },
        native: { cols: "u32", secrets: "Secrets", password: "secret" },
      },
      table,
    );
    expect(header).toContain('#include "credentials/records.hpp"');
    expect(header).toContain("struct CredentialTry {");
    for (const member of [
      "std::optional<std::string> id;",
      "std::uint32_t cols;",
      "credentials::Secrets secrets;",
      "support::SecretString password;",
      "std::optional<bool> retain_share;",
      "std::string mode;",
    ])
      expect(header).toContain(member);
    expect(header).toMatch(/Key<std::optional<std::string>>\{"id"\},[^;]*Key<std::uint32_t>\{"cols"\},[^;]*\{"retainShare"\}/);
    expect(header).toContain('for (const char* key : {"secrets", "password"}) dispatch::detail::wipe_argument(call, key);');
  });

  it("refuse an argument they cannot place", () => {
    expect(() => cppArguments({ name: "a", args: { b: "object" } })).toThrow('a: give b (object) its "native" type');
    expect(() => cppArguments({ name: "a", args: { b: "string" }, native: { b: "Nothing" } })).toThrow("unknown native type Nothing");
    expect(() => readCatalogue('{"commands": {"a": {"args": {"b": "string"}, "native": {"c": "u32"}}}}')).toThrow("which is no argument");
    expect(() => readNative('{"native": {"T": {"type": "t"}}}')).toThrow("needs its type and header");
  });

  it("place every argument of the catalogue", () => {
    const native = readNative(catalogue);
    for (const command of readCatalogue(catalogue)) expect(() => cppArguments(command, native), command.name).not.toThrow();
  });
});

describe("the catalogue's closed sets", () => {
  it("give the page a union of their values and their list", () => {
    const manifest = readManifest('{"commands": {}, "records": {"Kind": ["server", "server-folder"]}}');
    const module = typescriptModule(manifest);
    expect(module).toContain('export type Kind = "server" | "server-folder";');
    expect(module).toContain('Kind: ["server", "server-folder"],');
  });

  it("name a moving session's steps by the page's status keys", () => {
    const keys = new Set(Object.keys(en));
    expect(RECORD_FIELDS.TransferPhase.filter((phase) => !keys.has(phase))).toEqual([]);
  });
});

