// Every page and window passes axe-core (injected into the page) without a serious or critical
// violation: the main page, the file chooser, the IP page, the compress page with its panel, the
// sending page, the error, about and help windows with each help page.
//   node a11y.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { run, windowByCaption, menu, testHook, until, choose, statusPanel, mainView } from './harness.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const sample = process.argv[5];

// The serious and critical violations axe-core finds in the page as it is now.
async function violations(page) {
  await page.evaluate(axeSource);  // evaluated by the browser's tools, not subject to the page's rules
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, count: v.nodes.length, first: v.nodes[0].html.slice(0, 120) }));
  });
}

const pictures = (view) => until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img'))
  .every((i) => i.complete && i.naturalWidth > 0)), 'the pictures');

await run(async ({ page, zimlo }) => {
  fs.copyFileSync(sample, path.join(zimlo.cwd, 'game.dol'));
  fs.writeFileSync(path.join(zimlo.cwd, 'Zimlo.ini'), '[IPCONFIG]\nGCIP=127.0.0.1\nDelayms=0\n');
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const found = {};
  const check = async (name) => { found[name] = await violations(page); };

  await pictures(view);
  await check('main page');
  await view.locator('a[href=cmdCompressDOL]').click();
  await windowByCaption(page, 'Select DOL to compress ...').locator('.chooser .entry[data-name="game.dol"]').waitFor();
  await check('file chooser');
  await choose(page, 'Select DOL to compress ...', [], ['game.dol']);
  await statusPanel(page).getByText('Percentage Saved').waitFor({ timeout: 30000 });
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');
  await pictures(view);
  await check('compress page');
  await menu(page, 'Config', 'IP Config');
  await main.locator('.ipfield').waitFor();
  await pictures(view);
  await check('IP page');
  await view.locator('a[href=ipBack]').click();
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdSendDOL]').click();
  await choose(page, 'Select DOL to send ...', [], ['game.dol']);
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.locator('input[type=submit][value=OK]').waitFor({ timeout: 20000 });
  await check('error window over the sending page');
  await error.locator('input[type=submit][value=OK]').click();
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the send to end');
  await pictures(view);
  await check('sending page');
  await view.locator('a[href=sdmain]').click();
  await view.locator('a[href=cmdCompressDOL]').waitFor();
  await menu(page, 'Help', 'About');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.locator('input[type=submit][value=OK]').waitFor();
  await check('about window');
  await about.locator('input[type=submit][value=OK]').click();
  await about.waitFor({ state: 'detached' });
  await menu(page, 'Help', 'Help');
  const help = windowByCaption(page, 'Zimlo 2.0 - Help');
  const helpView = help.locator('.view');
  for (const link of ['Overview', 'Introduction', 'Compression', 'Pictra', 'Flingo']) {
    await helpView.locator('a', { hasText: link }).first().click();
    await until(async () => (await helpView.locator('font[size="3"]').innerText()).length > 0, link);
    await pictures(helpView);
    await check('help: ' + link);
  }
  const bad = Object.entries(found).filter(([, list]) => list.length > 0);
  assert.deepEqual(bad, [], JSON.stringify(bad, null, 1));
}, { env: { ZIMLO_SEND_PORT: '9' } });
