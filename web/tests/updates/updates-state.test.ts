import { describe, expect, it } from "vitest";
import nativeCatalogues from "../../../app/language/catalogues.cpp?raw";
import sentences from "../../../app/tests/fixtures/update_sentences.json?raw";
import { catalogues } from "../../src/i18n/core/catalogue";
import {
  accept,
  failureText,
  progressPercent,
  sectionView,
  titleButton,
  windowIsSafe,
  type SectionState,
  type UpdateStatus,
} from "../../src/updates/core/update-state";

function status(overrides: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    revision: 1,
    phase: "idle",
    version: "0.4.0",
    targetVersion: null,
    channel: "stable",
    downloaded: 0,
    total: null,
    error: null,
    ...overrides,
  };
}

function section(overrides: Partial<SectionState> = {}): SectionState {
  return { busy: false, manualCheck: false, installing: false, insideShell: true, ...overrides };
}

describe("accepting published states", () => {
  it("keeps the higher revision and replaces on an equal one", () => {
    const held = status({ revision: 5, phase: "available", targetVersion: "1.0.0" });
    expect(accept(held, status({ revision: 4 })).accepted).toBe(false);
    expect(accept(held, status({ revision: 5, phase: "error" })).accepted).toBe(true);
    expect(accept(undefined, status({ revision: 0 })).accepted).toBe(true);
  });

  it("clears the local error only for a newer settled state", () => {
    const held = status({ revision: 5 });
    expect(accept(held, status({ revision: 6, phase: "current" })).clearLocalError).toBe(true);
    expect(accept(held, status({ revision: 5, phase: "current" })).clearLocalError).toBe(false);
    expect(accept(held, status({ revision: 6, phase: "error" })).clearLocalError).toBe(false);
  });

  it("notices the installing phase beginning and ending", () => {
    const installing = status({ revision: 3, phase: "installing" });
    expect(accept(status({ revision: 2, phase: "ready" }), installing).installingBegins).toBe(true);
    expect(accept(installing, status({ revision: 4, phase: "installing" })).installingBegins).toBe(false);
    expect(accept(installing, status({ revision: 4, phase: "error" })).installingEnds).toBe(true);
  });
});

describe("the title-bar button", () => {
  it.each([
    [{ downloaded: 50, total: 200 }, 25, "updatesDownloadingProgress"],
    [{ downloaded: 300, total: 200 }, 100, "updatesDownloadingProgress"],
    [{ downloaded: 50, total: null }, "indeterminate", "updatesDownloading"],
    [{ downloaded: 50, total: 0 }, "indeterminate", "updatesDownloading"],
  ] as const)("shows download progress %o", (counts, ring, key) => {
    const view = titleButton(section({ held: status({ phase: "downloading", targetVersion: "1.0.0", ...counts }) }));
    expect(view.ring).toBe(ring);
    expect(view.text?.key).toBe(key);
    expect(view.disabled).toBe(true);
    expect(view.busy).toBe(true);
  });

  it("hides without a target version and names the release otherwise", () => {
    expect(titleButton(section({ held: status({ phase: "current" }) })).hidden).toBe(true);
    const ready = titleButton(section({ held: status({ phase: "ready", targetVersion: "1.0.0" }) }));
    expect(ready.text).toEqual({ key: "updatesReady", values: { version: "1.0.0" } });
    expect(ready.disabled).toBe(false);
    const offered = titleButton(section({ held: status({ phase: "available", targetVersion: "1.0.0" }) }));
    expect(offered.text?.key).toBe("updatesBadge");
  });

  it("computes whole percentages", () => {
    expect(progressPercent(status({ downloaded: 1, total: 3 }))).toBe(33);
    expect(progressPercent(status({ downloaded: 1, total: null }))).toBeUndefined();
  });
});

