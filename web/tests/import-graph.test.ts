/// <reference types="vite/client" />
// The page's modules import one another without a circle: a module may only import
// what is finished loading without it. Type-only imports count too, since a circle
// of types is the same tangle for a reader. The modules in `core/` folders hold rules and
// state without the DOM (tsconfig.core.json checks them without its types), so they
// import only one another and the command catalogue that is generated for page and back end
// alike (platform/commands.ts: types and data). The page's folders keep the order that docs/architecture.md
// writes down: none imports a folder above its own. The page's features, each a folder of
// src/ with its `core/`, import one another without a circle too, so that a feature can be
// read, tested and changed from the features below it alone; the chunks loaded on demand
// are fetched by name once needed and do not count there.
import { describe, expect, it } from "vitest";
import ARCHITECTURE from "../../docs/architecture.md?raw";

const SOURCES = import.meta.glob("../src/**/*.ts", { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;

const SPECIFIER = /(?:\bfrom|\bimport)\s*\(?\s*["'](\.{1,2}\/[^"']+)["']/g;
// A module loaded on demand, fetched by name when it is first needed.
const ON_DEMAND = /\bimport\s*\(\s*["'](\.{1,2}\/[^"']+)["']/g;

function join(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

// Each module's relative imports, as keys of `sources`; without those loaded on demand
// when `loaded` is "at start".
function importGraph(sources: Record<string, string>, loaded: "all" | "at start" = "all"): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [path, text] of Object.entries(sources)) {
    const targets: string[] = [];
    const onDemand = new Set([...text.matchAll(ON_DEMAND)].map((match) => match.index));
    for (const match of text.matchAll(SPECIFIER)) {
      if (loaded === "at start" && onDemand.has(match.index)) continue;
      const base = join(path, match[1]);
      const target = [base, `${base}.ts`, `${base}/index.ts`].find((candidate) => candidate in sources);
      if (target !== undefined) targets.push(target);
    }
    graph.set(path, targets);
  }
  return graph;
}

// Every circle met by a depth-first walk, each as the path that closes it.
function circles(graph: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const done = new Set<string>();
  const stack: string[] = [];
  const visit = (node: string): void => {
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      const at = stack.indexOf(next);
      if (at >= 0) found.push([...stack.slice(at), next]);
      else if (!done.has(next)) visit(next);
    }
    stack.pop();
    done.add(node);
  };
  for (const node of graph.keys()) if (!done.has(node)) visit(node);
  return found;
}

// A module's feature: its top folder under src/ ("." for src/ itself), `core/` included.
function featureOf(path: string): string {
  const inside = path.replace(/^.*?\bsrc\//, "");
  return inside.includes("/") ? inside.slice(0, inside.indexOf("/")) : ".";
}

// The imports between features, each with the first module import that makes it.
function featureImports(graph: Map<string, string[]>): Map<string, Map<string, string>> {
  const features = new Map<string, Map<string, string>>();
  for (const [from, targets] of graph) {
    const own = featureOf(from);
    const edges = features.get(own) ?? new Map<string, string>();
    features.set(own, edges);
    for (const target of targets) {
      const other = featureOf(target);
      if (other !== own && !edges.has(other)) edges.set(other, `${from} -> ${target}`);
    }
  }
  return features;
}

// Every circle between features, each step with the module import that makes it.
function featureCircles(graph: Map<string, string[]>): string[] {
  const imports = featureImports(graph);
  const features = new Map([...imports].map(([feature, edges]) => [feature, [...edges.keys()]]));
  return circles(features).map((path) =>
    path
      .slice(1)
      .map((to, step) => `${path[step]} -> ${to} (${imports.get(path[step])?.get(to)})`)
      .join(", "),
  );
}

const CATALOGUE = "platform/commands.ts";
const isCore = (path: string): boolean => path.split("/").includes("core") || path.endsWith(`src/${CATALOGUE}`);

// Each import from a core module to a module outside the core, as "from -> to".
function coreLeaks(graph: Map<string, string[]>): string[] {
  return [...graph].flatMap(([from, targets]) =>
    isCore(from) ? targets.filter((target) => !isCore(target)).map((target) => `${from} -> ${target}`) : [],
  );
}

// The page's folders from the top down, one line each, out of the fenced `page-folders`
// block; folders on one line share a rank.
function folderOrder(markdown: string): Map<string, number> {
  const block = /```page-folders\n([\s\S]*?)```/.exec(markdown)?.[1] ?? "";
  const ranks = new Map<string, number>();
  block
    .split("\n")
    .map((line) => line.replace(/#.*$/, "").trim())
    .filter((line) => line !== "")
    .forEach((line, rank) => {
      for (const name of line.split(/\s+/)) ranks.set(name, rank);
    });
  return ranks;
}

// A module's folder: the deepest folder the order names that holds it ("." is src/ itself),
// or the module itself when the order names it.
function folderOf(path: string, order: ReadonlyMap<string, number>): string | undefined {
  const inside = path.replace(/^.*?\bsrc\//, "");
  if (order.has(inside)) return inside;
  const parts = inside.split("/").slice(0, -1);
  for (let depth = parts.length; depth > 0; depth -= 1) {
    const name = parts.slice(0, depth).join("/");
    if (order.has(name)) return name;
  }
  return parts.length === 0 && order.has(".") ? "." : undefined;
}

// Each import of a folder on the same line or above, and each module of a folder the order
// does not name.
function orderFaults(graph: Map<string, string[]>, order: ReadonlyMap<string, number>): string[] {
  const faults: string[] = [];
  for (const [from, targets] of graph) {
    const own = folderOf(from, order);
    if (own === undefined) {
      faults.push(`${from}: in no folder of the order`);
      continue;
    }
    for (const target of targets) {
      const other = folderOf(target, order);
      if (other === undefined || other === own) continue;
      if ((order.get(other) ?? 0) <= (order.get(own) ?? 0)) faults.push(`${own} -> ${other}: ${from} -> ${target}`);
    }
  }
  return faults;
}

interface Fixture {
  name: string;
  sources: Record<string, string>;
  circles: number;
}

describe("import graph", () => {
  it.each<Fixture>([
    { name: "a chain", sources: { "s/a.ts": 'import { b } from "./b";', "s/b.ts": "export const b = 1;" }, circles: 0 },
    {
      name: "a type-only import back",
      sources: { "s/a.ts": 'import { b } from "./b";', "s/b.ts": 'import type { A } from "./a";' },
      circles: 1,
    },
    {
      name: "a re-export through a folder's index",
      sources: {
        "s/a.ts": 'import {\n  b,\n} from "./t";',
        "s/t/index.ts": 'export { b } from "./b";',
        "s/t/b.ts": 'import { a } from "../a";',
      },
      circles: 1,
    },
    {
      name: "a module loaded on demand",
      sources: { "s/a.ts": 'void import("./b");', "s/b.ts": "import '../s/a';" },
      circles: 1,
    },
  ])("finds the circles in $name", ({ sources, circles: expected }) => {
    expect(circles(importGraph(sources))).toHaveLength(expected);
  });

  it("reads the page's own modules", () => {
    const graph = importGraph(SOURCES);
    expect(graph.get("../src/settings/sections.ts")).toContain("../src/settings/section-types.ts");
    expect(graph.get("../src/settings/settings-page.ts")).toContain("../src/settings/sections.ts");
  });

  it("has no circle among the page's modules", () => {
    expect(circles(importGraph(SOURCES)).map((path) => path.join(" -> "))).toEqual([]);
  });

  it("finds a circle between features that no two modules close", () => {
    const graph = importGraph(
      {
        "src/main.ts": 'import { a } from "./a/page";',
        "src/a/page.ts": 'import type { R } from "../b/core/rules";\nconst later = () => import("../c/chunk");',
        "src/a/core/types.ts": "export type T = string;",
        "src/b/core/rules.ts": "export type R = number;",
        "src/b/page.ts": 'import type { T } from "../a/core/types";',
        "src/c/chunk.ts": 'import { a } from "../a/page";',
      },
      "at start",
    );
    expect(circles(graph)).toEqual([]);
    expect(featureCircles(graph)).toEqual(["a -> b (src/a/page.ts -> src/b/core/rules.ts), b -> a (src/b/page.ts -> src/a/core/types.ts)"]);
  });

  it("has no circle among the page's features", () => {
    expect(featureCircles(importGraph(SOURCES, "at start"))).toEqual([]);
  });

  it("finds a core module importing the DOM side", () => {
    const graph = importGraph({
      "src/a/core/rules.ts": 'import { b } from "../../b/core/b";\nimport type { V } from "../view";\nimport type { C } from "../../platform/commands";',
      "src/a/view.ts": 'import { rules } from "./core/rules";',
      "src/b/core/b.ts": 'import { invoke } from "../../platform";',
      "src/platform/commands.ts": "export interface C {}",
      "src/platform/index.ts": 'export * from "./commands";',
    });
    expect(coreLeaks(graph)).toEqual(["src/a/core/rules.ts -> src/a/view.ts", "src/b/core/b.ts -> src/platform/index.ts"]);
  });

  it("finds an import against the folder order", () => {
    const order = folderOrder("```page-folders\n.\ntabs # the strip\ncodex sidebar\ncodex/core\n```");
    const graph = importGraph(
      {
        "src/main.ts": 'import { t } from "./tabs/t";',
        "src/tabs/t.ts": 'import { c } from "../codex/c";\nconst later = () => import("../main");',
        "src/codex/c.ts": 'import { r } from "./core/r";\nimport { s } from "../sidebar/s";',
        "src/codex/core/r.ts": 'import type { T } from "../../tabs/t";',
        "src/sidebar/s.ts": "export const s = 1;",
        "src/stray/x.ts": "export const x = 1;",
      },
      "at start",
    );
    expect(orderFaults(graph, order)).toEqual([
      "codex -> sidebar: src/codex/c.ts -> src/sidebar/s.ts",
      "codex/core -> tabs: src/codex/core/r.ts -> src/tabs/t.ts",
      "src/stray/x.ts: in no folder of the order",
    ]);
  });

  it("keeps the page's folders in their order", () => {
    const order = folderOrder(ARCHITECTURE);
    expect(order.get(".")).toBe(0);
    expect(orderFaults(importGraph(SOURCES, "at start"), order)).toEqual([]);
  });

  it("keeps the core's imports inside the core", () => {
    expect(Object.keys(SOURCES).some(isCore)).toBe(true);
    expect(coreLeaks(importGraph(SOURCES))).toEqual([]);
  });
});
