'use strict';
// The page with the keyboard alone: dialogs hold the focus, step changes place it, failed
// activity entries open by key.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const channels = [
  { nummer: 1, name: 'Portrait Retouch', type: 'AI', group: 'Studio', hasMasking: true },
  { nummer: 3, name: 'Plain', group: 'Basics' },
];

const failedEntry = { timestamp: '2025-03-04T13:05:00Z', filename: 'bad.jpg', success: false, message: 'Upload failed: 500', sizeIn: 1, sizeOut: null };
const goodEntry = { timestamp: '2025-03-04T13:06:00Z', filename: 'good.jpg', success: true, message: '', sizeIn: 1, sizeOut: 2 };

function mainBackend() {
  return { ...h.connectedBackend([h.workflow('a')]), channels, activity: { a: [goodEntry, failedEntry] } };
}

// A name for the focused control: its id, label, placeholder or first line of text.
function nameOf(el) {
  return el.id || el.getAttribute('aria-label') || el.placeholder || el.innerText.trim().split('\n')[0] || el.className;
}
const focused = (s) => s.page.evaluate(`(${nameOf})(document.activeElement)`);
// The focused control once the focus has left the page's body.
async function focusedWhenPlaced(s) {
  await s.page.waitForFunction(() => document.activeElement !== document.body);
  return focused(s);
}

async function press(s, key) {
  await s.page.keyboard.press(key);
  await s.settleUi();
}

// Presses `key` `steps` times; after each press the focus must be on a control inside `panel`.
// Answers the names of the distinct controls reached.
async function walk(s, panel, key, steps = 25) {
  const reached = new Map();
  for (let i = 0; i < steps; i++) {
    await s.page.keyboard.press(key);
    const where = await s.page.evaluate(([sel, name]) => {
      const el = document.activeElement;
      const inside = !!el.closest(sel) && el !== document.querySelector(sel);
      const index = Array.prototype.indexOf.call(document.querySelectorAll('*'), el);
      return { inside, index, name: eval(`(${name})`)(el), html: el.outerHTML.slice(0, 70) };
    }, [panel, String(nameOf)]);
    assert.ok(where.inside, `${key} #${i + 1} left ${panel}: ${where.html}`);
    reached.set(where.index, where.name);
  }
  return [...reached.values()].sort();
}

// Goes to each selector with Tab and presses a key there: Space on a channel row or a checkbox,
// Enter on the rest.
async function byKeys(s, selectors) {
  for (const sel of selectors) {
    await s.tabTo(sel);
    const space = await s.page.evaluate(() => document.activeElement.matches('.channel-item, [type="checkbox"]'));
    await press(s, space ? ' ' : 'Enter');
  }
}
const toStep2 = ['.new-workflow-btn', '.channel-item:nth-child(2)', '.wizard-continue'];

// Each dialog opened by the keyboard from its control: the walk of 25 Tabs forward and 25 back
// never leaves it and visits each of its controls, Escape closes it, and the focus is back on
// the control that opened it.
const dialogs = [
  {
    name: 'the wizard, step 1',
    panel: '.wizard-panel',
    keys: ['.new-workflow-btn'],
    opener: 'New Workflow',
    // Continue is disabled until a channel is chosen.
    controls: ['Close', 'Search channels', 'Portrait Retouch', 'Plain', 'Cancel'],
  },
  {
    name: 'the wizard, step 2',
    panel: '.wizard-panel',
    keys: toStep2,
    opener: 'New Workflow',
    controls: ['Close', 'wfName', 'Input folder', 'Output folder', 'Originals folder', 'Error folder',
      'Browse…', 'Browse…', 'Browse…', 'Browse…',
      'keepOrig', 'Auto-clean after days', 'recursiveWatch', 'openAfter', 'Back', 'Create Workflow'],
  },
  {
    name: 'the originals warning over the wizard',
    panel: '.originals-overlay .modal-panel',
    keys: [...toStep2, '#keepOrig'],
    opener: 'keepOrig',
    controls: ['Keep originals', 'Turn off'],
    // The wizard below stays, with the option off, and still closes with Escape.
    async after(s) {
      assert.equal(await s.page.locator('.wizard-overlay').count(), 1);
      assert.equal(await s.page.isChecked('#keepOrig'), false);
      await press(s, 'Escape');
      assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
      assert.equal(await focused(s), 'New Workflow');
    },
  },
  {
    name: 'delete',
    panel: '.delete-overlay .modal-panel',
    keys: ['.workflow-card-header', '.delete-btn'],
    opener: 'Delete workflow',
    controls: ['Cancel', 'Delete'],
  },
  {
    name: 'log out',
    panel: '.logout-overlay .modal-panel',
    keys: ['[aria-label="Log out"]'],
    opener: 'Log out',
    controls: ['Close', 'Cancel', 'Log out'],
  },
  {
    name: 'About over the main screen',
    panel: '.about-overlay .modal-panel',
    keys: ['[aria-label="About"]'],
    opener: 'About',
    controls: ['Close', 'View open-source attributions', 'srv.example:8443', 'Close'],
  },
  {
    name: 'About over the connect screen with the login form open',
    connectScreen: true,
    panel: '.about-overlay .modal-panel',
    keys: ['.btn-outline-secondary', '.about-link'],
    opener: 'About',
    controls: ['Close', 'View open-source attributions', 'cloud.tavrelund.com', 'Close'],
  },
];

