// The IP page from the menu: the field starts at 192.168.1.32 without a settings file, leaving
// the page writes "GCIP" and "Delayms"=0; a bad stored address shows the default; quit ends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, menu, shoot, testHook, until, mainView } from './harness.mjs';

await run(async ({ page, zimlo }) => {
  const ini = path.join(zimlo.cwd, 'Zimlo.ini');
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const field = main.locator('.ipfield');
  const parts = () => field.locator('input').evaluateAll((inputs) => inputs.map((i) => i.value));

  assert.equal(fs.existsSync(ini), false);
  await menu(page, 'Config', 'IP Config');
  await field.waitFor();
  await until(async () => (await parts()).join('.') === '192.168.1.32', 'the default address');
  const box = await field.boundingBox();
  const client = await main.locator('.client').boundingBox();
  assert.deepEqual([box.x - client.x, box.y - client.y, box.width, box.height].map(Math.round), [140, 140, 140, 20]);
  // Opening the page again leaves one field.
  await menu(page, 'Config', 'IP Config');
  await page.waitForTimeout(200);
  assert.equal((await testHook(page, zimlo.token, { action: 'state' })).ipFields, 1);
  assert.equal(await field.count(), 1);
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the IP page pictures');

  // Typed in the field: 10.0.0.7.
  const inputs = field.locator('input');
  for (const [i, value] of ['10', '0', '0', '7'].entries()) {
    await inputs.nth(i).fill(value);
  }
  await inputs.nth(3).blur();
  await shoot(page, 'ip-page-edited.png');
  await view.locator('a[href=ipBack]').click();
  await view.locator('a[href=cmdCompressDOL]').waitFor();
  assert.equal(await field.count(), 0);
  const written = fs.readFileSync(ini, 'utf8');
  assert.match(written, /^\[IPCONFIG\]\r?$/m);
  assert.match(written, /^GCIP=10\.0\.0\.7\r?$/m);
  assert.match(written, /^Delayms=0\r?$/m);

  // The address the parser refuses shows as the default; a hand-set pause is reset on leaving.
  fs.writeFileSync(ini, '[IPCONFIG]\nGCIP=255.255.255.255\nDelayms=15\n');
  await menu(page, 'Config', 'IP Config');
  await until(async () => (await parts()).join('.') === '192.168.1.32', 'the default for a refused address');
  await shoot(page, 'ip-page-default.png');
  for (let i = 0; i < 4; ++i) await inputs.nth(i).fill('');
  await inputs.nth(3).blur();
  await page.waitForTimeout(100);
  await view.locator('a[href=ipQuit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
  const last = fs.readFileSync(ini, 'utf8');
  assert.match(last, /^GCIP=0\.0\.0\.0\r?$/m, 'empty parts read as 0');
  assert.match(last, /^Delayms=0\r?$/m);
});
