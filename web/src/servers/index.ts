// What the other regions of the page use of the server library.
export * from "./credentials";
export * from "./server-store";
export * from "./server-file";
export { initializeServersSidebar } from "./servers-sidebar";