for (const d of dialogs) {
  test(`${d.name}: Tab and Shift+Tab stay inside, Escape closes, the focus returns to the opener`, async () => {
    const backend = d.connectScreen ? {} : mainBackend();
    await suite.withPage({ backend }, {}, async (s) => {
      await byKeys(s, d.keys);
      // What lies behind cannot be reached in any other way either.
      assert.ok(await s.page.evaluate((sel) => {
        const behind = document.querySelector(sel).closest('.modal-overlay').previousElementSibling;
        return behind !== null && behind.closest('[inert]') !== null;
      }, d.panel));
      // Every control of the dialog is reached each way, and nothing else.
      const controls = [...d.controls].sort();
      assert.deepEqual(await walk(s, d.panel, 'Tab'), controls);
      assert.deepEqual(await walk(s, d.panel, 'Shift+Tab'), controls);
      await press(s, 'Escape');
      assert.equal(await s.page.locator(d.panel).count(), 0);
      assert.equal(await focused(s), d.opener);
      if (d.after) await d.after(s);
      assert.equal(await s.page.evaluate(() => document.querySelectorAll('[inert]').length), 0);
    });
  });
}

test('the controls of each dialog come round in order, forward and back', async () => {
  await suite.withPage({ backend: mainBackend() }, {}, async (s) => {
    await byKeys(s, ['[aria-label="Log out"]']);
    const order = [await focused(s)];
    for (let i = 0; i < 3; i++) {
      await press(s, 'Tab');
      order.push(await focused(s));
    }
    assert.deepEqual(order, ['Cancel', 'Log out', 'Close', 'Cancel']);
    await press(s, 'Shift+Tab');
    assert.equal(await focused(s), 'Close');
    await press(s, 'Shift+Tab');
    assert.equal(await focused(s), 'Log out');
  });
});

test('with the focus lost to the page (a control removed), Tab comes back into the dialog and Escape still closes it', async () => {
  await suite.withPage({ backend: mainBackend() }, {}, async (s) => {
    await byKeys(s, ['[aria-label="About"]']);
    await s.page.evaluate(() => document.activeElement.blur());
    assert.equal(await s.page.evaluate(() => document.activeElement === document.body), true);
    await press(s, 'Tab');
    assert.equal(await focused(s), 'Close');
    await s.page.evaluate(() => document.activeElement.blur());
    await press(s, 'Escape');
    assert.equal(await s.page.locator('.about-overlay').count(), 0);
  });
});

test('a control behind an open dialog cannot take the focus, even by script', async () => {
  await suite.withPage({ backend: mainBackend() }, {}, async (s) => {
    await s.page.click('.new-workflow-btn');
    await s.settleUi();
    await s.page.evaluate(() => document.querySelector('[aria-label="Log out"]').focus());
    assert.ok(await s.page.evaluate(() => !!document.activeElement.closest('.wizard-panel')));
    await press(s, 'Enter');
    assert.equal(await s.page.locator('.logout-overlay').count(), 0);
  });
});

test('a failed activity entry is a control: in the Tab order, Enter and Space open and close its detail', async () => {
  await suite.withPage({ backend: mainBackend() }, {}, async (s) => {
    await byKeys(s, ['.workflow-card-header']);
    const failed = s.page.locator('.activity-error');
    assert.deepEqual(await s.page.locator('.activity-entry').evaluateAll((els) =>
      els.map((e) => [e.getAttribute('role'), e.getAttribute('tabindex'), e.getAttribute('aria-expanded')])),
    [[null, null, null], ['button', '0', 'false']]);
    await s.tabTo('.activity-error');
    await press(s, 'Enter');
    assert.equal(await s.text('.activity-detail'), 'Error:\nUpload failed: 500');
    assert.equal(await failed.getAttribute('aria-expanded'), 'true');
    await press(s, ' ');
    assert.equal(await s.page.locator('.activity-detail').count(), 0);
    assert.equal(await failed.getAttribute('aria-expanded'), 'false');
    await press(s, ' ');
    assert.equal(await s.page.locator('.activity-detail').count(), 1);
    // Space opened it without scrolling the list.
    assert.equal(await s.page.evaluate(() => document.querySelector('.workflow-list').scrollTop), 0);
  });
});

