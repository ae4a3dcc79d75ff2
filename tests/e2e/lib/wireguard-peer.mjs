// wireguard-go in a network namespace made for the test, reached from the host over a
// veth pair, as the real WireGuard peer of the application. Removed again by stop().
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { installed } from "./programs.mjs";

export function peerSkipReason() {
  if (process.getuid?.() !== 0) return "the WireGuard peer needs root (it makes a network namespace)";
  for (const program of ["ip", "wg", "wireguard-go"]) if (!installed(program)) return `${program} is not installed`;
  return undefined;
}

const run = (...args) => execFileSync(args[0], args.slice(1), { stdio: ["ignore", "pipe", "pipe"] }).toString().trim();

export function keyPair() {
  const secret = execFileSync("wg", ["genkey"]).toString().trim();
  const pub = execFileSync("wg", ["pubkey"], { input: `${secret}\n` }).toString().trim();
  return { secret, pub };
}

export class WireGuardPeer {
  // `ourPublic`: the only client the peer accepts.
  static async start(ourPublic) {
    const peer = new WireGuardPeer();
    const tag = (process.pid % 100000).toString(36);
    const octet = 20 + (process.pid % 200);
    peer.namespace = `kv-e2e-${tag}`;
    peer.hostLink = `kve${tag}a`;
    peer.peerLink = `kve${tag}b`;
    peer.device = `kvwg${tag}`;
    peer.hostAddress = `10.213.${octet}.1`;
    peer.address = `10.213.${octet}.2`;
    peer.port = 51820;
    // Inside the tunnel: the peer's address, and ours as the peer sees it.
    peer.tunnelAddress = "10.214.0.2";
    peer.clientAddress = "10.214.0.1";
    peer.folder = mkdtempSync(path.join(tmpdir(), "kestrovan-e2e-wg-"));
    const keys = keyPair();
    peer.publicKey = keys.pub;
    const keyFile = path.join(peer.folder, "peer.key");
    writeFileSync(keyFile, `${keys.secret}\n`, { mode: 0o600 });
    try {
      run("ip", "netns", "add", peer.namespace);
      run("ip", "link", "add", peer.hostLink, "type", "veth", "peer", "name", peer.peerLink);
      run("ip", "link", "set", peer.peerLink, "netns", peer.namespace);
      run("ip", "addr", "add", `${peer.hostAddress}/30`, "dev", peer.hostLink);
      run("ip", "link", "set", peer.hostLink, "up");
      run("ip", "-n", peer.namespace, "addr", "add", `${peer.address}/30`, "dev", peer.peerLink);
      run("ip", "-n", peer.namespace, "link", "set", peer.peerLink, "up");
      run("ip", "-n", peer.namespace, "link", "set", "lo", "up");
      peer.daemon = spawn("ip", ["netns", "exec", peer.namespace, "wireguard-go", "-f", peer.device], {
        stdio: "ignore",
        env: { ...process.env, WG_PROCESS_FOREGROUND: "1" },
      });
      for (let i = 0; i < 100; i++) {
        try {
          run("ip", "-n", peer.namespace, "link", "show", peer.device);
          break;
        } catch {
          await sleep(50);
        }
      }
      run("ip", "netns", "exec", peer.namespace, "wg", "set", peer.device, "listen-port", String(peer.port),
        "private-key", keyFile, "peer", ourPublic, "allowed-ips", `${peer.clientAddress}/32`);
      run("ip", "-n", peer.namespace, "addr", "add", `${peer.tunnelAddress}/24`, "dev", peer.device);
      run("ip", "-n", peer.namespace, "link", "set", peer.device, "up");
    } catch (error) {
      peer.stop();
      throw error;
    }
    return peer;
  }

  // Our configuration text for this peer.
  config(ourSecret, peerKey = this.publicKey, extra = "") {
    return `[Interface]
PrivateKey = ${ourSecret}
Address = ${this.clientAddress}/32

[Peer]
PublicKey = ${peerKey}
AllowedIPs = 10.214.0.0/24
Endpoint = ${this.address}:${this.port}
${extra}`;
  }

  stop() {
    this.daemon?.kill("SIGTERM");
    try {
      execFileSync("ip", ["netns", "del", this.namespace], { stdio: "ignore" });
    } catch {
      // already gone
    }
    try {
      execFileSync("ip", ["link", "del", this.hostLink], { stdio: "ignore" });
    } catch {
      // went with the namespace
    }
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}
