// What the DOM-free core takes from its host besides the language itself: text
// encoding, present in every host the page's rules run in. Read by tsconfig.core.json only.
declare class TextEncoder {
  encode(input?: string): Uint8Array;
}
