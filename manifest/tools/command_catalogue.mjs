// Build tool: turns the command catalogue (manifest/commands.json) into the page's typed
// command table and the C++ table behind the manifest's command list.
//
//   node command_catalogue.mjs ts  CATALOGUE OUT   the page's module (committed in web/src)
//   node command_catalogue.mjs cpp CATALOGUE OUT   the C++ table (written by the build)
//   node command_catalogue.mjs contract CATALOGUE OUT   the C++ names the back end sends
//                                                       (a public header for its senders)
//   node command_catalogue.mjs arguments CATALOGUE DIR  one C++ header per command: its
//                                                       arguments and their reader
//
// Each command may carry: "args" (argument name -> TypeScript type, a trailing "?" marks an
// optional argument; absent when the page does not call the command yet), "result" (its
// TypeScript type, unknown when absent), "stream" (it travels on the page stream) and
// "notBuilt" (the application has no handler for it yet). "records" names the records that
// page and back end share (field name -> TypeScript type, in the order the back end writes
// them, or the page's where the back end only reads the names): the page gets an interface
// and the field names of each, the back end the field names to check or read against. A
// record given as a list of values is a closed set the page sends and the back end checks
// (an editor kind): the page gets it as a union type, both sides its values.
// "native" names how the back end holds an argument where its TypeScript type does not say
// (see nativeType below): "secret" (a string kept in a wiped buffer), "u32", "u64",
// "bytes", or a type of the catalogue's top-level "native" table (C++ type, its header,
// and "secret" where its text is wiped). "events" lists the names of the events the back end sends to windows: both sides get a
// constant for each, so no name is spelled twice. "rejections" holds the texts commands
// and the agent's tools refuse with, which page and back end name by constant: "codes"
// (kebab-case), "sentences" (name -> a complete sentence), "advice" (code -> the sentence
// that follows it after ": ") and "prefixes" (name -> how every text of a family begins,
// for texts with a variable tail).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";

const FIELDS = new Set(["args", "native", "result", "stream", "notBuilt"]);
const NAME = /^[a-z][a-z0-9_]*$/;
const ARGUMENT = /^[A-Za-z][A-Za-z0-9]*\??$/;

// The catalogue's commands, checked; throws with the first fault found.
export function readCatalogue(text) {
  const document = JSON.parse(text);
  const commands = document?.commands;
  if (typeof commands !== "object" || commands === null || Array.isArray(commands))
    throw new Error('the catalogue has no "commands" object');
  const names = Object.keys(commands);
  names.forEach((name, index) => {
    if (!NAME.test(name)) throw new Error(`invalid command name ${name}`);
    if (index > 0 && names[index - 1] >= name) throw new Error(`${name} is out of alphabetical order`);
    const entry = commands[name];
    for (const field of Object.keys(entry))
      if (!FIELDS.has(field)) throw new Error(`${name}: unknown field ${field}`);
    for (const argument of Object.keys(entry.args ?? {}))
      if (!ARGUMENT.test(argument)) throw new Error(`${name}: invalid argument name ${argument}`);
    const plain = Object.keys(entry.args ?? {}).map((argument) => argument.replace(/\?$/, ""));
    for (const argument of Object.keys(entry.native ?? {}))
      if (!plain.includes(argument)) throw new Error(`${name}: native type for ${argument}, which is no argument`);
    for (const flag of ["stream", "notBuilt"])
      if (flag in entry && entry[flag] !== true) throw new Error(`${name}: ${flag} is only ever true`);
  });
  return names.map((name) => ({ name, ...commands[name] }));
}

const RECORD = /^[A-Z][A-Za-z0-9]*$/;

const VALUE = /^[A-Za-z][A-Za-z0-9]*(-[a-z0-9]+)*$/;

