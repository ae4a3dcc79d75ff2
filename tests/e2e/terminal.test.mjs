// A live terminal session in the real application against a real sshd: host key, shell,
// output acknowledged chunk by chunk, input, resize and the shell's exit status.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startServerSession } from "./lib/server-session.mjs";
import { PASSWORD, request, skipReason } from "./lib/sshd.mjs";

describe("terminal session", { skip: skipReason() }, () => {
  let session;
  let app;

  before(async () => {
    session = await startServerSession("term", { clientKey: {} });
    app = session.app;
  });

  after(() => session?.stop());

  it("opens a shell, echoes, follows a resize and reports the exit status", async () => {
    const result = await app.session.executeAsync(
      `const [request, done] = arguments;
       const { invoke, Channel } = window.__kestrovanAdapter;
       const events = [];
       let output = "";
       let id;
       let step = "connecting";
       const decoder = new TextDecoder();
       const send = (text) => invoke("ssh_input", { id, data: [...new TextEncoder().encode(text)] });
       const finish = (answer) => { if (step !== "done") { step = "done"; done(answer); } };
       // As a terminal tab does, events wait for the session's id: output can come before
       // the call's answer, and input or acknowledgements need the id.
       const held = [];
       let take = (event) => held.push(event);
       const answer = async (event) => {
         if (event.type !== "data") events.push(event);
         if (event.type === "host_key") {
           await invoke("ssh_trust", { id, decision: "trust" });
         } else if (event.type === "connected") {
           step = "echo";
           await send("echo hel''lo\\r");
         } else if (event.type === "data") {
           output += decoder.decode(new Uint8Array(event.data), { stream: true });
           await invoke("ssh_ack", { id, sequence: event.sequence });
           if (step === "echo" && output.includes("hello")) {
             step = "resize";
             await invoke("ssh_resize", { id, cols: 100, rows: 30 });
             await send("stty size\\r");
           } else if (step === "resize" && output.includes("30 100")) {
             step = "exit";
             await send("exit 3\\r");
           }
         } else if (event.type === "closed") {
           finish({ events, output });
         }
       };
       const channel = new Channel((event) => take(event));
       invoke("ssh_connect", { request, onEvent: channel }).then(
         (sessionId) => {
           id = sessionId;
           take = answer;
           for (const event of held.splice(0)) answer(event);
         },
         (error) => finish({ error: String(error), events, output }));
       setTimeout(() => finish({ error: "timeout in step " + step, events, output }), 25000);`,
      [request(session.sshd.port, { method: "password", password: PASSWORD })],
    );
    assert.equal(result.error, undefined, JSON.stringify(result));
    const types = result.events.map((event) => event.type);
    assert.ok(types.includes("host_key"), JSON.stringify(types));
    assert.ok(types.indexOf("connected") > types.indexOf("host_key"));
    assert.match(result.output, /hello/);
    assert.match(result.output, /30 100/);
    assert.deepEqual(result.events.at(-1), { type: "closed", exit_code: 3, retryable: false });
  });

  it("answers session commands for a session that is gone", async () => {
    const id = "0b7e5a52-3a43-4a8b-9c52-3f1f0e7c1d20";
    assert.deepEqual(await app.invoke("ssh_resize", { id, cols: 80, rows: 24 }), {
      ok: false,
      error: "The connection is already closed.",
    });
    const tooLong = await app.invoke("ssh_input", { id, data: new Array(65537).fill(97) });
    assert.equal(tooLong.ok, false);
  });
});
