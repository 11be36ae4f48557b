// The install button and its instructions: hidden in the desktop host and in an installed
// app, the browser's deferred prompt used once, and the Apple steps on an iPad that reports
// itself as a Mac with touch points.
import { test, expect } from '@playwright/test';
import { openApp, installFakeHost, answerDialog, watchErrors } from './open-support.mjs';

test.use({ locale: 'en-US' });

const IPAD_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

// Makes the page report `platform` and `touchPoints`, and optionally match the installed
// app's display mode, before any page script runs.
async function pretend(page, { platform = null, touchPoints = null, standalone = false, appleStandalone = false } = {}) {
  await page.addInitScript((o) => {
    if (o.platform !== null) Object.defineProperty(Navigator.prototype, 'platform', { get: () => o.platform });
    if (o.touchPoints !== null) Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => o.touchPoints });
    if (o.appleStandalone) Object.defineProperty(Navigator.prototype, 'standalone', { get: () => true });
    if (o.standalone) {
      const real = window.matchMedia.bind(window);
      window.matchMedia = (q) => (/display-mode:\s*standalone/.test(q)
        ? { matches: true, media: q, addEventListener() {}, removeEventListener() {} }
        : real(q));
    }
  }, { platform, touchPoints, standalone, appleStandalone });
}

const steps = (page) => page.locator('.modal .install-help li').allTextContents();

test('in a browser tab the button shows and gives the general steps', async ({ page }) => {
  const errors = watchErrors(page);
  await pretend(page, { platform: 'Linux x86_64', touchPoints: 0 });
  await openApp(page);
  const button = page.locator('#install-btn');
  await expect(button).toBeVisible();
  await expect(button).toHaveText('Install the app');
  await button.click();
  await expect(page.locator('.modal h2')).toHaveText('Install the app');
  await expect(page.locator('.modal .install-help img')).toHaveAttribute('src', 'icons/icon-192.png');
  await expect(page.locator('.modal .install-help p')).toContainText('works offline');
  expect(await steps(page)).toEqual([
    'Open the browser menu (⋮ or …)',
    'Choose “Install app” or “Add to Home screen”',
    'Confirm: the Velnor PDF icon appears on your home screen or desktop',
  ]);
  const box = await page.locator('.modal .install-help img').boundingBox();
  expect([box.width, box.height]).toEqual([64, 64]);
  await answerDialog(page, 'OK');
  expect(errors).toEqual([]);
});

test.describe('an iPad reporting MacIntel with touch points', () => {
  test.use({ userAgent: IPAD_UA });
  test('gets the Apple steps', async ({ page }) => {
    await pretend(page, { platform: 'MacIntel', touchPoints: 5 });
    await openApp(page);
    await page.click('#install-btn');
    expect(await steps(page)).toEqual([
      'In Safari, tap the Share button (square with an arrow)',
      'Choose “Add to Home Screen”',
      'Tap “Add”: the Velnor PDF icon appears on your home screen',
    ]);
  });

  test('a Mac without touch gets the general steps', async ({ page }) => {
    await pretend(page, { platform: 'MacIntel', touchPoints: 0 });
    await openApp(page);
    await page.click('#install-btn');
    expect((await steps(page))[0]).toBe('Open the browser menu (⋮ or …)');
  });
});

test('the button stays hidden in the desktop host', async ({ page }) => {
  await installFakeHost(page);
  await openApp(page);
  expect(await page.evaluate(() => window.__m.canInstall())).toBe(false);
  await expect(page.locator('#install-btn')).toBeHidden();
  // An offer to install in the host changes nothing.
  await page.evaluate(() => window.dispatchEvent(new Event('beforeinstallprompt')));
  await expect(page.locator('#install-btn')).toBeHidden();
});

for (const mode of [{ standalone: true }, { appleStandalone: true }]) {
  test(`the button stays hidden in an installed app (${Object.keys(mode)[0]})`, async ({ page }) => {
    await pretend(page, mode);
    await openApp(page);
    await expect(page.locator('#welcome .welcome-card')).toBeVisible();
    await expect(page.locator('#install-btn')).toBeHidden();
  });
}

test('the browser\'s offer is kept, used once, and an accepted install says so', async ({ page }) => {
  await openApp(page);
  const offer = (outcome) => page.evaluate((outcome) => {
    const e = new Event('beforeinstallprompt', { cancelable: true });
    window.__prompts = 0;
    e.prompt = async () => { window.__prompts++; };
    e.userChoice = Promise.resolve({ outcome });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  }, outcome);
  // The browser's own prompt is suppressed.
  expect(await offer('dismissed')).toBe(true);
  await page.click('#install-btn');
  await expect.poll(() => page.evaluate(() => window.__prompts)).toBe(1);
  await expect(page.locator('.modal')).toHaveCount(0);
  await expect(page.locator('#toast')).not.toHaveClass(/show/);

  // Used once: the next click shows the instructions.
  await page.click('#install-btn');
  await expect(page.locator('.modal .install-help')).toBeVisible();
  await answerDialog(page, 'OK');

  await offer('accepted');
  await page.click('#install-btn');
  await expect(page.locator('#toast')).toHaveText('Velnor PDF is installed: find it on your home screen or desktop.');
  await expect(page.locator('#toast')).toHaveClass(/ok/);
  expect(await page.evaluate(() => window.__prompts)).toBe(1);
});

test('served from a host other than localhost over plain http, no worker is registered', async ({ page, baseURL }) => {
  await page.addInitScript(() => {
    window.__registered = 0;
    if (self.ServiceWorkerContainer) ServiceWorkerContainer.prototype.register = async () => { window.__registered++; };
  });
  await openApp(page, baseURL.replace('localhost', '127.0.0.1'));
  await expect(page.locator('#install-btn')).toBeVisible();
  expect(await page.evaluate(() => window.__registered)).toBe(0);
  await openApp(page, baseURL);
  expect(await page.evaluate(() => window.__registered)).toBe(1);
});
