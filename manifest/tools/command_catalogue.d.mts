// Types of the catalogue tool, for the page's test that keeps its module up to date.
export interface CatalogueCommand {
  name: string;
  args?: Record<string, string>;
  result?: string;
  stream?: true;
  notBuilt?: true;
}
export type CatalogueRecord = [name: string, fields: [field: string, type: string][]];
export function readCatalogue(text: string): CatalogueCommand[];
export function readRecords(text: string): CatalogueRecord[];
export function readEvents(text: string): string[];
export interface Manifest {
  commands: CatalogueCommand[];
  records?: CatalogueRecord[];
  events?: string[];
}
export function readManifest(text: string): Required<Manifest>;
export function typescriptModule(manifest: Manifest): string;
export function cppTable(manifest: Manifest): string;
export function cppContract(manifest: Manifest): string;
