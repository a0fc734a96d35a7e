// Opens URL in Debian's Chromium with the cookies and site storage of a
// storageState file; with TITLE, waits until the page shows that title.
// usage: node playwright_visit.js CHROMIUM STATE_JSON URL [TITLE]
const { chromium } = require('playwright-core');

(async () => {
  const [executablePath, storageState, url, title] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ storageState });
    const page = await context.newPage();
    await page.goto(url);
    if (title !== undefined) {
      try {
        await page.waitForFunction((t) => document.title === t, title, { timeout: 30000 });
      } finally {
        console.log('title: ' + await page.title());
      }
    }
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
