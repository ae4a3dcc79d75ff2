// Builds the page into dist/: index.html plus hashed files under dist/assets/.
// The back end embeds everything under dist/ at build time.
import { build } from "esbuild";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const dist = path.join(root, "dist");

// Modules loaded on demand are entry points of their own, so that their files keep
// their names; the main script imports them dynamically.
const entryPoints = { index: "src/main.ts" };

await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });

const result = await build({
  absWorkingDir: root,
  entryPoints,
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2022",
  outdir: dist,
  entryNames: "assets/[name]-[hash]",
  chunkNames: "assets/[name]-[hash]",
  assetNames: "assets/[name]-[hash]",
  loader: { ".ttf": "file", ".woff2": "file", ".woff": "file", ".png": "file" },
  metafile: true,
  minify: true,
  sourcemap: false,
  legalComments: "none",
  logLevel: "warning",
});

// Find the main script and its stylesheet among the outputs.
let mainScript = null;
let mainStyle = null;
for (const [file, output] of Object.entries(result.metafile.outputs)) {
  if (output.entryPoint === entryPoints.index) {
    mainScript = "/" + path.relative(dist, path.join(root, file));
    if (output.cssBundle) mainStyle = "/" + path.relative(dist, path.join(root, output.cssBundle));
  }
}
if (!mainScript) throw new Error("the main script was not built");

let html = await readFile(path.join(root, "index.html"), "utf8");
html = html.replace("%MAIN_SCRIPT%", mainScript);
html = html.replace(
  "%MAIN_STYLE%",
  mainStyle ? `<link rel="stylesheet" href="${mainStyle}">` : "",
);
await writeFile(path.join(dist, "index.html"), html);
