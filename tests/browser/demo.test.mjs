// SPDX-License-Identifier: MIT
// The demo pages in a real browser: the rule form in both encodings, the
// current user, and a web style upload that replaces the pages; at three
// widths, the accessibility rules of WCAG 2.1 A and AA and a layout that fits.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import AxeBuilder from "@axe-core/playwright";
import { startHost, launchBrowser, fillRule, sampleStyle } from "./demo_host.mjs";

const WIDTHS = [390, 768, 1280];
const WCAG_21_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

let host, browser, page;

// A page in a context of its own (axe needs one), with a log of every console
// error, script error, failed request and error status it meets.
async function openPage(width = 1280, within = browser) {
  const context = await within.newContext({ viewport: { width, height: 900 } });
  const p = await context.newPage();
  p.problems = [];
  p.on("console", (m) => m.type() === "error" && p.problems.push("console: " + m.text()));
  p.on("pageerror", (e) => p.problems.push("script: " + e.message));
  p.on("requestfailed", (r) => p.problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  p.on("response", (r) => r.status() >= 400 && p.problems.push(`${r.status()}: ${r.url()}`));
  return p;
}

before(async () => {
  host = await startHost(["--no-collector"]);
  browser = await launchBrowser();
  page = await openPage();
  await page.goto(host.url);
});

after(async () => {
  await browser?.close();
  assert.equal(await host?.stop(), 0);
});

// Submits the rule form; resolves with the request sent and the reply shown.
async function submitRule(p = page) {
  const [request] = await Promise.all([
    p.waitForRequest("**/cgi-bin/rule_check.cgi"),
    p.click("#rule-form button[type=submit]"),
  ]);
  await p.waitForSelector("#rule-reply[data-state=done]");
  return { request, reply: await p.textContent("#rule-reply pre.body") };
}

// The violations axe-core finds, one line each with the elements concerned.
async function accessibilityViolations(p) {
  const { violations } = await new AxeBuilder({ page: p }).withTags(WCAG_21_AA).analyze();
  return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target).join(" ")}`);
}

// What does not fit: a page wider than the window, a control outside its card,
// a control with text under 16 px or less than 44 px tall (a checkbox counts
// by its label).
function layoutFaults(p) {
  return p.evaluate(() => {
    const faults = [];
    const page = document.documentElement;
    if (page.scrollWidth > innerWidth) faults.push(`page ${page.scrollWidth} px wide in ${innerWidth}`);
    for (const control of document.querySelectorAll("input, select, button")) {
      const box = control.getBoundingClientRect();
      if (box.width === 0) continue;
      const name = control.name || control.id || control.textContent;
      const card = control.closest("section").getBoundingClientRect();
      if (box.left < card.left || box.right > card.right || box.top < card.top || box.bottom > card.bottom) {
        faults.push(`${name} [${box.left}, ${box.right}] outside its card [${card.left}, ${card.right}]`);
      }
      const target = control.type === "checkbox" ? control.closest("label") : control;
      const height = target.getBoundingClientRect().height;
      const size = parseFloat(getComputedStyle(control).fontSize);
      if (size < 16 || height < 43.5) faults.push(`${name}: ${size} px text, ${height} px tall`);
    }
    return faults;
  });
}

// The rule form's fields marked as refused, by name.
const markedFields = (p) => p.$$eval("#rule-form [aria-invalid=true]", (all) => all.map((c) => c.name));

function expectRulePrintedBack(reply) {
  for (const member of ['"protocol": "udp"', '"start_port": "53"', '"timer_day": "7 6"',
                        '"lan_host_flag": "sub_host"', '"lan_host_ip": "192.168.1.0"',
                        '"dns_txt": "example.com"', '"total_flow": "104857600"']) {
    assert.ok(reply.includes(member), `${member} in\n${reply}`);
  }
}

test("the rule form goes out URL-encoded and its reply is shown", async () => {
  await fillRule(page);
  const { request, reply } = await submitRule();
  assert.equal(request.headers()["content-type"], "application/x-www-form-urlencoded");
  assert.match(request.postData(), /^protocol=udp&start_port=53&/);
  expectRulePrintedBack(reply);
  assert.equal(await page.textContent("#rule-reply .verdict"), "OK");
  assert.equal(await page.textContent("#rule-reply [role=status] .summary"),
               "udp port 53 \u00b7 days 7 6 8:00\u201318:30 \u00b7 from 192.168.1.0/255.255.255.0" +
               " \u00b7 to example.com \u00b7 104857600 bytes");
  assert.equal(await page.evaluate(() => document.activeElement.id), "rule-reply");
});

test("the same form goes out as JSON when the toggle is on", async () => {
  await page.check("#rule-json");
  const { request, reply } = await submitRule();
  assert.equal(request.headers()["content-type"], "application/json");
  assert.equal(JSON.parse(request.postData()).dns_txt, "example.com");
  expectRulePrintedBack(reply);
  assert.match(await page.textContent("#rule-reply .sent"), /^sent as JSON/);
});

test("a refused field is shown with its number and message", async () => {
  await page.fill("input[name=start_port]", "90");
  await page.fill("input[name=end_port]", "80");
  await submitRule();
  assert.equal(await page.textContent("#rule-reply .verdict"), "error 13: number err");
  assert.match(await page.textContent("#rule-reply .cause"),
               /^Look at Protocol and ports: First port \(start_port\), Last port \(end_port\)\./);
  assert.deepEqual(await markedFields(page), ["start_port", "end_port"]);
  await page.fill("input[name=end_port]", "");
  await submitRule();
  assert.equal(await page.textContent("#rule-reply .verdict"), "OK");
  assert.deepEqual(await markedFields(page), []);
  assert.equal(await page.locator("#rule-form .field-error").count(), 0);
});

test("a refusal names and marks the fields its error number points to", async (t) => {
  // Each case starts from the filled rule, which is accepted, and spoils it.
  const cases = [
    { what: "no protocol", select: { protocol: "" },
      verdict: "error 13: number err", section: "Protocol and ports", fields: ["protocol"] },
    { what: "a subnet without its mask", fill: { lan_host_mask: "" },
      verdict: "error 3: ip err", section: "Source", fields: ["lan_host_mask"] },
    { what: "minutes charged without the hours", select: { charge_mode: "2" }, fill: { charge_min: "30" },
      json: true, verdict: "error 2: parameter is null", section: "Charge", fields: ["charge_hour"] },
    { what: "a destination host that is no address, after a sound source",
      select: { wan_host_flag: "host" }, fill: { wan_host_ip: "10.0.0.300", wan_host_mask: "255.255.255.255" },
      verdict: "error 3: ip err", section: "Destination", fields: ["wan_host_ip"] },
    { what: "a domain name left out", fill: { dns_txt: "" },
      verdict: "error 2: parameter is null", section: "Destination", fields: ["dns_txt"] },
    { what: "user groups without ids, before a charge without hours",
      select: { user_type: "2", charge_mode: "2" },
      verdict: "error 2: parameter is null", section: "Source", fields: ["ugid"] },
    { what: "a day outside the week", fill: { timer_day: "1 8" },
      verdict: "error 1: data err", section: "Schedule", fields: ["timer_day"] },
    { what: "an hour past the day", fill: { end_hour: "24" },
      verdict: "error 18: time err", section: "Schedule", fields: ["end_hour"] },
    { what: "a weekly schedule without its start minute", fill: { start_minute: "" },
      verdict: "error 2: parameter is null", section: "Schedule", fields: ["start_minute"] },
  ];
  const p = await openPage(390);
  for (const c of cases) {
    await t.test(c.what, async () => {
      await p.goto(host.url);
      await fillRule(p);
      for (const [name, value] of Object.entries(c.select ?? {})) await p.selectOption(`select[name=${name}]`, value);
      for (const [name, value] of Object.entries(c.fill ?? {})) await p.fill(`input[name=${name}]`, value);
      if (c.json) await p.check("#rule-json");
      await submitRule(p);
      const status = p.locator("#rule-reply [role=status]");
      assert.equal(await status.locator(".verdict").textContent(), c.verdict);
      const cause = await status.locator(".cause").textContent();
      assert.ok(cause.startsWith(`Look at ${c.section}: `), cause);
      for (const name of c.fields) assert.ok(cause.includes(`(${name})`), `${name} in: ${cause}`);
      assert.deepEqual(await markedFields(p), c.fields);
      for (const name of c.fields) {
        const note = p.locator(`#e-${name}`);
        assert.ok(await note.isVisible(), `a visible mark by ${name}`);
        assert.match(await p.getAttribute(`[name=${name}]`, "aria-describedby"), new RegExp(`\\be-${name}\\b`));
      }
      assert.equal(await p.evaluate(() => document.activeElement.id), "rule-reply");
    });
  }
  await p.context().close();
});

