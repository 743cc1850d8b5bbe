// A batch whose answer was lost although the program took it: the page sends
// it again under the same number, and its calls run once.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { coreStatus, launchBrowser, openPage, settle, startupDone, until } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('a batch sent again', () => {
  it('runs its calls once when the program had taken it', async () => {
    // Core is stopped: the page starts it on its own once it has loaded.
    const s = await openPage(browser, { answers: { core_status: coreStatus({ running: false }) }, goto: false });
    try {
      const { fake, page } = s;
      fake.loseAnswerOf('start_core');
      // Its reply waits until the batch has come again.
      const held = fake.hold('start_core');
      await page.goto(fake.url);
      await held.arrived;
      await until(
        'the batch sent again',
        () => fake.repeatedBatches >= 1 || fake.callsOf('start_core').length >= 2,
        10000,
      );
      held.release(true);
      await fake.waitForReply('start_core');
      await startupDone(fake);
      await settle(500);
      assert.equal(fake.callsOf('start_core').length, 1, 'start_core ran once');
      assert.equal(await page.locator('.dialog-layer').count(), 0, 'no dialog, no error report');
    } finally {
      await s.close();
    }
  });
});
