// Modules fetched on demand, each with its stylesheet when it has one.

// The build writes the stylesheet of each on-demand module into this text.
const MODULE_STYLES = "%MODULE_STYLES%";

const importers = {
  "terminal-view": () => import("../modules/terminal-view"),
  "addon-serialize": () => import("../modules/addon-serialize"),
  updates: () => import("../modules/updates"),
  vpn: () => import("../modules/vpn"),
  "font-licenses": () => import("../modules/font-licenses"),
};

export type ModuleName = keyof typeof importers;
type ModuleOf<N extends ModuleName> = Awaited<ReturnType<(typeof importers)[N]>>;

function moduleStyles(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(MODULE_STYLES);
    return typeof parsed === "object" && parsed !== null ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

const styles = new Map<string, Promise<void>>();

function loadStyle(name: ModuleName): Promise<void> {
  const href = moduleStyles()[name];
  if (!href) return Promise.resolve();
  let loading = styles.get(href);
  if (!loading) {
    loading = new Promise<void>((resolve, reject) => {
      const link = document.createElement("link");
      link.rel = "stylesheet";
      link.crossOrigin = "";
      link.href = href;
      link.addEventListener("load", () => resolve());
      link.addEventListener("error", () => {
        link.remove();
        styles.delete(href);
        reject(new Error(`Could not load the stylesheet of ${name}.`));
      });
      document.head.append(link);
    });
    styles.set(href, loading);
  }
  return loading;
}

export async function loadModule<N extends ModuleName>(name: N): Promise<ModuleOf<N>> {
  const [module] = await Promise.all([importers[name]() as Promise<ModuleOf<N>>, loadStyle(name)]);
  return module;
}
