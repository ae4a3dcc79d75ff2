// A small W3C WebDriver client for WebKitWebDriver.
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
