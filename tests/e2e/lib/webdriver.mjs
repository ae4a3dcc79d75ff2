// A small W3C WebDriver client for WebKitWebDriver.
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// The WebDriver code point of the Enter key.
export const ENTER = "\uE007";

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs `script` in the current browsing context; it finishes by calling its last argument.
  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  windowHandles() {
    return this.command("GET", "/window/handles");
  }

  switchToWindow(handle) {
    return this.command("POST", "/window", { handle });
  }

  screenshot() {
    return this.command("GET", "/screenshot");
  }

  // The element `script` returns (a W3C element reference), or null.
  async elementFrom(script, args = []) {
    const value = await this.execute(script, args);
    return value && typeof value === "object" && ELEMENT in value ? value : null;
  }

  click(element) {
    return this.command("POST", `/element/${element[ELEMENT]}/click`, {});
  }

  // Types `text` into the element as key presses (special keys as WebDriver code points).
  sendKeys(element, text) {
    return this.command("POST", `/element/${element[ELEMENT]}/value`, { text });
  }

  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }

  windowRect() {
    return this.command("GET", "/window/rect");
  }

  async delete() {
    try {
      await this.command("DELETE", "");
    } catch {
      // The application may already be gone.
    }
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json();
  if (!response.ok) {
    const error = payload.value ?? payload;
    throw new Error(`WebDriver ${method} ${path}: ${error.error}: ${error.message}`);
  }
  return payload.value;
}
