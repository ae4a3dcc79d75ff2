// The web view names Shift+Tab (the desktop's ISO_Left_Tab key) "Unidentified"; its physical
// key still says Tab. Every check for Tab reads the key through this.
export function keyName(press: { key: string; code: string }): string {
  return press.key === "Unidentified" && press.code === "Tab" ? "Tab" : press.key;
}
