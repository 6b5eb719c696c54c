// The IP field edited as on the desktop: typing, moving between parts, Backspace, Ctrl+A,
// pasting, clamping; after each edit the IP page's Back stores in Zimlo.ini what the field shows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, menu, shoot, until, mainView } from './harness.mjs';

// Each case starts from a stored 192.168.1.32; keys is a list of steps: [click part], text
// typed, a key pressed, or a paste.
const cases = [
  { name: 'empty every part with Backspace, then type', steps: [['click', 3], ['end'], ['press', 'Backspace', 15], ['type', '10.0.0.5']], shows: '10.0.0.5' },
  { name: 'Ctrl+A in the first part, then type', steps: [['click', 0], ['press', 'Control+A'], ['type', '127.0.0.1']], shows: '127.0.0.1' },
  { name: 'paste a dotted address', steps: [['click', 0], ['paste', '192.168.0.20']], shows: '192.168.0.20' },
  { name: 'paste with spaces around', steps: [['click', 2], ['paste', ' 10.1.2.3 ']], shows: '10.1.2.3' },
  { name: 'a fourth digit goes to the next part', steps: [['click', 0], ['press', 'Control+A'], ['type', '1234']], shows: '123.4.1.32' },
  { name: 'a value that cannot grow moves on', steps: [['click', 0], ['press', 'Control+A'], ['type', '26.5']], shows: '26.5.1.32' },
  { name: 'a typed part is clamped to 255', steps: [['click', 0], ['press', 'Control+A'], ['type', '259']], shows: '255.168.1.32' },
  { name: 'a pasted part is clamped to 255', steps: [['click', 0], ['paste', '999.1.2.3']], shows: '255.1.2.3' },
  { name: 'letters are not taken', steps: [['click', 1], ['press', 'Control+A'], ['type', 'x7y']], shows: '192.7.1.32' },
  { name: 'a dot in an empty part stays there', steps: [['click', 3], ['press', 'Control+A'], ['press', 'Backspace'], ['type', '.9']], shows: '192.168.1.9' },
];

await run(async ({ page, context, zimlo }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const ini = path.join(zimlo.cwd, 'Zimlo.ini');
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const field = main.locator('.ipfield');
  const inputs = field.locator('input');
  const shown = async () => (await inputs.evaluateAll((all) => all.map((i) => i.value))).join('.');

  const failures = [];
  for (const [n, c] of cases.entries()) {
    fs.writeFileSync(ini, '[IPCONFIG]\nGCIP=192.168.1.32\nDelayms=0\n');
    await menu(page, 'Config', 'IP Config');
    await until(async () => (await inputs.count()) === 4 && (await shown()) === '192.168.1.32', 'the stored address');
    for (const [what, arg, times] of c.steps) {
      if (what === 'click') await inputs.nth(arg).click();
      else if (what === 'end') await page.keyboard.press('End');
      else if (what === 'type') await page.keyboard.type(arg);
      else if (what === 'press') for (let i = 0; i < (times || 1); ++i) await page.keyboard.press(arg);
      else if (what === 'paste') {
        await page.evaluate((text) => navigator.clipboard.writeText(text), arg);
        await page.keyboard.press('Control+V');
      }
    }
    const field = await shown();
    if (n === 0) await shoot(page, 'ipfield-typed.png');
    await view.locator('a[href=ipBack]').click();
    await view.locator('a[href=cmdCompressDOL]').waitFor();
    const stored = /^GCIP=(.*?)\r?$/m.exec(fs.readFileSync(ini, 'utf8'))[1];
    if (field !== c.shows || stored !== c.shows) {
      failures.push(`${c.name}: shows ${field}, stored ${stored}, expected ${c.shows}`);
    }
  }
  assert.deepEqual(failures, []);
});
