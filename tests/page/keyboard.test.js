'use strict';
// Keyboard use and the names that screen readers read.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let server;
let browser;
before(async () => {
  server = await h.startServer();
  browser = await h.launchBrowser();
});
after(async () => {
  await browser.close();
  server.close();
});

const channels = [
  { nummer: 1, name: 'Portrait Retouch' },
  { nummer: 3, name: 'Plain', group: 'Basics' },
];

// Presses Tab until the focused element matches `selector`.
async function tabTo(s, selector, limit = 40) {
  for (let i = 0; i < limit; i++) {
    await s.page.keyboard.press('Tab');
    if (await s.page.evaluate((sel) => document.activeElement.matches(sel), selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

const focused = (s) => s.page.evaluate(() => document.activeElement.className);

test('the wizard is completed with the keyboard alone', async () => {
  const backend = { ...h.connectedBackend([]), channels };
  await h.withPage(browser, server, { backend }, {}, async (s) => {
    await tabTo(s, '.new-workflow-btn');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.evaluate(() => document.activeElement.placeholder), 'Search channels...');
    const dialog = s.page.locator('.wizard-panel');
    assert.equal(await dialog.getAttribute('role'), 'dialog');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await s.page.locator('#' + (await dialog.getAttribute('aria-labelledby'))).innerText(), 'Choose a Channel');
    await tabTo(s, '.channel-item:nth-child(2)');
    await s.page.keyboard.press(' ');
    await tabTo(s, '.wizard-continue');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.locator('#wizardTitle').innerText(), 'Configure Workflow');
    await tabTo(s, '#wfName');
    await s.page.keyboard.press('Control+A');
    await s.page.keyboard.type('Keyed');
    await tabTo(s, '#openAfter');
    await s.page.keyboard.press(' ');
    await tabTo(s, '.wizard-create');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    const [call] = await s.calls('create_workflow');
    assert.equal(call.args.config.name, 'Keyed');
    assert.equal(call.args.config.channelId, 3);
    assert.equal(call.args.config.folderIn, '/home/ann/Tavrelund/Plain/in');
    assert.equal((await s.calls('open_folder')).length, 0);
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
    // The focus is back where the wizard was opened.
    assert.match(await focused(s), /new-workflow-btn/);
  });
});

test('Escape closes each dialog like a click outside; the card, its folders and the tile act on Enter and Space', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await h.withPage(browser, server, { backend }, {}, async (s) => {
    await tabTo(s, '[aria-label="About"]');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.match(await focused(s), /modal-panel/);
    await s.page.keyboard.press('Escape');
    await s.settleUi();
    assert.equal(await s.page.locator('.about-overlay').count(), 0);

    await tabTo(s, '.workflow-card-header');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.getAttribute('.workflow-card-header', 'aria-expanded'), 'true');
    await tabTo(s, '.folder-row');
    await s.page.keyboard.press(' ');
    assert.deepEqual(await s.calls('open_folder'), [{ cmd: 'open_folder', args: { path: '/home/ann/Tavrelund/a/in' } }]);

    await tabTo(s, '.delete-btn');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.locator('.delete-overlay [role="dialog"]').getAttribute('aria-modal'), 'true');
    await s.page.keyboard.press('Escape');
    await s.settleUi();
    assert.equal(await s.page.locator('.delete-overlay').count(), 0);
    assert.equal((await s.calls('delete_workflow')).length, 0);
  });
});

test('every control has a name, and the status dot says what it shows', async () => {
  const backend = h.connectedBackend([h.workflow('a'), h.workflow('b', { active: false })]);
  backend.statuses.b = h.status(false);
  await h.withPage(browser, server, { backend }, {}, async (s) => {
    await s.emit('update-available', { version: '1.1.0', currentVersion: '1.0.3', notes: null, pubDate: null });
    await s.page.locator('.workflow-card-header').first().click();
    await s.settleUi();
    const nameless = () => s.page.evaluate(() =>
      Array.from(document.querySelectorAll('button, [role="button"], input'))
        .filter((el) => {
          const label = el.id && document.querySelector(`label[for="${el.id}"]`);
          return !(el.getAttribute('aria-label') || (label && label.innerText.trim()) || el.innerText.trim());
        })
        .map((el) => el.outerHTML.slice(0, 80)));
    assert.deepEqual(await nameless(), []);
    assert.deepEqual(await s.page.locator('.status-dot').evaluateAll((els) => els.map((e) => [e.getAttribute('role'), e.getAttribute('aria-label')])),
      [['img', 'Active'], ['img', 'Paused']]);
    await s.page.keyboard.press('Escape');
    await s.page.click('.new-workflow-btn');
    await s.settleUi();
    assert.deepEqual(await nameless(), []);
    await s.page.click('.wizard-overlay button:has-text("Cancel")');
    await s.page.click('[aria-label="Log out"]');
    await s.settleUi();
    assert.deepEqual(await nameless(), []);
  });
});