// The catalogue's records as [name, [[field, type], ...]], checked. A record given as a list
// is a closed set of values (as [value, null] pairs): the page gets the union of them.
export function readRecords(text) {
  const records = JSON.parse(text)?.records ?? {};
  if (typeof records !== "object" || records === null || Array.isArray(records))
    throw new Error('"records" is not an object');
  return Object.entries(records).map(([name, fields]) => {
    if (!RECORD.test(name)) throw new Error(`invalid record name ${name}`);
    if (Array.isArray(fields)) {
      fields.forEach((value, index) => {
        if (typeof value !== "string" || !VALUE.test(value)) throw new Error(`${name}: invalid value ${value}`);
        if (fields.indexOf(value) !== index) throw new Error(`${name}: ${value} is listed twice`);
      });
      if (fields.length === 0) throw new Error(`${name}: no values`);
      return [name, fields.map((value) => [value, null])];
    }
    if (typeof fields !== "object" || fields === null)
      throw new Error(`${name}: fields are not an object`);
    for (const [field, type] of Object.entries(fields)) {
      if (!ARGUMENT.test(field) || field.endsWith("?")) throw new Error(`${name}: invalid field name ${field}`);
      if (typeof type !== "string") throw new Error(`${name}: ${field} has no type`);
    }
    return [name, Object.entries(fields)];
  });
}

const EVENT = /^[a-z][a-z0-9]*(-[a-z0-9]+)*$/;

// The catalogue's event names, checked, in alphabetical order.
export function readEvents(text) {
  const events = JSON.parse(text)?.events ?? [];
  if (!Array.isArray(events)) throw new Error('"events" is not a list');
  events.forEach((name, index) => {
    if (typeof name !== "string" || !EVENT.test(name)) throw new Error(`invalid event name ${name}`);
    if (index > 0 && events[index - 1] >= name) throw new Error(`event ${name} is out of alphabetical order`);
  });
  return events;
}

const REJECTION_FIELDS = new Set(["codes", "sentences", "advice", "prefixes"]);
const CONSTANT = /^[a-z][A-Za-z0-9]*$/;

function namedTexts(section, field, valid) {
  const entries = Object.entries(section[field] ?? {});
  for (const [name, value] of entries) {
    if (!CONSTANT.test(name)) throw new Error(`rejections: invalid ${field} name ${name}`);
    if (typeof value !== "string" || !valid(value)) throw new Error(`rejections: invalid ${field} text for ${name}`);
  }
  return entries;
}

// The catalogue's rejection texts, checked: { codes, sentences, advice, prefixes }, the
// named ones as [name, text] pairs.
export function readRejections(text) {
  const section = JSON.parse(text)?.rejections ?? {};
  if (typeof section !== "object" || section === null || Array.isArray(section))
    throw new Error('"rejections" is not an object');
  for (const field of Object.keys(section))
    if (!REJECTION_FIELDS.has(field)) throw new Error(`rejections: unknown field ${field}`);
  const codes = section.codes ?? [];
  if (!Array.isArray(codes)) throw new Error("rejections: codes are not a list");
  codes.forEach((code, index) => {
    if (typeof code !== "string" || !EVENT.test(code)) throw new Error(`rejections: invalid code ${code}`);
    if (index > 0 && codes[index - 1] >= code) throw new Error(`rejections: code ${code} is out of alphabetical order`);
  });
  const sentence = (value) => /^[A-Z].*\.$/.test(value);
  const sentences = namedTexts(section, "sentences", sentence);
  const advice = Object.entries(section.advice ?? {});
  for (const [code, value] of advice) {
    if (!codes.includes(code)) throw new Error(`rejections: advice for ${code}, which is no code`);
    if (typeof value !== "string" || !sentence(value)) throw new Error(`rejections: invalid advice for ${code}`);
  }
  const prefixes = namedTexts(section, "prefixes", (value) => /^[a-z][a-z0-9-]*$/.test(value));
  const names = [...codes.map(camel), ...sentences.map(([name]) => name)];
  const twice = names.find((name, index) => names.indexOf(name) !== index);
  if (twice) throw new Error(`rejections: ${twice} is named twice`);
  return { codes, sentences, advice, prefixes };
}

// Everything the catalogue holds, checked.
export function readManifest(text) {
  return {
    commands: readCatalogue(text),
    records: readRecords(text),
    events: readEvents(text),
    rejections: readRejections(text),
  };
}

const NO_REJECTIONS = { codes: [], sentences: [], advice: [], prefixes: [] };

// "security-state" -> ["security", "State"] joined as the language's constant wants it.
function camel(name) {
  return name.replace(/-([a-z0-9])/g, (_, letter) => letter.toUpperCase());
}

function argumentsType(args) {
  if (args === undefined) return "Record<string, unknown>";
  const entries = Object.entries(args);
  if (entries.length === 0) return "Record<string, never>";
  const fields = entries.map(([name, type]) => {
    const optional = name.endsWith("?");
    return `${optional ? name.slice(0, -1) : name}${optional ? "?" : ""}: ${type}`;
  });
  return `{ ${fields.join("; ")} }`;
}

