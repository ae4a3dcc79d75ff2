// Outline icons drawn on a 24-unit grid in the text colour of their button.
// The label always sits on the button, so every icon is hidden from assistive technology.

// Dots as filled circles the size of a round cap: a stroke of no length is drawn by some of
// the web view's paint paths and left out by others.
function dots(...centres: Array<[number, number]>): string {
  return centres.map(([x, y]) => `<circle cx="${x}" cy="${y}" r="0.9" fill="currentColor" stroke="none"/>`).join("");
}

const applicationIcons = {
  check: '<path d="m5 12 4 4L19 6"/>',
  lock: '<rect x="5" y="10.5" width="14" height="9.5" rx="2"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/><path d="M12 14.5v2"/>',
  clock: '<circle cx="12" cy="12" r="8"/><path d="M12 7.5V12l3 2"/>',
  eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"/><circle cx="12" cy="12" r="2.75"/>',
  terminal: '<rect x="3.5" y="4.5" width="17" height="15" rx="2.5"/><path d="m7.5 9.5 3 2.5-3 2.5"/><path d="M12.5 15h4"/>',
  copy: '<rect x="8.5" y="8.5" width="11" height="11" rx="2"/><path d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2"/>',
  pause: '<path d="M9 6.5v11M15 6.5v11"/>',
  play: '<path d="M8 5.5v13l10.5-6.5Z"/>',
  vpn: '<path d="M20.5 11A8.5 8.5 0 1 0 11 20.5"/><path d="M3.5 12h17M12 3.5c-2.3 2.4-3.4 5.2-3.4 8.5s1.1 6.1 3.4 8.5M12 3.5c1.9 2 3 4.3 3.3 7"/><rect x="14.5" y="16.5" width="6.5" height="5" rx="1"/><path d="M16 16.5v-1.2a1.75 1.75 0 0 1 3.5 0v1.2"/>',
  update: '<path d="M12 4v10M8 10l4 4 4-4"/><path d="M4.5 14.5v3a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2v-3"/>',
  authorizations: '<circle cx="8" cy="15" r="4"/><path d="m10.8 12.2 8.7-8.7M16.5 6.5l2.5 2.5M14 9l2 2"/>',
  servers: '<rect x="4" y="4.5" width="16" height="6.5" rx="1.75"/><rect x="4" y="13" width="16" height="6.5" rx="1.75"/>' + dots([7.5, 7.75], [7.5, 16.25]) + '<path d="M11 7.75h5.5M11 16.25h5.5"/>',
  commands: '<rect x="4.5" y="3.5" width="15" height="17" rx="2"/><path d="M9 3.5v6l2-1.5 2 1.5v-6"/><path d="M8 13.5h8M8 16.5h5.5"/>',
  statusBar: '<rect x="3.5" y="4.5" width="17" height="15" rx="2.5"/><path d="M3.5 15.5h17"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  close: '<path d="m7 7 10 10M17 7 7 17"/>',
  edit: '<path d="M4.5 19.5 5.5 15 15.8 4.7a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L9 18.5Z"/><path d="m13.5 7 3.5 3.5"/>',
  settings:
    '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1Z"/>',
} as const;

const libraryIcons = {
  plus: '<path d="M12 6v12M6 12h12"/>',
  search: '<circle cx="10.5" cy="10.5" r="6"/><path d="m15 15 5 5"/>',
  folder: '<path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z"/>',
  chevron: '<path d="m9 6 6 6-6 6"/>',
  expandAll: '<path d="m7 9.5 5-5 5 5M7 14.5l5 5 5-5"/>',
  collapseAll: '<path d="m7 4.5 5 5 5-5M7 19.5l5-5 5 5"/>',
  more: dots([6, 12], [12, 12], [18, 12]),
  insert: '<rect x="5.5" y="5" width="13" height="15.5" rx="2"/><path d="M9.5 3.5h5v3h-5z"/><path d="M9 11h6M9 14.5h6M9 18h3.5"/>',
  play: '<path d="M8.5 6v12l9.5-6Z"/>',
  connect: '<path d="M14 4.5h3.5a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H14"/><path d="M4.5 12h10M11 8.5l3.5 3.5-3.5 3.5"/>',
  newTab: '<rect x="3.5" y="4.5" width="17" height="15" rx="2.5"/><path d="M3.5 8.5h17M12 11.5v5M9.5 14h5"/>',
  edit: '<path d="M5 19l1-4.2 9.6-9.6a1.9 1.9 0 0 1 2.7 2.7L8.7 17.5Z"/>',
  server: '<rect x="4" y="4.5" width="16" height="6.5" rx="1.75"/><rect x="4" y="13" width="16" height="6.5" rx="1.75"/>' + dots([7.5, 7.75], [7.5, 16.25]),
} as const;

export type IconName = keyof typeof applicationIcons;
export type LibraryIconName = keyof typeof libraryIcons;

function frame(drawing: string): string {
  return (
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${drawing}</svg>`
  );
}

export function iconMarkup(name: IconName): string {
  return frame(applicationIcons[name]);
}

export function libraryIconMarkup(name: LibraryIconName): string {
  return frame(libraryIcons[name]);
}
