import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resolveLanguage, type Language } from "../../src/i18n/core/languages";
import { fakeLocks } from "../helpers/dom-setup";
import { shell } from "../helpers/shell-fake";

vi.mock("../../src/platform", async () => (await import("../helpers/shell-fake")).platformFake);

type I18n = typeof import("../../src/i18n");

function setBrowserLanguages(languages: string[]): void {
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
}

async function freshI18n(): Promise<I18n> {
  vi.resetModules();
  return import("../../src/i18n");
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  shell.reset();
  localStorage.clear();
  fakeLocks.failing = false;
  setBrowserLanguages(["en-US"]);
});

afterEach(() => vi.restoreAllMocks());

describe("resolveLanguage", () => {
  it.each([
    [["zh-CN", "uk-UA"], "uk"],
    [["zh-CN"], "en"],
    [["ES_es"], "es"],
    [["pt-BR"], "pt"],
    [["pt-PT", "de"], "pt"],
    [[], "en"],
  ])("system with %j gives %s", (preferred, expected) => {
    expect(resolveLanguage("system", preferred)).toBe(expected);
  });

  it("takes an explicit preference as it is", () => {
    expect(resolveLanguage("ru", ["de-DE"])).toBe("ru");
  });
});

describe("translate", () => {
  it("fills named placeholders and leaves missing or null ones in place", async () => {
    const { translate } = await freshI18n();
    expect(translate("systemLanguage")).toBe("System default ({language})");
    expect(translate("systemLanguage", { language: "Deutsch" })).toBe("System default (Deutsch)");
    expect(translate("systemLanguage", { language: null })).toBe("System default ({language})");
    expect(translate("automaticBackupStatus", { count: 0, date: "" })).toBe("Copies: 0. Latest: .");
    expect(translate("codexApprovedFolder", { total: 3 })).toBe("Approved: {count} of 3");
  });

  it("counts the backup's contents in each language's plural forms", async () => {
    const { translateIn } = await freshI18n();
    const counts = (servers: number, commands: number, authorizations: number) => ({ servers, commands, authorizations });
    const cases: Array<[Language, ReturnType<typeof counts>, string]> = [
      ["en", counts(1, 2, 0), "Backup: 1 server, 2 commands, 0 authorizations,"],
      ["de", counts(1, 3, 1), "Sicherung: 1 Server, 3 Befehle, 1 Autorisierung,"],
      ["es", counts(1, 1, 5), "Copia de seguridad: 1 servidor, 1 comando, 5 autorizaciones,"],
      ["pt", counts(2, 1, 1), "Cópia de segurança: 2 servidores, 1 comando, 1 autorização,"],
      ["ru", counts(1, 3, 5), "Резервная копия: 1 сервер, 3 команды, 5 авторизаций,"],
      ["ru", counts(21, 22, 11), "Резервная копия: 21 сервер, 22 команды, 11 авторизаций,"],
      ["uk", counts(1, 4, 12), "Резервна копія: 1 сервер, 4 команди, 12 авторизацій,"],
    ];
    for (const [language, values, start] of cases) {
      expect(translateIn(language, "backupPreview", values).startsWith(start), `${language} ${JSON.stringify(values)}`).toBe(true);
    }
  });

  it("looks up other languages without changing the current one", async () => {
    const { translateIn, currentLanguage } = await freshI18n();
    expect(translateIn("de", "languageName")).toBe("Deutsch");
    expect(currentLanguage()).toBe("en");
  });
});

