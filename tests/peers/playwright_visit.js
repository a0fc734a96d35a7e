// Opens URL in Debian's Chromium with the cookies of a storageState file.
// usage: node playwright_visit.js CHROMIUM STATE_JSON URL
const { chromium } = require('playwright-core');

(async () => {
  const [executablePath, storageState, url] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ storageState });
    const page = await context.newPage();
    await page.goto(url);
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
