// File names the browser cannot take at face value, picked in the chooser and compressed: one
// with double quotes in it, alone and beside another, and one that is not UTF-8 (the chooser
// shows it escaped and the program turns it back into its exact bytes).
//   node chooser.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, until, statusPanel, mainView } from './harness.mjs';

const sample = process.argv[5];

await run(async ({ page, zimlo }) => {
  const games = path.join(zimlo.cwd, 'games');
  fs.mkdirSync(games);
  const quoted = 'say"hi".dol';
  fs.copyFileSync(sample, path.join(games, quoted));
  // "café.dol" in Latin-1: the é is the one byte E9.
  const latin = Buffer.concat([Buffer.from(games + '/caf'), Buffer.from([0xe9]), Buffer.from('.dol')]);
  fs.copyFileSync(sample, latin);
  const latinShown = 'caf\\xe9.dol';

  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const title = 'Select DOL to compress ...';
  const dialog = windowByCaption(page, title);
  const entry = (name) => dialog.locator('.chooser .entry').filter({ has: page.getByText(name, { exact: true }) });
  const box = dialog.locator('.chooser input.text');

  const compress = async (names, boxText, summary) => {
    await view.locator('a[href=cmdCompressDOL]').click();
    await dialog.waitFor();
    if (!(await dialog.locator('.chooser .folder').innerText()).endsWith('/games')) {
      await dialog.locator('.chooser .entry.is-folder', { hasText: 'games' }).dblclick();
      await dialog.locator('.chooser .folder', { hasText: '/games' }).waitFor();
    }
    for (const [i, name] of names.entries()) {
      await entry(name).click({ modifiers: i ? ['Control'] : [] });
    }
    assert.equal(await box.inputValue(), boxText);
    await shoot(page, 'chooser-' + names.length + '.png');
    await dialog.locator('.chooser button.open').click();
    await dialog.waitFor({ state: 'detached' });
    await statusPanel(page).getByText(summary).waitFor({ timeout: 30000 });
    const text = await statusPanel(page).innerText();
    await view.locator('a[href=ciback]').click();
    await view.locator('a[href=cmdCompressDOL]').waitFor();
    return text;
  };

  // Alone, the name goes into the box as it stands and is taken so.
  let text = await compress([quoted], quoted, 'Compressed 1 files');
  const output = 'say"hi"-kVX.dol';
  assert.ok(text.includes('Output written to ' + path.join(games, output)), text);
  assert.ok(fs.existsSync(path.join(games, output)));
  fs.rmSync(path.join(games, output));

  // Both: quoted in the box; the Latin-1 name comes back as its own bytes.
  text = await compress([latinShown, quoted], `"${latinShown}" "${quoted}"`, 'Compressed 2 files');
  assert.ok(text.includes(output + '\n'), text);
  const written = fs.readdirSync(games, { encoding: 'buffer' }).map((n) => n.toString('latin1'));
  assert.ok(written.includes('caf\xe9-kVX.dol'), written.join(', '));
  assert.ok(written.includes(output), written.join(', '));
  await until(async () => (await view.locator('a[href=cmdCompressDOL]').count()) === 1, 'the main page');
});