describe("language setting", () => {
  it("starts in the stored language before any wait and writes it to the root", async () => {
    localStorage.setItem("kestrovan.language.v1", "ru");
    const i18n = await freshI18n();
    const started = i18n.initializeLanguage();
    expect(i18n.currentLanguage()).toBe("ru");
    expect(document.documentElement.lang).toBe("ru");
    await started;
  });

  it("ignores an unknown stored language and follows the system", async () => {
    localStorage.setItem("kestrovan.language.v1", "fr");
    setBrowserLanguages(["es-MX"]);
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    expect(i18n.currentLanguagePreference()).toBe("system");
    expect(i18n.currentLanguage()).toBe("es");
    expect(i18n.systemLanguageName()).toBe("Español");
  });

  it("calls subscribers once each, in order, until they unsubscribe", async () => {
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    const seen: string[] = [];
    const first = () => seen.push("first");
    i18n.onLanguageChange(first);
    i18n.onLanguageChange(first);
    const stop = i18n.onLanguageChange(() => seen.push("second"));
    await i18n.setLanguagePreference("de");
    stop();
    await i18n.setLanguagePreference("uk");
    expect(seen).toEqual(["first", "second", "first"]);
  });

  it("follows another window's write and its removal of the stored key", async () => {
    setBrowserLanguages(["de-DE"]);
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.language.v1", newValue: "pt" }));
    expect(i18n.currentLanguage()).toBe("pt");
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.language.v1", newValue: null }));
    expect(i18n.currentLanguagePreference()).toBe("system");
    expect(i18n.currentLanguage()).toBe("de");
  });

  it("goes back to the system language when another window clears the storage", async () => {
    setBrowserLanguages(["uk-UA"]);
    localStorage.setItem("kestrovan.language.v1", "de");
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    expect(i18n.currentLanguage()).toBe("de");
    // Another key leaves the language alone; a cleared storage (no key) does not.
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.servers.v1", newValue: null }));
    expect(i18n.currentLanguage()).toBe("de");
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(i18n.currentLanguagePreference()).toBe("system");
    expect(i18n.currentLanguage()).toBe("uk");
  });

  it("outside the shell stores the choice and makes no menu call", async () => {
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    const saved = vi.fn();
    window.addEventListener("kestrovan:settings-saved", saved);
    await i18n.setLanguagePreference("es");
    window.removeEventListener("kestrovan:settings-saved", saved);
    expect(localStorage.getItem("kestrovan.language.v1")).toBe("es");
    expect(saved).toHaveBeenCalledTimes(1);
    expect(shell.calls).toEqual([]);
    await i18n.setLanguagePreference("klingon");
    expect(i18n.currentLanguagePreference()).toBe("es");
  });

  it("inside the shell re-texts the menu in order and broadcasts a change", async () => {
    shell.inside = true;
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    await flush();
    await i18n.setLanguagePreference("uk");
    await i18n.setLanguagePreference("uk");
    expect(shell.calls.map((call) => call.args)).toEqual([
      { language: "en", preference: "system", broadcast: false },
      { language: "uk", preference: "uk", broadcast: true },
      { language: "uk", preference: "uk", broadcast: true },
    ]);
    expect(shell.calls.every((call) => call.command === "set_menu_language")).toBe(true);
  });

  it("follows another window's choice made while this one is still starting", async () => {
    shell.inside = true;
    const i18n = await freshI18n();
    const started = i18n.initializeLanguage();
    // Stored and sent by the other window while this one waits for its listener.
    localStorage.setItem("kestrovan.language.v1", "de");
    window.dispatchEvent(new StorageEvent("storage", { key: "kestrovan.language.v1", newValue: "de" }));
    await started;
    await flush();
    expect(i18n.currentLanguage()).toBe("de");
    expect(shell.calls.at(-1)?.args).toEqual({ language: "de", preference: "de", broadcast: false });
  });

  it("applies a broadcast preference only when it is new and valid", async () => {
    shell.inside = true;
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    const changes = vi.fn();
    i18n.onLanguageChange(changes);
    shell.emit("language-changed", "system");
    shell.emit("language-changed", "xx");
    expect(changes).not.toHaveBeenCalled();
    shell.emit("language-changed", "de");
    expect(i18n.currentLanguage()).toBe("de");
    expect(localStorage.getItem("kestrovan.language.v1")).toBeNull();
  });

  it("logs a failed menu call, keeps the chain going and hands the failure to the setter", async () => {
    shell.inside = true;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell.answers.set("set_menu_language", () => {
      throw "Command set_menu_language not found";
    });
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    await expect(i18n.setLanguagePreference("ru")).rejects.toBe("Command set_menu_language not found");
    expect(i18n.currentLanguage()).toBe("ru");
    expect(localStorage.getItem("kestrovan.language.v1")).toBe("ru");
    shell.answers.delete("set_menu_language");
    await expect(i18n.setLanguagePreference("de")).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("Unable to translate the menu", "Command set_menu_language not found");
  });

  it("reports an unsaved choice after the menu call", async () => {
    shell.inside = true;
    fakeLocks.failing = true;
    const i18n = await freshI18n();
    await i18n.initializeLanguage();
    await expect(i18n.setLanguagePreference("pt")).rejects.toBe("preference");
    expect(i18n.currentLanguage()).toBe("pt");
    expect(shell.calls.at(-1)?.args).toEqual({ language: "pt", preference: "pt", broadcast: true });
  });
});