export function typescriptModule({ commands, records = [], events = [], rejections = NO_REJECTIONS }) {
  const { codes, sentences, advice, prefixes } = rejections;
  const rejectionRows = [
    ...codes.map((code) => [camel(code), code]),
    ...sentences,
  ].map(([name, text]) => `  ${name}: ${JSON.stringify(text)},`);
  const interfaces = records.map(([name, fields]) =>
    fields[0]?.[1] === null
      ? `\nexport type ${name} = ${fields.map(([value]) => JSON.stringify(value)).join(" | ")};\n`
      : `\nexport interface ${name} {\n${fields.map(([field, type]) => `  ${field}: ${type};`).join("\n")}\n}\n`,
  );
  const fieldLists = records.map(
    ([name, fields]) => `  ${name}: [${fields.map(([field]) => JSON.stringify(field)).join(", ")}],`,
  );
  const rows = commands.map(
    (command) =>
      `  ${command.name}: {\n    args: ${argumentsType(command.args)};\n    result: ${command.result ?? "unknown"};\n  };`,
  );
  const stream = commands.filter((command) => command.stream).map((command) => JSON.stringify(command.name));
  return `// Generated from manifest/commands.json by manifest/tools/command_catalogue.mjs
// (\`npm run commands\` in web/); do not edit.

// A channel in a command's arguments, whatever its messages: it travels as its id.
export interface ChannelArgument {
  toJSON(): { __kestrovanChannel: number };
}
${interfaces.join("")}
// Each record's field names (a closed set's values), in its order.
export const RECORD_FIELDS = {
${fieldLists.join("\n")}
} as const;

// Every back-end command with its arguments and its result.
export interface CommandCatalogue {
${rows.join("\n")}
}

export type CommandName = keyof CommandCatalogue;
export type ArgsOf<C extends CommandName> = CommandCatalogue[C]["args"];
export type ResultOf<C extends CommandName> = CommandCatalogue[C]["result"];

// The commands that travel on the page stream instead of as messages.
export const STREAM_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([${stream.join(", ")}]);

// The events the back end sends to windows.
export const EVENTS = {
${events.map((name) => `  ${camel(name)}: ${JSON.stringify(name)},`).join("\n")}
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

// What commands reject with, where the page tells the texts apart: codes and sentences.
export const REJECTIONS = {
${rejectionRows.join("\n")}
} as const;

// Codes followed by one sentence of advice.
export const ADVISED = {
${advice.map(([code, text]) => `  ${camel(code)}: ${JSON.stringify(`${code}: ${text}`)},`).join("\n")}
} as const;

export type Rejection = (typeof REJECTIONS)[keyof typeof REJECTIONS] | (typeof ADVISED)[keyof typeof ADVISED];

// Families of rejections whose texts go on after a fixed beginning.
export const REJECTION_PREFIXES = {
${prefixes.map(([name, text]) => `  ${name}: ${JSON.stringify(text)},`).join("\n")}
} as const;

export type RejectionFamily = keyof typeof REJECTION_PREFIXES;

// How the page's commands refuse: like the back end's, with one text, a code or a sentence
// listed here. This is the one place that throws a text.
export function refuse(rejection: Rejection): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- a refusal is the text itself
  throw rejection;
}

// The refusal as a rejected promise, for a caller that answers with one.
export function refused(rejection: Rejection): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a refusal is the text itself
  return Promise.reject(rejection);
}

// Another failure passed on as the one text it reads as (an Error by its message).
export function passOn(error: unknown): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- a refusal is the text itself
  throw error instanceof Error ? error.message : String(error);
}

// Whether \`text\` is one of the family's rejections.
export function rejectionIn<F extends RejectionFamily>(
  family: F,
  text: string,
): text is \`\${(typeof REJECTION_PREFIXES)[F]}\${string}\` {
  return text.startsWith(REJECTION_PREFIXES[family]);
}
`;
}

