// Reads the output path's hop trace (the application and its web processes run with
// KESTROVAN_HOP_TRACE=<prefix> write "<tag> <value> <ns>" lines to "<prefix>.<pid>") and
// prints where one chunk's round trip goes: for every acknowledgement the session took,
// the time to each following hop up to the next acknowledgement, as medians with the 10th
// and 90th percentiles (the spread), and how often each thread woke per chunk.
//
//   node tests/e2e/bench/hop-trace.mjs <prefix>
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

// One chunk's way round, in order: the session takes the acknowledgement, reads the next
// chunk (not for every chunk: one read may give several), queues it, the pump passes it to
// the outbox, which writes it; the web process wakes, reads and hands it to page script,
// which sends the acknowledgement; the back end's stream reader reads it, the command
// queues it, and the session takes it.
const HOPS = [
  ["ack_taken", "session took the acknowledgement"],
  ["chunk_queued", "next chunk queued (read from the library when needed)"],
  ["pump_got", "event pump took the chunk"],
  ["frames_sent", "outbox wrote it to the page stream"],
  ["web_wake", "web process woke"],
  ["web_read", "web process read the bytes"],
  ["page_handler", "page script decoded and dispatched the frame"],
  ["web_send", "page script sent the acknowledgement"],
  ["call_read", "back end read the acknowledgement"],
  ["ack_queued", "ssh_ack queued it for the session"],
  ["ack_taken", "session took it"],
];

export function readTrace(prefix) {
  const folder = path.dirname(prefix);
  const base = path.basename(prefix);
  const records = [];
  for (const name of readdirSync(folder)) {
    // Only the processes' own files ("<prefix>.<pid>"), not what else shares the prefix.
    if (!name.startsWith(`${base}.`) || !/^\d+$/.test(name.slice(base.length + 1))) continue;
    for (const line of readFileSync(path.join(folder, name), "utf8").split("\n")) {
      const [tag, value, ns] = line.split(" ");
      if (ns !== undefined) records.push({ tag, value: Number(value), ns: BigInt(ns) });
    }
  }
  records.sort((a, b) => (a.ns < b.ns ? -1 : a.ns > b.ns ? 1 : 0));
  return records;
}

function percentile(values, share) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) * share)];
}
const median = (values) => percentile(values, 0.5);
const spread = (values) => ({ us: median(values), low: percentile(values, 0.1), high: percentile(values, 0.9) });

// Wake-ups of the threads that are not on every chunk's way round, counted per chunk.
const WAKES = [
  ["owner_woke", "connection owner woke"],
  ["writer_sent", "outbox writer thread wrote"],
  ["web_wake", "web process woke"],
];

// Medians and spread in microseconds of each hop over the complete cycles (at most
// `limitMs` each).
export function hopMedians(records, limitMs = 20) {
  const deltas = HOPS.slice(1).map(() => []);
  const totals = [];
  const owner = { calls: [], woke: [] };
  for (let start = 0; start < records.length; start += 1) {
    if (records[start].tag !== "ack_taken") continue;
    let at = start;
    const times = [records[start].ns];
    let ownerAnswers = 0;
    for (const [tag] of HOPS.slice(1)) {
      let found = -1;
      for (let next = at + 1; next < records.length; next += 1) {
        if (records[next].ns - records[start].ns > BigInt(limitMs * 1e6)) break;
        if (records[next].tag === "owner_answer" && found < 0 && times.length === 1) ownerAnswers += 1;
        if (records[next].tag === tag) {
          found = next;
          break;
        }
      }
      if (found < 0) break;
      times.push(records[found].ns);
      at = found;
    }
    if (times.length !== HOPS.length) continue;
    for (let hop = 1; hop < times.length; hop += 1) deltas[hop - 1].push(Number(times[hop] - times[hop - 1]) / 1000);
    totals.push(Number(times[times.length - 1] - times[0]) / 1000);
    owner.calls.push(ownerAnswers);
  }
  const chunks = records.filter((record) => record.tag === "ack_taken").length;
  return {
    cycles: totals.length,
    total: spread(totals),
    hops: HOPS.slice(1).map(([, label], index) => ({ label, ...spread(deltas[index]) })),
    ownerCalls: median(owner.calls),
    wakes: WAKES.map(([tag, label]) => ({
      label,
      perChunk: chunks ? records.filter((record) => record.tag === tag).length / chunks : NaN,
    })),
  };
}

export function printHops(prefix) {
  const result = hopMedians(readTrace(prefix));
  const figure = (value) => value.toFixed(1).padStart(8);
  const { total } = result;
  console.log(
    `== Hop trace: ${result.cycles} complete chunk cycles, median ${total.us.toFixed(0)} µs each ` +
      `(10th to 90th percentile ${total.low.toFixed(0)}–${total.high.toFixed(0)} µs)`,
  );
  console.log(`  ${"".padEnd(56)}   median      p10      p90`);
  for (const { label, us, low, high } of result.hops) console.log(`  ${label.padEnd(56)} ${figure(us)} ${figure(low)} ${figure(high)} µs`);
  console.log(`  library owner answers before the chunk was queued (median): ${result.ownerCalls}`);
  for (const { label, perChunk } of result.wakes) console.log(`  ${`${label}, per chunk`.padEnd(56)} ${figure(perChunk)}`);
}

if (import.meta.url === `file://${process.argv[1]}`) printHops(process.argv[2]);
