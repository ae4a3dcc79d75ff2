/// <reference types="vite/client" />
// No function of the page spans more than 200 lines, counted from its first line to its
// last. A page's factory composes its parts (elements, render, bindings, effects, each in a
// file of its own); one that grows past this has taken a part back in.
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SOURCES = import.meta.glob("../src/**/*.ts", { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;

const LIMIT = 200;

// Each function longer than `limit` lines, as "path:line name (lines)".
function longFunctions(sources: Record<string, string>, limit: number): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(sources)) {
    const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
    const visit = (node: ts.Node): void => {
      if (ts.isFunctionLike(node) && "body" in node && node.body !== undefined) {
        const first = file.getLineAndCharacterOfPosition(node.getStart(file)).line;
        const last = file.getLineAndCharacterOfPosition(node.getEnd()).line;
        const lines = last - first + 1;
        if (lines > limit) found.push(`${path}:${first + 1} ${nameOf(node, file)} (${lines})`);
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return found;
}

function nameOf(node: ts.Node, file: ts.SourceFile): string {
  const named = (node as { name?: ts.Node }).name;
  if (named) return named.getText(file);
  const parent = node.parent;
  if (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent)) return parent.name.getText(file);
  return "(anonymous)";
}

const body = (lines: number): string => Array.from({ length: lines - 2 }, (_, index) => `  call(${index});`).join("\n");

describe("function size", () => {
  it.each([
    { name: "a declaration at the limit", text: `function f() {\n${body(3)}\n}`, found: [] },
    { name: "a declaration past the limit", text: `function f() {\n${body(4)}\n}`, found: ["s/a.ts:1 f (4)"] },
    { name: "an arrow function", text: `const g = () => {\n${body(4)}\n};`, found: ["s/a.ts:1 g (4)"] },
    { name: "a method", text: `const o = {\n  m() {\n${body(4)}\n  },\n};`, found: ["s/a.ts:2 m (4)"] },
    {
      name: "a long function inside a short one",
      text: `function outer() {\n  return function inner() {\n${body(4)}\n  };\n}`,
      found: ["s/a.ts:1 outer (6)", "s/a.ts:2 inner (4)"],
    },
    { name: "a declaration without a body", text: "declare function d(): void;", found: [] },
  ])("measures $name", ({ text, found }) => {
    expect(longFunctions({ "s/a.ts": text }, 3)).toEqual(found);
  });

  it(`keeps every function of the page within ${LIMIT} lines`, () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
    expect(longFunctions(SOURCES, LIMIT)).toEqual([]);
  });
});
