// SPDX-License-Identifier: MIT
// cgi-fuzz's coverage report of examples/vulnerable in Chromium: the index
// names the handler's source file, and its page marks the lines that no
// input reached. With CGI_SCREENSHOT_DIR set, screenshots of both pages go
// there.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, buildDir } from "./demo_host.mjs";

let browser, dir;
const shots = process.env.CGI_SCREENSHOT_DIR;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "coverage-test-"));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

test("the coverage report names vulnerable.c and marks a line never reached", async () => {
  const fuzz = spawnSync(join(buildDir, "cgi-fuzz"), [
    "--handlers", join(buildDir, "fuzz-handlers", "libcgivulnerable-cov-fuzz.so"),
    "--runs", "2000", "--seed", "1", "--jobs", "2", "--corpus", "corpus",
    "--coverage-report", "report",
  ], { cwd: dir, encoding: "utf8" });
  // The faults are found (status 1); the last line links the report.
  assert.equal(fuzz.status, 1, fuzz.stdout + fuzz.stderr);
  const link = fuzz.stdout.match(/coverage report: (file:\/\/\S+index\.html)$/m);
  assert.ok(link, fuzz.stdout);

  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(link[1]);
  const source = page.locator("a", { hasText: /^vulnerable\.c$/ });
  assert.equal(await source.count(), 1);
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, "coverage-index.png"), fullPage: true });
  }
  await source.click();
  await page.waitForLoadState();
  assert.match(await page.locator(".source-name-title").innerText(), /vulnerable\.c/);
  // A line counted 0 times, its code in red: the fuzzer never went there.
  const unreached = page.locator("tr:has(td.uncovered-line pre:text-is('0'))");
  assert.ok((await unreached.count()) > 0);
  const row = unreached.first();
  assert.ok((await row.locator("td.code .red").count()) > 0);
  // And lines that it did reach.
  assert.ok((await page.locator("td.covered-line").count()) > 0);
  if (shots) {
    await row.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, "coverage-vulnerable-c.png") });
  }
  await page.close();
});
