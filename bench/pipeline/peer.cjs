// The peer of `morvane --batch` in the pipeline benchmark: a plain Playwright script
// doing the same steps on the same simulator without any of the program's checks
// (new chat, attach, type, send, wait for the final image, share, download, save).
// Usage: node peer.cjs CHAT_URL EXECUTABLE INPUT_DIR OUTPUT_DIR
// Prints one "sample op=photo ms=X" line per photograph.
const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const PROMPT = '사진 속 모든 인물의 얼굴을 원본과 다른 사람 얼굴로 자연스럽게 변경해 주세요.';

(async () => {
  const [url, executablePath, inputDir, outputDir] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-pipeline-peer-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath, headless: false, viewport: { width: 1440, height: 900 }, acceptDownloads: true,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--password-store=basic'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(url);
    const photos = fs.readdirSync(inputDir).filter((name) => /\.(png|jpe?g)$/i.test(name)).sort();
    for (const name of photos) {
      const begin = process.hrtime.bigint();
      await page.click("a[data-testid='create-new-chat-button']");
      await page.waitForSelector("[data-testid='welcome-screen']");
      await page.setInputFiles("input[type=file][accept='image/*']", path.join(inputDir, name));
      await page.waitForSelector("[data-testid='attachment-chip']");
      await page.waitForSelector("[data-testid='upload-progress']", { state: 'detached' });
      await page.fill('#prompt-textarea', PROMPT);
      await page.click("button[data-testid='send-button']");
      const share = page.locator("button[aria-label='이 이미지 공유']").last();
      await share.waitFor({ state: 'visible', timeout: 120000 });
      await share.click();
      const dialog = page.locator("[role=dialog][aria-modal=true]");
      await dialog.waitFor({ state: 'visible' });
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        dialog.locator('button', { hasText: '다운로드' }).click(),
      ]);
      await download.saveAs(path.join(outputDir, name.replace(/\.[^.]+$/, '_result.png')));
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      console.log(`sample op=photo ms=${ms(begin).toFixed(1)}`);
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((error) => { console.error(error); process.exit(1); });