test("at each width the page loads cleanly, passes the accessibility rules and fits", async (t) => {
  const type = (await fetch(host.url + "sample-style.tar.gz")).headers.get("content-type");
  assert.equal(type, "application/gzip");
  for (const width of WIDTHS) {
    await t.test(`${width} px`, async () => {
      // A browser of its own: the icon is fetched once per browser.
      const fresh = await launchBrowser();
      try {
        const p = await openPage(width, fresh);
        await p.goto(host.url, { waitUntil: "networkidle" });
        assert.deepEqual(p.problems, [], "nothing fails on load");
        const states = [
          ["first", async () => {}],
          ["with a rule reply", async () => { await fillRule(p); await submitRule(p); }],
          ["with a refusal", async () => {
            await p.fill("input[name=lan_host_mask]", "");
            await submitRule(p);
            assert.ok(await p.locator("#rule-reply .cause").isVisible());
          }],
          ["with the current user", async () => {
            await p.click("#whoami");
            await p.waitForSelector("#user-reply[data-state=done]");
          }],
        ];
        for (const [state, reach] of states) {
          await reach();
          assert.deepEqual(await accessibilityViolations(p), [], `no violation ${state}`);
          assert.deepEqual(await layoutFaults(p), [], `fits ${state}`);
        }
        // The icon is fetched after the load; its error shows by now.
        assert.deepEqual(p.problems, [], "nothing fails later");
      } finally {
        await fresh.close();
      }
    });
  }
});

