// The peer of browser_bench.cpp: Playwright's launchPersistentContext on the same
// Chromium, from launch to a usable chat page, and the context's close.
// Usage: node peer.cjs CHAT_URL ROUNDS EXECUTABLE ARGS_JSON
// Prints one "sample op=start ms=X" and one "sample op=close ms=X" line per counted round.
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

(async () => {
  const [url, roundsText, executablePath, argsJson] = process.argv.slice(2);
  const rounds = Math.max(1, parseInt(roundsText, 10));
  const args = JSON.parse(argsJson);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-browser-peer-'));
  const starts = [];
  const closes = [];
  try {
    // Round 0 warms the profile and the caches and is not counted.
    for (let round = 0; round <= rounds; round++) {
      const begin = process.hrtime.bigint();
      const context = await chromium.launchPersistentContext(profile, {
        executablePath, headless: false, viewport: { width: 1440, height: 900 }, args,
      });
      const page = context.pages()[0] || await context.newPage();
      await page.goto(url);
      await page.waitForSelector('#prompt-textarea', { state: 'attached' });
      const started = ms(begin);
      const closing = process.hrtime.bigint();
      await context.close();
      const closed = ms(closing);
      if (round > 0) { starts.push(started); closes.push(closed); }
    }
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const ms of starts) console.log(`sample op=start ms=${ms.toFixed(1)}`);
  for (const ms of closes) console.log(`sample op=close ms=${ms.toFixed(1)}`);
})().catch((error) => { console.error(error); process.exit(1); });
