// Builds the page into dist/: index.html plus hashed files under dist/assets/.
// The back end embeds everything under dist/ at build time.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { mkdir, readFile, rename, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const dist = path.join(root, "dist");
const assets = path.join(dist, "assets");

// Modules loaded on demand are entry points of their own, so that their files keep
// their names; the main script imports them dynamically.
const entryPoints = {
  index: "src/main.ts",
  "terminal-view": "src/modules/terminal-view.ts",
  "addon-serialize": "src/modules/addon-serialize.ts",
  updates: "src/modules/updates.ts",
  vpn: "src/modules/vpn.ts",
  "font-licenses": "src/modules/font-licenses.ts",
};

function tag(bytes) {
  return createHash("sha256").update(bytes).digest("base64url").slice(0, 8);
}

function requestPath(file) {
  return "/" + path.relative(dist, path.join(root, file)).split(path.sep).join("/");
}

await rm(dist, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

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

// The main script, its stylesheet and the stylesheets of the on-demand modules.
let mainScript = null;
let mainStyle = null;
const moduleStyles = {};
for (const [file, output] of Object.entries(result.metafile.outputs)) {
  if (!output.entryPoint) continue;
  const name = Object.keys(entryPoints).find((key) => entryPoints[key] === output.entryPoint);
  if (name === "index") {
    mainScript = file;
    if (output.cssBundle) mainStyle = requestPath(output.cssBundle);
  } else if (name && output.cssBundle) {
    moduleStyles[name] = requestPath(output.cssBundle);
  }
}
if (!mainScript) throw new Error("the main script was not built");

// The main script learns its modules' stylesheets here; its name then follows its final bytes.
const placeholder = '"%MODULE_STYLES%"';
let script = await readFile(path.join(root, mainScript), "utf8");
if (!script.includes(placeholder)) throw new Error("the main script has no module-style placeholder");
script = script.replace(placeholder, JSON.stringify(JSON.stringify(moduleStyles)));
const finalScript = path.join(assets, `index-${tag(script)}.js`);
await writeFile(path.join(root, mainScript), script);
await rename(path.join(root, mainScript), finalScript);

const icon = await readFile(path.join(root, "public", "32x32.png"));
const iconPath = `/assets/32x32-${tag(icon)}.png`;
await writeFile(path.join(dist, iconPath), icon);

let html = await readFile(path.join(root, "index.html"), "utf8");
html = html.replace("%MAIN_SCRIPT%", "/" + path.relative(dist, finalScript).split(path.sep).join("/"));
html = html.replace("%MAIN_STYLE%", mainStyle ?? "");
html = html.replace("%ICON%", iconPath);
await writeFile(path.join(dist, "index.html"), html);
