// The session page's connection log: stamped lines that follow the end while the reader is there.
import { currentLanguage } from "../i18n";
import { appendLogLine, logFollowsEnd } from "./core/page-rules";

export interface PageLog {
  write(text: string): void;
  open(): boolean;
  toggle(): void;
}

export function createPageLog(log: HTMLElement, pre: HTMLPreElement): PageLog {
  const lines: string[] = [];
  return {
    write(text) {
      const atEnd = logFollowsEnd(pre);
      // The time in the page's language, whatever the web view's own locale.
      appendLogLine(lines, new Date().toLocaleTimeString(currentLanguage()), text);
      pre.textContent = lines.join("\n");
      if (atEnd) pre.scrollTop = pre.scrollHeight;
    },
    open: () => !log.hidden,
    toggle() {
      log.hidden = !log.hidden;
      if (!log.hidden) pre.scrollTop = pre.scrollHeight;
    },
  };
}
