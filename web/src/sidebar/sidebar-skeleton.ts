// The library sidebar's fixed elements: the heading with its fold-all toggle, the search,
// the scope filter, the error line, the list and the add-folder button.
import { libraryIconMarkup } from "../widgets/core/icons";
import { makeElement } from "../widgets/elements";

export interface SidebarSkeleton {
  headingToggle: HTMLButtonElement;
  title: HTMLSpanElement;
  toggleIcon: HTMLSpanElement;
  searchField: HTMLInputElement;
  scopeBox: HTMLInputElement;
  scopeText: HTMLSpanElement;
  errorLine: HTMLParagraphElement;
  list: HTMLDivElement;
  addFolder: HTMLButtonElement;
  addFolderText: HTMLSpanElement;
}

export function buildSidebarSkeleton(root: HTMLElement, prefix: string, withScope: boolean): SidebarSkeleton {
  root.classList.add("command-sidebar");
  const header = makeElement("div", "commands-header");
  const heading = makeElement("h2", "commands-heading");
  const headingToggle = makeElement("button", "commands-heading-toggle");
  headingToggle.type = "button";
  const title = makeElement("span", "commands-title");
  title.id = `${prefix}-title`;
  const toggleIcon = makeElement("span", "commands-toggle-folders");
  toggleIcon.setAttribute("aria-hidden", "true");
  headingToggle.append(title, toggleIcon);
  heading.append(headingToggle);
  root.setAttribute("aria-labelledby", title.id);
  const search = makeElement("div", "commands-search");
  search.innerHTML = libraryIconMarkup("search");
  const searchField = makeElement("input");
  searchField.type = "search";
  searchField.id = `${prefix}-search`;
  search.append(searchField);
  const scopeFilter = makeElement("label", "commands-scope-filter");
  const scopeBox = makeElement("input");
  scopeBox.type = "checkbox";
  const scopeText = makeElement("span");
  scopeFilter.append(scopeBox, scopeText);
  header.append(heading, search);
  if (withScope) header.append(scopeFilter);
  const errorLine = makeElement("p", "commands-error");
  errorLine.setAttribute("role", "alert");
  errorLine.hidden = true;
  const list = makeElement("div", "commands-list");
  list.id = `${prefix}-folders`;
  headingToggle.setAttribute("aria-controls", list.id);
  const addFolder = makeElement("button", "toolbar-button commands-add-folder");
  addFolder.type = "button";
  addFolder.id = `${prefix}-add-folder`;
  const addFolderText = makeElement("span");
  root.replaceChildren(header, errorLine, list);
  return { headingToggle, title, toggleIcon, searchField, scopeBox, scopeText, errorLine, list, addFolder, addFolderText };
}
