// Windows on the desktop: the main window starts centred in the page; windows move by their
// caption and stay within the page; the modeless help window can be moved off the main window;
// the places survive a reload.
import assert from 'node:assert/strict';
import { run, windowByCaption, menu, shoot, until } from './harness.mjs';

async function drag(page, win, dx, dy) {
  const caption = await win.locator('.caption').boundingBox();
  const x = caption.x + 40;
  const y = caption.y + caption.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
  await page.mouse.move(x + dx, y + dy, { steps: 3 });
  await page.mouse.up();
}

const near = (a, b) => Math.abs(a - b) <= 1;

await run(async ({ page }) => {
  const viewport = page.viewportSize();
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  let box = await main.boundingBox();
  assert.ok(near(box.x + box.width / 2, viewport.width / 2) && near(box.y + box.height / 2, viewport.height / 2),
    `the main window is centred: ${JSON.stringify(box)}`);

  // Moved by its caption.
  await drag(page, main, -120, -60);
  const moved = await main.boundingBox();
  assert.ok(near(moved.x, box.x - 120) && near(moved.y, box.y - 60), 'the main window follows its caption');

  // Help, moved off the main window to the right; it stays inside the page.
  await menu(page, 'Help', 'Help');
  const help = windowByCaption(page, 'Zimlo 2.0 - Help');
  await help.locator('.view').getByText('Requirements').waitFor();
  await drag(page, help, 700, 400);
  box = await help.boundingBox();
  assert.ok(box.x >= moved.x + moved.width - 1 || box.y >= moved.y + moved.height - 1, 'help is off the main window');
  assert.ok(box.x >= 0 && box.y >= 0 && box.x < viewport.width && box.y + 18 <= viewport.height, 'help stays in the page');
  await shoot(page, 'windows-moved.png');

  // Past the top left corner: the window stops at the page's edge.
  await drag(page, main, -2000, -2000);
  const corner = await main.boundingBox();
  assert.deepEqual([Math.round(corner.x), Math.round(corner.y)], [0, 0]);

  // The program keeps the places: a reload shows them again.
  await page.waitForTimeout(200);
  await page.reload();
  await help.locator('.view').getByText('Requirements').waitFor();
  await until(async () => {
    const m = await main.boundingBox();
    const h = await help.boundingBox();
    return m && h && near(m.x, 0) && near(m.y, 0) && near(h.x, box.x) && near(h.y, box.y);
  }, 'the places after a reload');

  // A modal window starts over its owner and moves too; its owner cannot be moved meanwhile.
  await menu(page, 'Help', 'About');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.locator('input[type=submit][value=OK]').waitFor();
  const a = await about.boundingBox();
  const m = await main.boundingBox();
  assert.ok(a.x > m.x && a.y > m.y && a.x < m.x + m.width && a.y < m.y + m.height, 'about starts over the main window');
  await drag(page, about, 150, 100);
  const a2 = await about.boundingBox();
  assert.ok(near(a2.x, a.x + 150) && near(a2.y, a.y + 100), 'about moves');
  await drag(page, main, 200, 200);
  const m2 = await main.boundingBox();
  assert.deepEqual([m2.x, m2.y], [m.x, m.y], 'a held window does not move');
  await about.locator('input[type=submit][value=OK]').click();
  await about.waitFor({ state: 'detached' });
});
