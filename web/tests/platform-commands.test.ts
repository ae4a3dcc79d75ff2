import { describe, expect, it } from "vitest";
import catalogue from "../../manifest/commands.json?raw";
import { readCatalogue, typescriptModule } from "../../manifest/tools/command_catalogue.mjs";
import committed from "../src/platform/commands.ts?raw";

describe("the command catalogue", () => {
  it("is what the page's command module was generated from (npm run commands)", () => {
    expect(committed).toBe(typescriptModule(readCatalogue(catalogue)));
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
  });
});
