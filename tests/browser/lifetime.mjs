// The program's life as the page and the terminal show it: the address line says how to end it;
// a second zimlo on the same ZIMLO_PORT is refused at start; when the program is gone (killed),
// the page says so within a few seconds instead of looking alive.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run, windowByCaption, menu, shoot, until, zimloPath } from './harness.mjs';

function runSecond(port) {
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'zimlo-second-'));
  const child = spawn(zimloPath, [], {
    cwd,
    env: { ...process.env, ZIMLO_NO_BROWSER: '1', ZIMLO_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, 10000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, out, err }); });
  });
}

await run(async ({ page, zimlo }) => {
  await until(() => /Ctrl\+C here ends it; closing the browser tab leaves it running\.\n/.test(zimlo.output()),
    'the line that says how to end the program', 3000);
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();

  // Twice, so that a port shared at random cannot pass by luck.
  for (let i = 0; i < 2; ++i) {
    const second = await runSecond(zimlo.port);
    assert.deepEqual([second.code, second.signal], [1, null], 'the second zimlo ends with code 1');
    assert.match(second.err, new RegExp(`127\\.0\\.0\\.1:${zimlo.port}.*in use`));
    assert.doesNotMatch(second.out, /running at/);
  }
  // The first one still answers the page.
  await menu(page, 'Help', 'About');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.locator('input[type=submit][value=OK]').click();
  await about.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#ended').isVisible(), false);

  // Killed: no "ended" news comes, yet the page says the program is not running.
  zimlo.child.kill('SIGKILL');
  await zimlo.exited;
  const gone = page.locator('#ended');
  await gone.waitFor({ state: 'visible', timeout: 10000 });
  assert.match(await gone.innerText(), /Zimlo is not running/);
  await shoot(page, 'not-running.png');
  // Clicks on the desktop behind it go nowhere.
  assert.equal(await page.locator('#desktop').evaluate((d) => d.inert), true);
});
