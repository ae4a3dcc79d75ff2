// What the other regions of the page use of the authorization library.
export * from "./authorization-store";
export { initializeAuthorizationsSidebar } from "./authorizations-sidebar";