test('a screen that changes behind an open About is inert too', async () => {
  const config = { serverUrl: 'https://srv.example', apiBase: '/webadmin/api', username: 'ann', clientId: 'c-1' };
  await suite.withPage({ backend: { workflows: [h.workflow('a')] } }, {}, async (s) => {
    await byKeys(s, ['.about-link']);
    await s.emit('pairing-success', config);
    await s.settleUi();
    assert.ok(await s.page.locator('.app-container').isVisible());
    assert.ok(await s.page.evaluate(() => document.querySelector('.app-container').hasAttribute('inert')));
    assert.deepEqual(await walk(s, '.about-overlay .modal-panel', 'Tab', 6),
      ['Close', 'Close', 'View open-source attributions', 'srv.example'].sort());
    await press(s, 'Escape');
    assert.equal(await s.page.evaluate(() => document.querySelectorAll('[inert]').length), 0);
    // Its opener went with the connect screen: the focus is on the new screen's first control.
    assert.ok(await s.page.evaluate(() => document.activeElement.matches('.app-header [aria-label="About"]')));
  });
});

// After each step change the focus is on the first control of what the user goes on with; where
// the control that had it goes away, on what takes its place: the next card or the tile after a
// deletion, the first control of a new screen.
const wa = h.workflow('a');
const wb = h.workflow('b');
const afterDelete = (shown, left) => ({ backend: h.connectedBackend(shown), overrides: { get_workflows: { values: [shown, left] } } });
for (const [name, setup, keys, expected] of [
  ['"Continue"', { backend: mainBackend() }, toStep2, 'wfName'],
  ['"Back"', { backend: mainBackend() }, [...toStep2, '.modal-panel-footer .btn-outline-secondary'], 'Search channels'],
  ['"Enter server details"', {}, ['.connect-card .btn-outline-secondary'], 'loginServerUrl'],
  ['deleting the first card', afterDelete([wa, wb], [wb]), ['.workflow-card-header', '.delete-btn', '.delete-confirm'], 'Flow b'],
  ['deleting the last card', afterDelete([wa], []), ['.workflow-card-header', '.delete-btn', '.delete-confirm'], 'New Workflow'],
  ['logging out', { backend: mainBackend() }, ['[aria-label="Log out"]', '.logout-confirm'], 'Enter server details'],
]) {
  test(`after ${name} the focus is on ${expected}`, async () => {
    await suite.withPage(setup, {}, async (s) => {
      await byKeys(s, keys);
      assert.equal(await focusedWhenPlaced(s), expected);
    });
  });
}

test('at start-up no control takes the focus, on either screen', async () => {
  for (const backend of [{}, mainBackend()]) {
    await suite.withPage({ backend }, {}, async (s) => {
      assert.equal(await s.page.evaluate(() => document.activeElement === document.body), true);
    });
  }
});

// A control disabled or taken away while it works has the focus again once it is back.
test('Pause, Install and a failed Connect keep the focus through their work', async () => {
  const turned = { get_workflow_status: { values: [h.status(true), h.status(false)] } };
  await suite.withPage({ backend: mainBackend(), overrides: turned }, {}, async (s) => {
    await byKeys(s, ['.workflow-card-header', '.btn-outline-warning']);
    assert.equal(await focusedWhenPlaced(s), 'Resume');
    await s.emit('update-available', { version: '1.1.0', currentVersion: '1.0.3', notes: null, pubDate: null });
    await byKeys(s, ['.update-install']);
    assert.equal(await s.text('.update-error'), 'Updater not configured: no endpoints');
    assert.equal(await focusedWhenPlaced(s), 'Install update & restart');
  });
  await suite.withPage({ overrides: { connect_to_server: { error: 'Login failed (401 Unauthorized)' } } }, {}, async (s) => {
    await byKeys(s, ['.connect-card .btn-outline-secondary']);
    await s.page.keyboard.type('https://srv.example');
    for (const text of ['ann', 'secret']) {
      await press(s, 'Tab');
      await s.page.keyboard.type(text);
    }
    await byKeys(s, ['.login-form [type="submit"]']);
    assert.equal(await s.text('.login-error'), 'Login failed (401 Unauthorized)');
    assert.equal(await focusedWhenPlaced(s), 'Connect');
  });
});
