// The tab has the program's icon and no request of the page is refused; on a screen with twice
// the pixels every skin picture comes at twice the size, so it is drawn crisp.
import assert from 'node:assert/strict';
import { run, windowByCaption, menu, shoot, until, mainView } from './harness.mjs';

await run(async ({ page }) => {
  // What the page asked for since it was loaded (a reload, to see them all).
  const refused = [];
  page.on('response', (r) => { if (r.status() >= 400) refused.push(r.status() + ' ' + new URL(r.url()).pathname); });
  await page.reload();
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  // Each picture shown from its double, which has twice the pixels of its place on the page.
  const sharp = () => view.evaluate(async (v) => {
    const blurred = [];
    for (const i of Array.from(v.querySelectorAll('img'))) {
      let ok = i.complete && i.naturalWidth > 0 && /_2x\.jpg\?/.test(i.currentSrc);
      if (ok) {
        const picture = await createImageBitmap(await (await fetch(i.currentSrc)).blob());
        ok = picture.width === 2 * i.width && picture.height === 2 * i.height;
      }
      if (!ok) blurred.push(i.getAttribute('src').replace(/\?.*/, '') + ' ' + i.currentSrc.slice(-40) + ' ' + i.width + 'x' + i.height);
    }
    return blurred;
  });
  await until(async () => (await sharp()).length === 0 && (await view.locator('img').count()) === 27,
    'every picture of the main page at twice the size');
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel=icon]');
    const response = await fetch(link.href);
    const picture = await createImageBitmap(await response.blob());
    return [response.status, response.headers.get('content-type'), picture.width, picture.height];
  });
  assert.deepEqual(icon, [200, 'image/png', 32, 32]);
  await shoot(page, 'skin-main-2x.png');

  // The secondary pages and the message windows too.
  await menu(page, 'Config', 'IP Config');
  await main.locator('.ipfield').waitFor();
  let left = [];
  await until(async () => (left = await sharp()).length === 0 && (await view.locator('img').count()) === 7,
    'every picture of the IP page at twice the size').catch((e) => { throw new Error(e.message + ': ' + left); });
  await shoot(page, 'skin-ip-2x.png');
  await view.locator('a[href=ipBack]').click();
  await menu(page, 'Help', 'About');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.locator('input[type=submit][value=OK]').waitFor();
  const background = await about.locator('.view').evaluate((v) => getComputedStyle(v).backgroundImage);
  assert.match(background, /about_2x\.jpg/);
  await shoot(page, 'skin-about-2x.png');
  await about.locator('input[type=submit][value=OK]').click();
  assert.deepEqual(refused, []);
}, { scale: 2 });
