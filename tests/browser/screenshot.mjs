// SPDX-License-Identifier: MIT
// Screenshots of the demo page: the whole page at 390 and 1280 px with a rule
// reply and with a refusal, what the window shows right after each (the reply
// has the focus), then at 1280 px the current user, the style upload and the
// page in the sample style. Writes PNG files into the directory given
// (default build/screenshots) and prints their names.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startHost, launchBrowser, fillRule, sampleStyle, buildDir } from "./demo_host.mjs";

const out = process.argv[2] ?? join(buildDir, "screenshots");
mkdirSync(out, { recursive: true });
const host = await startHost(["--no-collector"]);
const browser = await launchBrowser();
try {
  for (const width of [390, 1280]) {
    const context = await browser.newContext({ viewport: { width, height: width < 600 ? 844 : 900 } });
    const page = await context.newPage();
    await page.goto(host.url);
    const shot = async (name, options = {}) => {
      const file = join(out, `${width}-${name}.png`);
      await (options.selector ? page.locator(options.selector).screenshot({ path: file })
                              : page.screenshot({ path: file, fullPage: !options.window }));
      console.log(file);
    };
    const submit = async (form, box) => {
      await page.click(`${form} button[type=submit]`);
      await page.waitForSelector(`${box}[data-state=done]`);
    };

    await fillRule(page);
    await submit("#rule-form", "#rule-reply");
    // The window first: a shot of the whole page moves the scroll position.
    await shot("2-rule-reply-window", { window: true });
    await shot("1-rule-reply");
    // A subnet without its mask, sent as JSON.
    await page.check("#rule-json");
    await page.fill("input[name=lan_host_mask]", "");
    await submit("#rule-form", "#rule-reply");
    await shot("4-rule-refused-window", { window: true });
    await shot("3-rule-refused");

    if (width === 1280) {
      await page.click("#whoami");
      await page.waitForSelector("#user-reply[data-state=done]");
      await shot("5-current-user", { selector: "#user" });
      await page.setInputFiles("#style-file", sampleStyle);
      await submit("#style-form", "#style-reply");
      await shot("6-style-installed", { selector: "#style" });
      await Promise.all([page.waitForEvent("load"), page.click("#reload")]);
      await shot("7-sample-style-page");
    }
    await context.close();
  }
} finally {
  await browser.close();
  await host.stop();
}
