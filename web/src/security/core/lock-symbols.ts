// The four symbols of the lock screen and the lock button, as stroked line icons.

const drawings = {
  closedPadlock: '<rect x="5" y="10.5" width="14" height="9.5" rx="2"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/><path d="M12 14.5v2"/>',
  openPadlock: '<rect x="5" y="10.5" width="14" height="9.5" rx="2"/><path d="M8 10.5V8a4 4 0 0 1 7.75-1.4"/><path d="M12 14.5v2"/>',
  otherCopy: '<rect x="3.5" y="7.5" width="12" height="12" rx="2"/><path d="M8.5 7.5V6.5a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-3"/>',
  error: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5v5.5"/><path d="M12 16.25h.01"/>',
} as const;

export type LockSymbol = keyof typeof drawings;

export function lockSymbolMarkup(symbol: LockSymbol): string {
  return (
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${drawings[symbol]}</svg>`
  );
}
