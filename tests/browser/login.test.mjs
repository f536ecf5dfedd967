// SPDX-License-Identifier: MIT
// A digest login in a real browser: Chromium reuses the nonce for the next
// requests, parallel ones included, with rising counts. Parallel requests
// may arrive with their counts out of order; the later one then gets a stale
// challenge, which the browser answers on its own. Another site's page in
// the logged-in browser gets nothing installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startHost, startStranger, loggedSince, launchBrowser, sampleStyle } from "./demo_host.mjs";

let host, browser, dir, stranger;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "login-test-"));
  const users = join(dir, "users");
  // admin's password is "s3cret".
  writeFileSync(users, "admin:cgi-host:8df1055c22ef80a47ee5c9a69a095025:0:0\n");
  host = await startHost(["--no-collector", "--users", users]);
  browser = await launchBrowser();
  // A page that posts the sample style to the host as soon as it loads: a
  // form navigation, for which the browser sends the login it holds.
  const style = readFileSync(sampleStyle).toString("base64");
  stranger = await startStranger(`<!doctype html><title>another site</title>
<form method="post" enctype="multipart/form-data" action="${host.url}CGI-BIN/set_style.cgi">
<input type="file" name="style_file"></form>
<script>
  const bytes = Uint8Array.from(atob("${style}"), (c) => c.charCodeAt(0));
  const files = new DataTransfer();
  files.items.add(new File([bytes], "style.tar.gz", { type: "application/gzip" }));
  document.querySelector("input").files = files.files;
  document.querySelector("form").submit();
</script>`);
});

after(async () => {
  await browser?.close();
  stranger?.close();
  assert.equal(await host?.stop(), 0);
  rmSync(dir, { recursive: true, force: true });
});

test("another site's form, posted by the logged-in browser in any letter case, installs nothing", async () => {
  const context = await browser.newContext({
    httpCredentials: { username: "admin", password: "s3cret" },
  });
  const page = await context.newPage();
  assert.equal((await page.goto(host.url)).status(), 200);
  assert.equal(await page.textContent("#style-name"), "Default");

  const mark = host.output().length;
  await page.goto(`http://localhost:${stranger.address().port}/attack.html`);
  // The first try may draw the login challenge, which the browser answers.
  let statuses = [];
  for (let n = 1; n <= 2 && !statuses.some((s) => s !== "401"); n++) {
    statuses = await loggedSince(host, mark, "/CGI-BIN/set_style.cgi", n);
  }
  assert.equal(statuses.at(-1), "403", host.output().slice(mark));
  await page.goto(host.url);
  assert.equal(await page.textContent("#style-name"), "Default");
  await context.close();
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
