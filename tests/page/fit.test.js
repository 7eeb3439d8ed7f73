'use strict';
// The page in the window's sizes: long texts, long notes and focus rings stay readable and the
// body keeps the window's height.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const update = (extra = {}) => ({ version: '1.1.0', currentVersion: '1.0.3', notes: null, pubDate: null, ...extra });
const notes25 = Array.from({ length: 25 }, (_, i) => `Change number ${i + 1}`).join('\n');

// The part of each selector's box, in pixels, that the window or a scrolling box around it hides
// (0: wholly in view).
const outOfView = (s, selectors) =>
  s.page.evaluate((sels) => sels.map((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    let top = 0;
    let bottom = innerHeight;
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      top = Math.max(top, c.top);
      bottom = Math.min(bottom, c.bottom);
    }
    return [sel, Math.max(0, top - r.top) + Math.max(0, r.bottom - bottom)];
  }), selectors);

for (const [width, height] of [[420, 600], [380, 400]]) {
  test(`at ${width}×${height}, 25 lines of notes scroll inside the banner; tile, footer and Install stay in view`, async () => {
    await suite.withPage({ backend: h.connectedBackend([h.workflow('a')]) }, {}, async (s) => {
      await s.page.setViewportSize({ width, height });
      await s.emit('update-available', update({ notes: notes25 }));
      await s.settleUi();
      const selectors = ['.app-header', '.update-install', '.workflow-card', '.new-workflow-btn', '.app-footer'];
      const inView = selectors.map((sel) => [sel, 0]);
      assert.deepEqual(await outOfView(s, selectors), inView);
      const fit = () => s.page.evaluate(() => ({
        page: document.scrollingElement.scrollHeight <= innerHeight && document.scrollingElement.scrollTop === 0,
        body: document.body.getBoundingClientRect().height === innerHeight,
        notesScroll: document.querySelector('.update-notes').scrollHeight > document.querySelector('.update-notes').clientHeight,
      }));
      assert.deepEqual(await fit(), { page: true, body: true, notesScroll: true });
      // The whole text is there, line by line, to scroll through.
      assert.equal(await s.page.locator('.update-notes').innerText(), notes25);
      // Tab through the screen: the header never scrolls away.
      for (let i = 0; i < 8; i++) {
        await s.page.keyboard.press('Tab');
        assert.deepEqual(await outOfView(s, selectors), inView, `after Tab #${i + 1}`);
      }
      assert.deepEqual(await fit(), { page: true, body: true, notesScroll: true });
      // With an error line as well the banner still fits; the list may have to scroll then.
      await s.page.click('.update-install');
      await s.settleUi();
      const banner = ['.app-header', '.update-error', '.update-install', '.app-footer'];
      assert.deepEqual(await outOfView(s, banner), banner.map((sel) => [sel, 0]));
      assert.deepEqual(await fit(), { page: true, body: true, notesScroll: true });
    });
  });
}

test('at the smallest window the login form shows its first field, its error line and Connect', async () => {
  await suite.withPage(
    { overrides: { connect_to_server: { error: 'Login failed (401 Unauthorized)' } } }, {}, async (s) => {
      await s.page.setViewportSize({ width: 380, height: 400 });
      await s.tabTo('.connect-card .btn-outline-secondary');
      await s.page.keyboard.press('Enter');
      await s.settleUi();
      assert.deepEqual(await outOfView(s, ['#loginServerUrl', '.login-form button[type="submit"]']),
        [['#loginServerUrl', 0], ['.login-form button[type="submit"]', 0]]);
      // Scrolled back to the top, as a user may do before submitting with Enter.
      await s.page.evaluate(() => document.querySelector('.connect-screen').scrollTo(0, 0));
      await s.page.fill('#loginServerUrl', 'https://srv.example');
      await s.page.fill('#loginUsername', 'ann');
      await s.page.fill('#loginPassword', 'x');
      await s.page.evaluate(() => document.querySelector('.connect-screen').scrollTo(0, 0));
      await s.page.evaluate(() => document.querySelector('.login-form').requestSubmit());
      await s.settleUi();
      await s.settleUi();
      assert.equal(await s.text('.login-error'), 'Login failed (401 Unauthorized)');
      assert.deepEqual(await outOfView(s, ['.login-error', '.login-form button[type="submit"]']),
        [['.login-error', 0], ['.login-form button[type="submit"]', 0]]);
    });
});

const long = 'A very long name that never fits in one line of the card at all';
const deepFolder = '/home/ann/Tavrelund/customers/2025/retouching/portraits/incoming/in';

