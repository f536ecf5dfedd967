// SPDX-License-Identifier: MIT
// What the browser tests and the screenshot script share: a cgi-host on a
// free loopback port, another site beside it, and Debian's Chromium driven
// by playwright-core.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const buildDir = process.env.CGI_BUILD_DIR ?? join(root, "build");
export const sampleStyle = join(buildDir, "web", "sample-style.tar.gz");

// Starts cgi-host and resolves with its URL once it serves.
export function startHost(args = []) {
  const program = process.env.CGI_HOST ?? join(buildDir, "cgi-host");
  const child = spawn(program, ["--listen", "127.0.0.1:0", ...args],
                      { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("cgi-host did not start:\n" + output)), 20000);
    const take = (chunk) => {
      output += chunk;
      const m = output.match(/serving (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1],
          output: () => output,
          stop: () => new Promise((done) => {
            child.once("exit", (code) => done(code));
            child.kill("SIGTERM");
          }),
        });
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.once("exit", (code) => reject(new Error(`cgi-host ended (${code}):\n${output}`)));
  });
}

// The statuses of the host's log lines for path that have arrived since the
// mark (an offset into its output), once there are count of them.
export async function loggedSince(host, mark, path, count) {
  const pattern = new RegExp(`^127\\.0\\.0\\.1 \\S+ ${path.replace(/\./g, "\\.")} (\\d+) `, "gm");
  for (let i = 0; i < 100; i++) {
    const statuses = [...host.output().slice(mark).matchAll(pattern)].map((m) => m[1]);
    if (statuses.length >= count) return statuses;
    await new Promise((done) => setTimeout(done, 50));
  }
  return [];
}

// Another site: on another port of the loopback address, it answers every
// path with html.
export function startStranger(html = "<!doctype html><title>another site</title><p>nothing to see</p>") {
  const server = createServer((request, reply) => {
    reply.writeHead(200, { "Content-Type": "text/html" });
    reply.end(html);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The Chromium on PATH (or $CHROMIUM): never a downloaded browser.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch { /* try the next name */ }
  }
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  throw new Error("no chromium on PATH: install Debian's chromium (scripts/setup does)");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--disable-dev-shm-usage", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic"],
  });
}

// Fills the rule form with a weekly UDP rule.
export async function fillRule(page) {
  await page.selectOption("select[name=protocol]", "udp");
  await page.fill("input[name=start_port]", "53");
  await page.selectOption("select[name=timer_enable]", "1");
  await page.fill("input[name=timer_day]", "6 7");
  await page.fill("input[name=start_hour]", "8");
  await page.fill("input[name=start_minute]", "0");
  await page.fill("input[name=end_hour]", "18");
  await page.fill("input[name=end_minute]", "30");
  await page.selectOption("select[name=user_type]", "1");
  await page.selectOption("select[name=lan_host_flag]", "sub_host");
  await page.fill("input[name=lan_host_ip]", "192.168.1.0");
  await page.fill("input[name=lan_host_mask]", "255.255.255.0");
  await page.selectOption("select[name=wan_host_flag]", "dns");
  await page.fill("input[name=dns_txt]", "example.com");
  await page.selectOption("select[name=charge_mode]", "3");
  await page.fill("input[name=charge_flow]", "100");
}
