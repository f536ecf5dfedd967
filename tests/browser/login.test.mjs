// SPDX-License-Identifier: MIT
// A digest login in a real browser: Chromium reuses the nonce for the next
// requests, parallel ones included, with rising counts. Parallel requests
// may arrive with their counts out of order; the later one then gets a stale
// challenge, which the browser answers on its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, launchBrowser, sampleStyle } from "./demo_host.mjs";

let host, browser, dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "login-test-"));
  const users = join(dir, "users");
  // admin's password is "s3cret".
  writeFileSync(users, "admin:cgi-host:8df1055c22ef80a47ee5c9a69a095025:0:0\n");
  host = await startHost(["--no-collector", "--users", users]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await host?.stop(), 0);
  rmSync(dir, { recursive: true, force: true });
});

test("the logged-in browser loads the pages, reads the user and uploads a style", async () => {
  const context = await browser.newContext({
    httpCredentials: { username: "admin", password: "s3cret" },
  });
  const page = await context.newPage();
  const failed = [];
  page.on("response", (r) => { if (r.status() >= 400 && r.status() !== 401 && !r.url().endsWith("/favicon.ico")) failed.push(r.url()); });
  const reply = await page.goto(host.url);
  assert.equal(reply.status(), 200);
  assert.equal(await page.textContent("#style-name"), "Default");

  for (let i = 0; i < 3; i++) {
    await page.click("#whoami");
    await page.waitForSelector("#user-reply[data-state=done]");
    assert.ok((await page.textContent("#user-reply pre.body")).includes('"name": "admin"'));
  }
  await page.setInputFiles("#style-file", sampleStyle);
  await page.click("#style-form button[type=submit]");
  await page.waitForSelector("#style-reply[data-state=done]");
  assert.equal(await page.textContent("#style-reply .verdict"), "done: SUCCESS");
  await Promise.all([page.waitForEvent("load"), page.click("#reload")]);
  assert.equal(await page.textContent("#style-name"), "Night");
  assert.deepEqual(failed, []);
  await context.close();
});
