// Screenshots of the demo page with each reply shown: the rule check in both
// encodings and refused, the current user, and the page after the sample
// style is installed. Writes PNG files into the directory given (default
// build/screenshots).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startHost, launchBrowser, fillRule, sampleStyle, buildDir } from "./demo_host.mjs";

const out = process.argv[2] ?? join(buildDir, "screenshots");
mkdirSync(out, { recursive: true });
const host = await startHost(["--no-collector"]);
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.goto(host.url);
  const shot = async (name, selector) => {
    const file = join(out, name + ".png");
    await (selector ? page.locator(selector).screenshot({ path: file })
                    : page.screenshot({ path: file, fullPage: true }));
    console.log(file);
  };
  const submit = async (form, box) => {
    await page.click(`${form} button[type=submit]`);
    await page.waitForSelector(`${box}[data-state=done]`);
  };

  await fillRule(page);
  await submit("#rule-form", "#rule-reply");
  await shot("1-rule-url-encoded", "#rule");
  await page.check("#rule-json");
  await submit("#rule-form", "#rule-reply");
  await shot("2-rule-json", "#rule");
  await page.fill("input[name=end_port]", "10");
  await submit("#rule-form", "#rule-reply");
  await shot("3-rule-refused", "#rule-reply");
  await page.click("#whoami");
  await page.waitForSelector("#user-reply[data-state=done]");
  await shot("4-current-user", "#user");
  await page.setInputFiles("#style-file", sampleStyle);
  await submit("#style-form", "#style-reply");
  await shot("5-style-installed", "#style");
  await Promise.all([page.waitForEvent("load"), page.click("#reload")]);
  await shot("6-sample-style-page");
} finally {
  await browser.close();
  await host.stop();
}
