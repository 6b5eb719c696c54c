// The main window with its caption, menu and pictures; the help window's pages and links; the
// about window; File > Exit.
import assert from 'node:assert/strict';
import { run, windowByCaption, menu, shoot, until } from './harness.mjs';

await run(async ({ page, context, zimlo }) => {
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  assert.equal(await main.locator('.caption').innerText(), 'Zimlo 2.0');
  assert.deepEqual(await main.locator('.menubar .popup > span').allInnerTexts(), ['File', 'Config', 'Help']);

  // Every picture of the main page is loaded: 27 slices as pictures, 3 as cell backgrounds.
  const view = main.locator('.view[data-id="3000"]');
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img'))
    .every((i) => i.complete && i.naturalWidth > 0) && v.querySelectorAll('img').length === 27),
  'the main page pictures');
  assert.equal(await view.locator('td[background]').count(), 3);
  assert.equal(await view.locator('table').first().evaluate((t) => t.offsetWidth + 'x' + t.offsetHeight), '425x199');
  for (const box of ['optDriveSave', 'optViper', 'optResize', 'optDOLfix']) {
    assert.equal(await view.locator(`input[type=checkbox][name=${box}]`).count(), 1, box);
  }
  // The window is 420 x 221 pixels inside; the Quit button lies outside what is shown.
  const client = await main.locator('.client').boundingBox();
  assert.equal(Math.round(client.width), 420);
  assert.equal(Math.round(client.height), 221);
  const quit = await main.locator('button[data-id="3001"]').evaluate((b) => b.offsetLeft);
  assert.ok(quit >= 420, 'the Quit button is hidden');
  await view.locator('a[href=cmdCompressDOL]').hover();
  await page.locator('#tip').waitFor();
  assert.match(await page.locator('#tip').innerText(), /Compress DOL\s+Turn your DOLS into smaller files/);
  await shoot(page, 'main-window.png');
  await page.mouse.move(700, 460);

  // Help opens on the overview; each link of the bar shows its page.
  await menu(page, 'Help', 'Help');
  const help = windowByCaption(page, 'Zimlo 2.0 - Help');
  await help.waitFor();
  const helpView = help.locator('.view[data-id="3030"]');
  await helpView.getByText('Requirements').waitFor();
  await shoot(page, 'help-overview.png');
  const pageTitle = () => helpView.locator('font[size="3"]').innerText();
  assert.equal(await pageTitle(), 'Overview');
  const pages = [['Introduction', 'Introduction', /community FAQ/],
                 ['Compression', 'The interface and compression', /-kVX\.dol/],
                 ['Pictra', 'Pictra: picture viewer DOLs', /scaled to fill\s+the whole 640 × 480 screen: small pictures grow too, and width and height are scaled\s+apart/],
                 ['Compression', 'The interface and compression', /Image Resize: scales every picture to fill the 640 × 480 screen, small ones\s+too, width and height apart/],
                 ['Flingo', 'Flingo: streaming a DOL', /broadband adapter/],
                 ['Overview', 'Overview', /Features/]];
  for (const [link, title, text] of pages) {
    await helpView.locator('a', { hasText: link }).first().click();
    await until(async () => (await pageTitle()) === title, 'the ' + link + ' page');
    assert.match(await helpView.innerText(), text, link);
    if (link === 'Introduction') await shoot(page, 'help-introduction.png');
  }
  // The FAQ link is the one address the help window opens, in a new tab.
  await helpView.locator('a', { hasText: 'Flingo' }).first().click();
  await until(async () => (await pageTitle()) === 'Flingo: streaming a DOL', 'the Flingo page');
  await context.route('https://zimlo.example.org/**', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<title>FAQ</title>' }));
  const popup = context.waitForEvent('page');
  await helpView.locator('a', { hasText: 'community FAQ' }).click();
  const tab = await popup;
  await tab.waitForURL('https://zimlo.example.org/faq/');
  await tab.close();

  // A second Help does nothing: still one help window, still on the Flingo page.
  await menu(page, 'Help', 'Help');
  await page.waitForTimeout(400);
  assert.equal(await windowByCaption(page, 'Zimlo 2.0 - Help').count(), 1);
  assert.match(await helpView.innerText(), /Flingo: streaming a DOL/);

  // A reload shows the same windows again.
  await page.reload();
  await windowByCaption(page, 'Zimlo 2.0 - Help').locator('.view').getByText('Flingo: streaming a DOL').waitFor();

  // Close, then Help again: a new window on the overview.
  await help.locator('button[data-id="4012"]').click();
  await help.waitFor({ state: 'detached' });
  await menu(page, 'Help', 'Help');
  await help.locator('.view').getByText('Requirements').waitFor();
  await help.locator('button[data-id="4012"]').click();
  await help.waitFor({ state: 'detached' });

  // About is modal over a disabled main window and closes only through OK, which Escape presses
  // as well.
  await menu(page, 'Help', 'About');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.waitFor();
  await until(async () => (await main.getAttribute('class')).includes('disabled'), 'the main window to be disabled');
  await about.locator('input[type=submit][value=OK]').waitFor();
  await shoot(page, 'about.png');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  await menu(page, 'Help', 'About');
  await about.locator('input[type=submit][value=OK]').waitFor();
  await main.locator('.menubar .popup', { hasText: 'Help' }).click({ force: true });
  await page.mouse.click(700, 460);
  await page.waitForTimeout(400);
  assert.equal(await about.count(), 1, 'about stays until OK');
  await about.locator('input[type=submit][value=OK]').click();
  await about.waitFor({ state: 'detached' });
  await until(async () => !(await main.getAttribute('class')).includes('disabled'), 'the main window to be enabled');

  // Config > IP Config shows the IP page in the main view.
  await menu(page, 'Config', 'IP Config');
  await view.locator('img[src*="sending_dol_04.jpg"]').waitFor();
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img'))
    .every((i) => i.complete && i.naturalWidth > 0)), 'the IP page pictures');
  assert.equal(await view.locator('a[href=ipQuit]').getAttribute('href'), 'ipQuit');
  await shoot(page, 'ip-page.png');

  // File > Exit ends the program with exit code 0.
  await menu(page, 'File', 'Exit');
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
  await page.locator('#ended').waitFor();
  await shoot(page, 'ended.png');
});
