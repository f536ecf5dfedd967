// The demo pages in a real browser: the rule form in both encodings, the
// current user, and a web style upload that replaces the pages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, launchBrowser, fillRule, sampleStyle } from "./demo_host.mjs";

let host, browser, page;

before(async () => {
  host = await startHost(["--no-collector"]);
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.goto(host.url);
});

after(async () => {
  await browser?.close();
  assert.equal(await host?.stop(), 0);
});

// Submits the rule form; resolves with the request sent and the reply shown.
async function submitRule() {
  const [request] = await Promise.all([
    page.waitForRequest("**/cgi-bin/rule_check.cgi"),
    page.click("#rule-form button[type=submit]"),
  ]);
  await page.waitForSelector("#rule-reply[data-state=done]");
  return { request, reply: await page.textContent("#rule-reply pre.body") };
}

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
  await page.fill("input[name=end_port]", "");
});

test("the current user is shown", async () => {
  await page.click("#whoami");
  await page.waitForSelector("#user-reply[data-state=done]");
  const reply = await page.textContent("#user-reply pre.body");
  assert.ok(reply.includes('"name": "admin"'), reply);
  assert.ok(reply.includes('"log_ip": "127.0.0.1"'), reply);
});

test("uploading the sample style replaces the pages", async () => {
  assert.equal(await page.textContent("#style-name"), "Default");
  await page.setInputFiles("#style-file", sampleStyle);
  await page.click("#style-form button[type=submit]");
  await page.waitForSelector("#style-reply[data-state=done]");
  assert.equal(await page.textContent("#style-reply .verdict"), "done: SUCCESS");
  await Promise.all([page.waitForEvent("load"), page.click("#reload")]);
  assert.equal(await page.textContent("#style-name"), "Night");
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, "rgb(16, 20, 27)");
});
