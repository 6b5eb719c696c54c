// Back cancels a send while it runs: the receiver reads slowly, Back is pressed, the worker stops
// at the next piece, closes the connection, and the page says the transfer was cancelled; Quit
// stays ignored meanwhile. Back then leads to the main page as usual.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, mainView } from './harness.mjs';

// A receiver that takes a little now and then, like a console busy with something else.
function slowReceiver() {
  return new Promise((resolve) => {
    const state = { received: 0, closed: false };
    const server = net.createServer((socket) => {
      socket.pause();
      const timer = setInterval(() => {
        socket.resume();
        setTimeout(() => socket.pause(), 2);
      }, 100);
      socket.on('data', (d) => { state.received += d.length; });
      const end = () => { clearInterval(timer); state.closed = true; };
      socket.on('end', end);
      socket.on('error', end);
      socket.on('close', end);
    });
    server.listen(0, '127.0.0.1', () => resolve({ server, state, port: server.address().port }));
  });
}

const receiver = await slowReceiver();

await run(async ({ page, zimlo }) => {
  const file = path.join(zimlo.cwd, 'big.dol');
  const size = 8 * 1024 * 1024;
  fs.writeFileSync(file, crypto.randomBytes(size));
  fs.writeFileSync(path.join(zimlo.cwd, 'Zimlo.ini'), '[IPCONFIG]\nGCIP=127.0.0.1\nDelayms=0\n');
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('a[href=cmdSendDOL]').click();
  await choose(page, 'Select DOL to send ...', [], ['big.dol']);
  await main.locator('.progress').waitFor();
  // The bar keeps its place; the skin draws its frame around it.
  assert.deepEqual(await main.locator('.progress').evaluate((b) => [b.offsetLeft, b.offsetTop, b.offsetWidth, b.offsetHeight]),
    [20, 140, 388, 20]);
  assert.equal(await view.locator('img[src*="bar_06.jpg"]').count(), 1);
  await until(() => receiver.state.received > 0, 'the receiver to take something', 10000);
  // While the send runs Quit is ignored and looks it; Back is there to cancel.
  assert.equal(await view.locator('a[href=sdQuit]').getAttribute('aria-disabled'), 'true');
  assert.equal(await view.locator('a[href=sdmain]').getAttribute('aria-disabled'), null);
  await view.locator('a[href=sdQuit]').click({ force: true });
  await page.waitForTimeout(200);
  assert.equal(zimlo.child.exitCode, null);
  assert.equal((await testHook(page, zimlo.token, { action: 'state' })).appIdle, 0);

  const pressed = Date.now();
  await view.locator('a[href=sdmain]').click();
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the send to stop', 10000);
  const stopped = Date.now() - pressed;
  await view.locator('img[src*="sending_cancelled_04.jpg"]').waitFor();
  await until(() => receiver.state.closed, 'the connection to be closed', 5000);
  assert.ok(receiver.state.received < size, `only part of the file went out (${receiver.state.received})`);
  assert.equal(await windowByCaption(page, 'Zimlo 2.0 - ERROR').count(), 0, 'a cancel is no error');
  let state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.progressBar], [4001, true], 'the page stays after the cancel');
  console.log(`stopped ${stopped} ms after Back`);
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the page pictures');
  await shoot(page, 'send-cancelled.png');

  // Back again: the main page.
  await view.locator('a[href=sdmain]').click();
  await view.locator('a[href=cmdSendDOL]').waitFor();
  state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.progressBar], [4000, false]);
}, { env: { ZIMLO_SEND_PORT: String(receiver.port) } });
receiver.server.close();
