// SPDX-License-Identifier: MIT
// Pages of other sites in the same browser as the host's own: what they make
// the browser send to cgi-host is refused, and nothing gets installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { startHost, startStranger, loggedSince, launchBrowser, chromiumPath, sampleStyle }
  from "./demo_host.mjs";

let host, browser, stranger, strangerPort;

before(async () => {
  host = await startHost(["--no-collector"]);
  stranger = await startStranger();
  strangerPort = stranger.address().port;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  stranger?.close();
  assert.equal(await host?.stop(), 0);
});

for (const name of ["localhost", "127.0.0.1"]) {
  test(`a page of http://${name}:PORT can neither upload a style nor read the user`, async () => {
    const page = await browser.newPage();
    await page.goto(`http://${name}:${strangerPort}/evil.html`);
    const mark = host.output().length;
    const style = [...readFileSync(sampleStyle)];
    // What a hostile page can do without the host's consent: requests whose
    // replies it cannot read, which the browser still sends.
    const sent = await page.evaluate(async ({ target, style }) => {
      const form = new FormData();
      form.append("style_file", new Blob([new Uint8Array(style)]), "style.tar.gz");
      const results = [];
      for (const [path, init] of [["cgi-bin/set_style.cgi", { method: "POST", body: form }],
                                  ["cgi-bin/whoami.cgi", {}]]) {
        try {
          await fetch(target + path, { ...init, mode: "no-cors", credentials: "include" });
          results.push("sent");
        } catch (e) {
          results.push(String(e));
        }
      }
      return results;
    }, { target: host.url, style });
    assert.deepEqual(sent, ["sent", "sent"]);
    assert.deepEqual(await loggedSince(host, mark, "/cgi-bin/set_style.cgi", 1), ["403"]);
    assert.deepEqual(await loggedSince(host, mark, "/cgi-bin/whoami.cgi", 1), ["403"]);
    await page.close();

    // The host's own page still shows the style it had, and its own
    // request for the user is answered.
    const own = await browser.newPage();
    await own.goto(host.url);
    assert.equal(await own.textContent("#style-name"), "Default");
    await own.click("#whoami");
    await own.waitForSelector("#user-reply[data-state=done]");
    assert.ok((await own.textContent("#user-reply pre.body")).includes('"name": "admin"'));
    await own.close();
  });
}

test("a name that another site made resolve to the loopback address is not served", async () => {
  const port = new URL(host.url).port;
  const rebinding = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--disable-dev-shm-usage", "--no-first-run", "--disable-quic",
           "--host-resolver-rules=MAP rebinding.example 127.0.0.1"],
  });
  try {
    const page = await rebinding.newPage();
    for (const path of ["", "cgi-bin/whoami.cgi"]) {
      const reply = await page.goto(`http://rebinding.example:${port}/${path}`);
      assert.equal(reply.status(), 421, path);
    }
  } finally {
    await rebinding.close();
  }
});
