// Send DOL: the chosen file goes byte for byte to a receiver on a loopback port while the bar
// advances; Quit waits for the end; a refused connection shows "Unable to connect"; quit ends.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, mainView } from './harness.mjs';

// A receiver like the console's loader: takes one connection's bytes until it closes. While
// hold is set it stops reading after 60 KiB, so that a send cannot end before the test has
// looked at it; release() reads on.
function listen() {
  return new Promise((resolve) => {
    const received = [];
    const state = { hold: false, held: null };
    const server = net.createServer((socket) => {
      const chunks = [];
      let count = 0;
      socket.on('data', (d) => {
        chunks.push(d);
        count += d.length;
        if (state.hold && count >= 60 * 1024 && !state.held) { state.held = socket; socket.pause(); }
      });
      socket.on('end', () => received.push(Buffer.concat(chunks)));
    });
    const release = () => { state.hold = false; if (state.held) state.held.resume(); };
    server.listen(0, '127.0.0.1', () => resolve({ server, received, state, release, port: server.address().port }));
  });
}

const receiver = await listen();

await run(async ({ page, zimlo }) => {
  // 300 pieces with a pause of 5 ms after each: long enough to watch the bar move.
  const file = path.join(zimlo.cwd, 'big.dol');
  const bytes = crypto.randomBytes(300 * 1024 - 100);
  fs.writeFileSync(file, bytes);
  fs.writeFileSync(path.join(zimlo.cwd, 'other.dol'), 'other');
  fs.writeFileSync(path.join(zimlo.cwd, 'Zimlo.ini'), '[IPCONFIG]\nGCIP=127.0.0.1\nDelayms=5\n');

  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('a[href=cmdSendDOL]').click();
  const title = 'Select DOL to send ...';
  const dialog = windowByCaption(page, title);
  await dialog.waitFor();
  // Exactly one file: a second highlighted one replaces the first.
  await dialog.locator('.chooser .entry[data-name="big.dol"]').click();
  await dialog.locator('.chooser .entry[data-name="other.dol"]').click({ modifiers: ['Control'] });
  assert.equal(await dialog.locator('.chooser input.text').inputValue(), 'other.dol');
  receiver.state.hold = true;
  await choose(page, title, [], ['big.dol'], 'send-chooser.png');

  const bar = main.locator('.progress');
  await bar.waitFor();
  const share = () => bar.evaluate((b) => b.firstElementChild.offsetWidth / (b.clientWidth - 4));
  await until(async () => { const s = await share(); return s > 0.2 && s < 0.8; }, 'the bar to be under way', 10000);
  await shoot(page, 'send-running.png');
  const during = await share();
  // Quit waits for the end of the stream (Back would cancel it: cancel.mjs).
  assert.equal(await view.locator('a[href=sdQuit]').getAttribute('aria-disabled'), 'true');
  await view.locator('a[href=sdQuit]').click({ force: true });
  await page.waitForTimeout(200);
  let state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.appIdle, state.progressBar], [4001, 0, true]);
  receiver.release();
  await until(async () => (await share()) > during, 'the bar to advance', 10000);

  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the stream to end', 20000);
  await until(() => receiver.received.length === 1, 'the receiver to have the file');
  assert.ok(receiver.received[0].equals(bytes), 'the stream is the file, byte for byte');
  assert.ok(Math.abs((await share()) - 1) < 0.01, 'the bar is full');
  // The page says the DOL went out, no longer that it is being sent.
  await view.locator('img[src*="sending_done_04.jpg"]').waitFor();
  assert.equal(await view.locator('img[src*="sending_04.jpg"]').count(), 0);
  assert.equal(await view.locator('a[aria-disabled]').count(), 0);
  await shoot(page, 'send-done.png');
  await view.locator('a[href=sdmain]').click();
  await view.locator('a[href=cmdSendDOL]').waitFor();
  state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.progressBar], [4000, false]);

  // Nobody listens any more: "Unable to connect", the page stays with the bar.
  await new Promise((resolve) => receiver.server.close(resolve));
  await view.locator('a[href=cmdSendDOL]').click();
  await choose(page, title, [], ['big.dol']);
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.locator('.view').getByText('Unable to connect').waitFor();
  await shoot(page, 'send-refused.png');
  await error.locator('input[type=submit][value=OK]').click();
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the worker to end');
  // The page stays and says that the send failed; Back and Quit look usable again.
  await mainView(page).locator('img[src*="sending_failed_04.jpg"]').waitFor();
  assert.equal(await view.locator('a[aria-disabled]').count(), 0);
  await view.locator('a[href=sdQuit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
}, { env: { ZIMLO_SEND_PORT: String(receiver.port) } });
receiver.server.close();