test("the current user is shown", async () => {
  await page.click("#whoami");
  await page.waitForSelector("#user-reply[data-state=done]");
  const reply = await page.textContent("#user-reply pre.body");
  assert.ok(reply.includes('"name": "admin"'), reply);
  assert.ok(reply.includes('"log_ip": "127.0.0.1"'), reply);
  assert.match(await page.textContent("#user-reply .summary"), /^admin, permission \d+, .* from 127\.0\.0\.1$/);
});

test("uploading the sample style replaces the pages", async (t) => {
  assert.equal(await page.textContent("#style-name"), "Default");
  await page.setInputFiles("#style-file", sampleStyle);
  await page.click("#style-form button[type=submit]");
  await page.waitForSelector("#style-reply[data-state=done]");
  assert.equal(await page.textContent("#style-reply .verdict"), "done: SUCCESS");
  await Promise.all([page.waitForEvent("load"), page.click("#reload")]);
  assert.equal(await page.textContent("#style-name"), "Night");
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, "rgb(16, 20, 27)");
  for (const width of WIDTHS) {
    await t.test(`the sample style at ${width} px passes the accessibility rules and fits`, async () => {
      await page.setViewportSize({ width, height: 900 });
      assert.deepEqual(await accessibilityViolations(page), []);
      assert.deepEqual(await layoutFaults(page), []);
    });
  }
});
