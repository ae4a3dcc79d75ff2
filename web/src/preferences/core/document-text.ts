// Size limit and byte-order mark of the documents read from files or the back end.
import { REJECTIONS, refuse } from "../../platform/commands";

export const DOCUMENT_BYTE_LIMIT = 4194304;

export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && index + 1 < text.length) {
      const next = text.charCodeAt(index + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        index += 1;
      } else {
        bytes += 3;
      }
    } else bytes += 3;
  }
  return bytes;
}

export function exceedsDocumentLimit(text: string): boolean {
  // Every code unit takes at least one byte, so a long text needs no counting.
  return text.length > DOCUMENT_BYTE_LIMIT || utf8ByteLength(text) > DOCUMENT_BYTE_LIMIT;
}

// Checks the size, drops one leading byte-order mark and parses the JSON.
export function readDocumentText(text: string): unknown {
  if (exceedsDocumentLimit(text)) refuse(REJECTIONS.libraryFileTooLarge);
  return JSON.parse(text.startsWith("\ufeff") ? text.slice(1) : text);
}