describe("the section", () => {
  it("shows which buttons fit each phase", () => {
    const available = sectionView(section({ held: status({ phase: "available", targetVersion: "1.0.0" }) }));
    expect([available.downloadShown, available.installShown, available.checkDisabled]).toEqual([true, false, false]);
    const ready = sectionView(section({ held: status({ phase: "ready", targetVersion: "1.0.0" }) }));
    expect([ready.downloadShown, ready.installShown, ready.checkDisabled]).toEqual([false, true, true]);
    const noTarget = sectionView(section({ held: status({ phase: "error", error: "update-check-failed" }) }));
    expect(noTarget.downloadShown).toBe(false);
    expect(noTarget.errorLine).toBe("updatesErrorHint");
  });

  it("names the missing key calmly, and the checking indicator", () => {
    const unconfigured = sectionView(section({ held: status({ phase: "error", error: "update-key-missing" }) }));
    expect(unconfigured.errorLine).toBe("updatesKeyMissing");
    expect(unconfigured.status?.key).toBe("updatesNotConfigured");
    expect(sectionView(section({ held: status({ phase: "error", error: "update-check-failed" }) })).status?.key).toBe("updatesError");
    // A refused install says to install by hand, also over the failed action's own line.
    const byHand = status({ phase: "error", targetVersion: "1.0.0", error: "update-manual-install" });
    for (const localError of [undefined, "updatesErrorHint" as const])
      expect(sectionView(section({ held: byHand, localError })).errorLine).toBe("updatesInstallByHand");
    const checking = sectionView(section({ held: status({ phase: "checking" }) }));
    expect(checking.checking).toBe(true);
    expect(checking.status).toBeUndefined();
    expect(checking.checkDisabled).toBe(true);
    // A local error ends the indicator (the watchdog's way out).
    const stuck = sectionView(section({ held: status({ phase: "checking" }), localError: "updatesErrorHint" }));
    expect(stuck.checking).toBe(false);
    expect(stuck.checkDisabled).toBe(false);
    expect(stuck.status?.key).toBe("updatesError");
  });

  it("outside the shell only says where checks work", () => {
    const view = sectionView(section({ insideShell: false }));
    expect(view.status?.key).toBe("updatesNativeOnly");
    expect(view.checkDisabled).toBe(true);
  });

  it("maps failures and window safety", () => {
    expect(failureText("update-close-work")).toBe("updatesWorkChanged");
    expect(failureText("update-transfer-pending")).toBe("updatesTransferPending");
    expect(failureText("update-check-timeout")).toBe("updatesErrorHint");
    expect(windowIsSafe([])).toBe(true);
    expect(windowIsSafe(["settings"])).toBe(true);
    expect(windowIsSafe(["settings", "terminal"])).toBe(false);
  });
});

// The About panel's translations: for each language, the English text -> its translation.
const aboutTexts = new Map(
  [...nativeCatalogues.matchAll(/\{"([a-z]{2})", R"json\((.*?)\)json"\}/gs)].map((match) => [
    match[1]!,
    JSON.parse(match[2]!) as Record<string, string>,
  ]),
);
const fill = (text: string, values: Record<string, string>): string =>
  text.replace(/\{(\w+)\}/g, (_, name: string) => values[name] ?? "");

describe("one sentence for one update state, here and in the About panel", () => {
  const table = (JSON.parse(sentences) as { states: Array<Pick<UpdateStatus, "phase" | "targetVersion" | "error"> & { sentence: string }> })
    .states;

  it.each(table.map((row) => [`${row.phase} ${row.error ?? ""}`.trim(), row] as const))(
    "%s",
    (_name, row) => {
      const view = sectionView(section({ held: status(row) }));
      // While checking, the check button says so in place of the status line.
      const shown = view.status ?? (view.checking ? { key: "updatesChecking" as const, values: {} } : undefined);
      expect(shown ? fill(catalogues.en[shown.key], shown.values) : "").toBe(row.sentence);
      if (!shown) return;
      // The About panel translates the English sentence; its translation is this page's.
      for (const [language, texts] of aboutTexts)
        expect(fill(texts[catalogues.en[shown.key]] ?? "(none)", shown.values), language).toBe(
          fill(catalogues[language as keyof typeof catalogues][shown.key], shown.values),
        );
    },
  );

  it("reads the About panel's five catalogues", () => {
    expect([...aboutTexts.keys()].sort()).toEqual(["de", "es", "pt", "ru", "uk"]);
  });

  it("leaves a failure the update service published to the state's own sentence", () => {
    const published = status({ phase: "error", error: "update-key-missing" });
    expect(failureText("update-key-missing", published)).toBeUndefined();
    expect(failureText("update-check-timeout", published)).toBe("updatesErrorHint");
    expect(failureText("update-key-missing")).toBe("updatesKeyMissing");
  });
});