export function cppTable({ commands, records = [] }) {
  const rows = commands.map(
    (command) => `    {"${command.name}", ${command.stream === true}, ${command.notBuilt !== true}},`,
  );
  const recordRows = records.map(([name]) => `    {"${name}", records::k${name}},`);
  return `// Generated from manifest/commands.json by manifest/tools/command_catalogue.mjs; do not edit.
#pragma once

#include <array>
#include <string_view>

#include "kestrovan/manifest/commands.hpp"
#include "kestrovan/manifest/contract.hpp"

namespace kestrovan::manifest::generated {

inline constexpr std::array<Command, ${commands.length}> kCommands = {{
${rows.join("\n")}
}};

inline constexpr std::array<Record, ${records.length}> kRecords = {{
${recordRows.join("\n")}
}};

}  // namespace kestrovan::manifest::generated
`;
}

// The names the back end sends, for its senders and for the tests that hold them to the page.
export function cppContract({ events = [], records = [], rejections = NO_REJECTIONS }) {
  const constant = (name) => `k${camel(name).replace(/^./, (letter) => letter.toUpperCase())}`;
  const rejectionRows = [...rejections.codes.map((code) => [code, code]), ...rejections.sentences].map(
    ([name, text]) => `inline constexpr const char* ${constant(name)} = ${JSON.stringify(text)};`,
  );
  return `// Generated from manifest/commands.json by manifest/tools/command_catalogue.mjs; do not edit.
#pragma once

#include <array>
#include <string_view>

// The events the back end sends to windows.
namespace kestrovan::manifest::events {

${events.map((name) => `inline constexpr const char* ${constant(name)} = "${name}";`).join("\n")}

inline constexpr std::array<std::string_view, ${events.length}> kAll = {
${events.map((name) => `    ${constant(name)},`).join("\n")}
};

}  // namespace kestrovan::manifest::events

// What commands and the agent's tools refuse with.
namespace kestrovan::manifest::rejections {

${rejectionRows.join("\n")}

}  // namespace kestrovan::manifest::rejections

// Codes followed by one sentence of advice, as the agent receives them.
namespace kestrovan::manifest::advised {

${rejections.advice.map(([code, text]) => `inline constexpr const char* ${constant(code)} = ${JSON.stringify(`${code}: ${text}`)};`).join("\n")}

}  // namespace kestrovan::manifest::advised

// The field names of the records page and back end share, in the catalogue's order.
namespace kestrovan::manifest::records {
${records
  .map(
    ([name, fields]) =>
      `\ninline constexpr std::array<std::string_view, ${fields.length}> k${name} = {\n` +
      fields.map(([field]) => `    "${field}",`).join("\n") +
      "\n};\n",
  )
  .join("")}
}  // namespace kestrovan::manifest::records
`;
}

const NATIVE_FIELDS = new Set(["type", "header", "secret"]);

// The catalogue's table of the back end's own argument types: name -> { type, header, secret }.
export function readNative(text) {
  const table = JSON.parse(text)?.native ?? {};
  if (typeof table !== "object" || table === null || Array.isArray(table))
    throw new Error('"native" is not an object');
  return new Map(
    Object.entries(table).map(([name, entry]) => {
      if (!RECORD.test(name)) throw new Error(`native: invalid type name ${name}`);
      for (const field of Object.keys(entry ?? {}))
        if (!NATIVE_FIELDS.has(field)) throw new Error(`native: ${name}: unknown field ${field}`);
      if (typeof entry.type !== "string" || typeof entry.header !== "string")
        throw new Error(`native: ${name} needs its type and header`);
      if ("secret" in entry && entry.secret !== true) throw new Error(`native: ${name}: secret is only ever true`);
      return [name, { type: entry.type, header: entry.header, secret: entry.secret === true }];
    }),
  );
}

const BUILT_IN = {
  secret: { type: "support::SecretString", secret: true },
  u32: { type: "std::uint32_t" },
  u64: { type: "std::uint64_t" },
  bytes: { type: "std::vector<std::uint8_t>" },
};

// How the back end holds one argument: { type, header?, secret }. The TypeScript type says it
// for plain values; "native" says it for the rest, and a command's argument the generator
// cannot place fails the build with its name.
function nativeType(command, argument, typescript, native, table) {
  const nullable = / \| null$/.test(typescript);
  const base = typescript.replace(/ \| null$/, "");
  let held;
  if (native !== undefined) {
    const array = native.endsWith("[]");
    const name = array ? native.slice(0, -2) : native;
    const entry = BUILT_IN[name] ?? table.get(name);
    if (!entry) throw new Error(`${command}: ${argument} has the unknown native type ${native}`);
    held = { ...entry, secret: entry.secret === true, type: array ? `std::vector<${entry.type}>` : entry.type };
  } else if (base === "string" || /^"[^"]*"( \| "[^"]*")*$/.test(base)) {
    held = { type: "std::string" };
  } else if (base === "boolean") {
    held = { type: "bool" };
  } else if (base === "number") {
    held = { type: "std::uint64_t" };
  } else if (base === "unknown") {
    held = { type: "dispatch::Json" };
  } else if (base === "ChannelArgument") {
    held = { type: "platform::Channel" };
  } else if (/^(readonly )?string\[\]$/.test(base)) {
    held = { type: "std::vector<std::string>" };
  } else {
    throw new Error(`${command}: give ${argument} (${typescript}) its "native" type`);
  }
  return { ...held, secret: held.secret === true, optional: nullable };
}

