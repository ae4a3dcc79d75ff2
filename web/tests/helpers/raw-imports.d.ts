// Vite's `?raw` imports: a file's text.
declare module "*?raw" {
  const text: string;
  export default text;
}

// Vite's `import.meta.glob`, as the tests use it: many files' texts at once.
interface ImportMeta {
  glob(pattern: string, options: { query: "?raw"; import: "default"; eager: true }): Record<string, string>;
}
