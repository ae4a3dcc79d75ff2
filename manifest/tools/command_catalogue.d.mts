// Types of the catalogue tool, for the page's test that keeps its module up to date.
export interface CatalogueCommand {
  name: string;
  args?: Record<string, string>;
  result?: string;
  stream?: true;
  notBuilt?: true;
}
export function readCatalogue(text: string): CatalogueCommand[];
export function typescriptModule(commands: CatalogueCommand[]): string;
export function cppTable(commands: CatalogueCommand[]): string;
