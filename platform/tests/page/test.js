// Test page for the shell: streams through a channel, listens to events and reports.
import { Channel, currentWindow, invoke, listen } from "/adapter.js";

const mode = new URLSearchParams(location.search).get("mode") ?? "check";

async function check() {
  const events = [];
  await listen("ping-all", (e) => events.push(["all", e.payload]));
  await currentWindow().listen("ping-one", (e) => events.push(["one", e.payload]));
  let next = 0;
  let ordered = true;
  let dataBytes = 0;
  let missed = "";
  const finished = new Promise((resolve) => {
    const channel = new Channel((message) => {
      if (message.type === "data") {
        dataBytes += message.data.length;
        if (message.sequence !== next) ordered = false;
        next++;
      } else if (message.type === "json") {
        if (message.n !== next) ordered = false;
        next++;
      } else if (message.type === "done") {
        missed = message.missed;
        resolve();
      }
    });
    void invoke("start", { onEvent: channel, count: 2000 });
  });
  await finished;
  const bad = await invoke("start", { onEvent: 5 }).then(() => "resolved", (error) => error);
  const answerFile = await invoke("answerFile");
  const picked = [
    await invoke("pick", { answerFile }),
    await invoke("pick", { answerFile: "/nonexistent" }),
    await invoke("pick", { answerFile: `${answerFile}-remote` }),
    await invoke("pick", { answerFile, window: "gone" }),
  ];
  const acknowledged = await Promise.all([1, 2, 3].map((sequence) => invoke("ssh_ack", { id: "s", sequence })));
  const refused = await invoke("ssh_ack", { id: "s", sequence: 0 }).then(() => "resolved", (error) => error);
  await invoke("report", { ordered, received: next, dataBytes, events, missed, bad, picked, acknowledged, refused });
  location.reload();
}

async function bench() {
  const count = Number(new URLSearchParams(location.search).get("count") ?? "4096");
  let received = 0;
  let bytes = 0;
  let started = 0;
  const finished = new Promise((resolve) => {
    const channel = new Channel((message) => {
      if (message.type === "data") {
        if (received === 0) started = performance.now();
        received++;
        bytes += message.data.length;
      } else if (message.type === "done") {
        resolve();
      }
    });
    void invoke("bench", { onEvent: channel, count });
  });
  await finished;
  const seconds = (performance.now() - started) / 1000;
  const calls = 2000;
  const callStart = performance.now();
  for (let i = 0; i < calls; i++) await invoke("noop");
  const callSeconds = (performance.now() - callStart) / 1000;
  await invoke("report", { received, bytes, seconds, roundTrips: calls / callSeconds });
}

if (sessionStorage.getItem("reloaded") === null) {
  sessionStorage.setItem("reloaded", "1");
  void (mode === "bench" ? bench() : check());
}
