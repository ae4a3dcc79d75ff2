// Types of the catalogue tool, for the page's test that keeps its module up to date.
export interface CatalogueCommand {
  name: string;
  args?: Record<string, string>;
  native?: Record<string, string>;
  result?: string;
  stream?: true;
  notBuilt?: true;
}
// A closed set of values has null for each type.
export type CatalogueRecord = [name: string, fields: [field: string, type: string | null][]];
export function readCatalogue(text: string): CatalogueCommand[];
export function readRecords(text: string): CatalogueRecord[];
export function readEvents(text: string): string[];
export interface CatalogueRejections {
  codes: string[];
  sentences: [name: string, text: string][];
  advice: [code: string, text: string][];
  prefixes: [name: string, text: string][];
}
export function readRejections(text: string): CatalogueRejections;
export interface Manifest {
  commands: CatalogueCommand[];
  records?: CatalogueRecord[];
  events?: string[];
  rejections?: CatalogueRejections;
}
export function readManifest(text: string): Required<Manifest>;
export function typescriptModule(manifest: Manifest): string;
export function cppTable(manifest: Manifest): string;
export function cppContract(manifest: Manifest): string;
export interface NativeType {
  type: string;
  header: string;
  secret: boolean;
}
export function readNative(text: string): Map<string, NativeType>;
export function cppArguments(command: CatalogueCommand, table?: Map<string, NativeType>): string;