test('a text cut with an ellipsis shows its whole text on hover, one that fits shows no tooltip', async () => {
  const backend = h.connectedBackend([
    h.workflow('a', { name: long, channelName: long, folderIn: deepFolder }),
    h.workflow('b'),
  ], {
    activity: { a: [{ timestamp: '2025-03-04T13:05:00Z', filename: `${long}.jpg`, success: true, message: '', sizeIn: 1, sizeOut: 2 }] },
  });
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').first().click();
    await s.settleUi();
    const hovered = async (locator) => {
      await locator.hover();
      return locator.getAttribute('title');
    };
    const card = (i) => s.page.locator('.workflow-card').nth(i);
    for (const [locator, whole] of [
      [card(0).locator('.workflow-name'), long],
      [card(0).locator('.workflow-channel'), `→ ${long}`],
      [card(0).locator('.folder-path').first(), '~/Tavrelund/customers/2025/retouching/portraits/incoming/in'],
      [card(0).locator('.activity-file'), `${long}.jpg`],
      [card(1).locator('.workflow-name'), null],
      [card(1).locator('.workflow-channel'), null],
    ]) {
      assert.equal(await hovered(locator), whole);
    }
  });
});

test('the folder fields of step 2 show the end of their paths, unchanged, also after editing and browsing', async () => {
  const basePath = '/home/ann/Tavrelund/with/a/rather/deep/base/folder/for/workflows';
  const backend = { ...h.connectedBackend([]), basePath, channels: [{ nummer: 1, name: 'Portrait Retouch' }] };
  const chosen = '/home/ann/Pictures/another/deep/folder/picked/in/the/picker/in';
  await suite.withPage({ backend, dialogResult: chosen }, {}, async (s) => {
    await s.page.click('.new-workflow-btn');
    await s.settleUi();
    await s.page.click('.channel-item');
    await s.page.click('.wizard-continue');
    await s.settleUi();
    const fields = () => s.page.locator('.folder-input').evaluateAll((els) => els.map((e) => ({
      value: e.value,
      cut: e.scrollWidth > e.clientWidth,
      atEnd: e.scrollLeft > 0 && e.scrollLeft + e.clientWidth >= e.scrollWidth - 1,
    })));
    const base = `${basePath}/Portrait Retouch`;
    const expect = (values) => values.map((value) => ({ value, cut: true, atEnd: true }));
    assert.deepEqual(await fields(), expect([`${base}/in`, `${base}/out`, `${base}/originals`, `${base}/error`]));
    // Edited at its start, then left: the end shows again.
    await s.page.click('.folder-input >> nth=1');
    await s.page.keyboard.press('Home');
    await s.page.keyboard.type('/x');
    await s.page.keyboard.press('Tab');
    await s.page.click('.folder-browse-btn >> nth=0');
    await s.settleUi();
    assert.deepEqual(await fields(), expect([chosen, `/x${base}/out`, `${base}/originals`, `${base}/error`]));
  });
});

// Each row's focus ring, taken by the keyboard, lies wholly inside every box that clips it.
test('the focus rings of the rows are drawn whole', async () => {
  const backend = {
    ...h.connectedBackend([h.workflow('a')], {
      activity: { a: [{ timestamp: '2025-03-04T13:05:00Z', filename: 'bad.jpg', success: false, message: 'x', sizeIn: 1, sizeOut: null }] },
    }),
    channels: [{ nummer: 1, name: 'Portrait Retouch' }, { nummer: 2, name: 'Plain' }],
  };
  await suite.withPage({ backend }, {}, async (s) => {
    const ringClipped = () => s.page.evaluate(() => {
      const el = document.activeElement;
      const style = getComputedStyle(el);
      const width = parseFloat(style.outlineWidth);
      if (style.outlineStyle === 'none' || !(width > 0)) return 'no ring';
      const grow = Math.max(0, width + parseFloat(style.outlineOffset));
      const r = el.getBoundingClientRect();
      for (let a = el.parentElement; a; a = a.parentElement) {
        const st = getComputedStyle(a);
        if (st.overflowX === 'visible' && st.overflowY === 'visible') continue;
        const c = a.getBoundingClientRect();
        const left = c.left + parseFloat(st.borderLeftWidth);
        const top = c.top + parseFloat(st.borderTopWidth);
        const right = left + a.clientWidth;
        const bottom = top + a.clientHeight;
        if (r.left - grow < left - 0.5 || r.top - grow < top - 0.5 || r.right + grow > right + 0.5 || r.bottom + grow > bottom + 0.5) {
          return `clipped by ${a.className}`;
        }
      }
      return 'whole';
    });
    const rings = [];
    for (const sel of ['.workflow-card-header', '.folder-row', '.activity-error', '.new-workflow-btn']) {
      await s.tabTo(sel);
      rings.push([sel, await ringClipped()]);
      if (sel === '.workflow-card-header') {
        await s.page.keyboard.press('Enter');
        await s.settleUi();
      }
    }
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    for (const sel of ['.channel-item:first-child', '.channel-item:last-child']) {
      await s.tabTo(sel);
      rings.push([sel, await ringClipped()]);
    }
    assert.deepEqual(rings, [
      ['.workflow-card-header', 'whole'],
      ['.folder-row', 'whole'],
      ['.activity-error', 'whole'],
      ['.new-workflow-btn', 'whole'],
      ['.channel-item:first-child', 'whole'],
      ['.channel-item:last-child', 'whole'],
    ]);
  });
});
