// The same operations as driver_bench.cpp, through Playwright, on the same
// Chromium. Usage: node peer.cjs FIXTURE_URL ROUNDS EXECUTABLE
// Prints "sample op=NAME ms=X" per timed round.
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

async function printSamples(name, rounds, operation) {
  await operation();  // warm-up
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await operation();
    console.log(`sample op=${name} ms=${(Number(process.hrtime.bigint() - start) / 1e6).toFixed(3)}`);
  }
}

(async () => {
  const [url, roundsText, executablePath] = process.argv.slice(2);
  const rounds = Math.max(1, parseInt(roundsText, 10));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-driver-peer-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath, headless: true, viewport: null,
    args: ['--window-size=1280,720', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--disable-gpu', '--disable-quic'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(url);
    const operations = [
      ['evaluate', () => page.evaluate(() => 1 + 1)],
      ['count', () => page.locator('div.item').count()],
      ['is_visible', () => page.locator('div.item').first().isVisible()],
      ['text_count', () => page.locator('text=Item 150').count()],
      ['has_text_count', () => page.locator("div.item:has-text('item 15')").count()],
      ['bounding_box', () => page.locator('div.item').nth(100).boundingBox()],
      ['get_attribute', () => page.locator('#target').getAttribute('data-x')],
      ['click', () => page.locator('#button').click()],
      ['fill', () => page.locator('#input').fill('hello world')],
      ['screenshot', () => page.screenshot({ fullPage: true })],
      ['content', () => page.content()],
    ];
    for (const [name, operation] of operations) await printSamples(name, rounds, operation);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((error) => { console.error(error); process.exit(1); });