// "ssh_resize" -> "SshResize"; "retainShare" -> "retain_share".
const pascal = (name) => name.replace(/(^|_)([a-z0-9])/g, (_, __, letter) => letter.toUpperCase());
const snake = (name) => name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);

// The header of one command: a struct of its arguments in the catalogue's order and their
// reader, which refuses as the dispatcher does and wipes secret arguments where they stood.
export function cppArguments(command, table = new Map()) {
  const fields = Object.entries(command.args ?? {}).map(([key, typescript]) => {
    const name = key.replace(/\?$/, "");
    const held = nativeType(command.name, name, typescript, command.native?.[name], table);
    const optional = held.optional || key.endsWith("?");
    return { name, member: snake(name), ...held, type: optional ? `std::optional<${held.type}>` : held.type };
  });
  const struct = pascal(command.name);
  const headers = [...new Set(fields.map((field) => field.header).filter(Boolean))].sort();
  const secrets = fields.filter((field) => field.secret).map((field) => JSON.stringify(field.name));
  const members = fields.map((field) => `    ${field.type} ${field.member};`);
  const keys = fields.map((field) => `dispatch::Key<${field.type}>{"${field.name}"}`);
  const body =
    fields.length === 0
      ? `        return ${struct}{};`
      : [
          `        auto values = dispatch::read(call, ${keys.join(",\n                                     ")});`,
          ...(secrets.length > 0
            ? ["        // What stays of a secret in the arguments is wiped, however reading ended.",
               `        for (const char* key : {${secrets.join(", ")}}) dispatch::detail::wipe_argument(call, key);`]
            : []),
          "        if (!values) return support::fail(std::move(values).error());",
          `        auto& [${fields.map((field) => field.member).join(", ")}] = *values;`,
          `        return ${struct}{${fields.map((field) => `std::move(${field.member})`).join(", ")}};`,
        ].join("\n");
  return `// Generated from manifest/commands.json by manifest/tools/command_catalogue.mjs; do not edit.
// The arguments of "${command.name}" and their reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/arguments.hpp"
${headers.map((header) => `#include "${header}"\n`).join("")}
namespace kestrovan::arguments {

struct ${struct} {
    static constexpr const char* kCommand = "${command.name}";
${members.join("\n")}${members.length > 0 ? "\n" : ""}
    // The first argument missing or unreadable, in this order, is the call's rejection.
    static support::Result<${struct}> read([[maybe_unused]] platform::Call& call) {
${body}
    }
};

}  // namespace kestrovan::arguments
`;
}

// Writes one header per command into \`dir\`, each only when its text changed.
function writeArguments(text, dir) {
  const table = readNative(text);
  mkdirSync(dir, { recursive: true });
  for (const command of readCatalogue(text)) writeChanged(`${dir}/${command.name}.hpp`, cppArguments(command, table));
}

function writeChanged(out, text) {
  // An unchanged header keeps its time, so what includes it is not built again.
  if (existsSync(out) && readFileSync(out, "utf8") === text) return;
  writeFileSync(out, text);
}

function main([mode, catalogue, out]) {
  const make = { ts: typescriptModule, cpp: cppTable, contract: cppContract }[mode];
  if ((!make && mode !== "arguments") || !catalogue || !out) {
    console.error("usage: command_catalogue.mjs ts|cpp|contract CATALOGUE OUT | arguments CATALOGUE DIR");
    process.exit(2);
  }
  const text = readFileSync(catalogue, "utf8");
  if (mode === "arguments") return writeArguments(text, out);
  writeChanged(out, make(readManifest(text)));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) main(process.argv.slice(2));
