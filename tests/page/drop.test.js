'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const PATHS = ['/home/ann/Pictures/a.jpg', '/home/ann/Pictures/shoot'];

// Centre of an element, or a point `dy` below its bottom edge.
async function point(s, selector, nth = 0, dy = null) {
  const box = await s.page.locator(selector).nth(nth).boundingBox();
  return { x: Math.round(box.x + box.width / 2), y: Math.round(dy === null ? box.y + box.height / 2 : box.y + box.height + dy) };
}

const dropCalls = (s) => s.calls('drop_files');
const marked = (s) => s.page.locator('.workflow-card.drag-over').evaluateAll((els) => els.map((e) => e.querySelector('.workflow-name').innerText));

const three = () => h.connectedBackend([h.workflow('a'), h.workflow('b'), h.workflow('c')], { dropCount: 2 });

test('dragging over the cards marks the card under the pointer; dropping sends to it', async () => {
  await suite.withPage({ backend: three() }, {}, async (s) => {
    await s.drag({ type: 'enter', paths: PATHS, position: await point(s, '.workflow-card', 0) });
    await s.drag({ type: 'over', position: await point(s, '.workflow-card', 0) });
    await s.settleUi();
    assert.deepEqual(await marked(s), ['Flow a']);
    await s.drag({ type: 'over', position: await point(s, '.workflow-card', 1) });
    await s.settleUi();
    assert.deepEqual(await marked(s), ['Flow b']);
    // the shadow fades in
    await s.page.locator('.drag-over').evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    const css = await s.page.locator('.drag-over').evaluate((e) => {
      const st = getComputedStyle(e);
      return [st.borderTopColor, st.backgroundColor, st.boxShadow];
    });
    assert.deepEqual(css, ['rgb(13, 110, 253)', 'rgb(240, 246, 255)', 'rgba(13, 110, 253, 0.25) 0px 0px 0px 2px']);
    await s.drag({ type: 'drop', paths: PATHS, position: await point(s, '.workflow-card', 1) });
    await s.settleUi();
    assert.deepEqual((await dropCalls(s)).map((c) => c.args), [{ id: 'b', paths: PATHS }]);
    assert.deepEqual(await marked(s), []);
    assert.ok(s.hasConsole('Dropping 2 files to workflow b'));
    await s.waitConsole('Copied 2 files to workflow Flow b');
  });
});

test('a drop with a position but no earlier mark hits the card under it', async () => {
  await suite.withPage({ backend: three() }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').nth(2).click();
    // a point inside the expanded body of the third card
    await s.drag({ type: 'drop', paths: PATHS, position: await point(s, '.folder-row', 1) });
    await s.settleUi();
    assert.deepEqual((await dropCalls(s)).map((c) => c.args.id), ['c']);
  });
});

for (const [where, at] of [
  ['the gap between two cards', (s) => point(s, '.workflow-card', 0, 4)],
  ['the header', (s) => point(s, '.app-header')],
  ['the footer', (s) => point(s, '.app-footer')],
  ['the New Workflow tile', (s) => point(s, '.new-workflow-btn')],
]) {
  test(`several workflows: a drop on ${where} sends nothing and clears the mark`, async () => {
    await suite.withPage({ backend: three() }, {}, async (s) => {
      const position = await at(s);
      await s.drag({ type: 'over', position });
      await s.settleUi();
      assert.deepEqual(await marked(s), []);
      await s.drag({ type: 'drop', paths: PATHS, position });
      await s.settleUi();
      assert.deepEqual(await dropCalls(s), []);
      assert.ok(!s.hasConsole('Dropping'));
    });
  });
}

for (const [where, prepare, at] of [
  ['the header', async () => {}, (s) => point(s, '.app-header')],
  ['the footer', async () => {}, (s) => point(s, '.app-footer')],
  ['an open dialog', (s) => s.page.click('[title="About"]'), (s) => point(s, '.about-overlay .modal-panel')],
  ['the connect screen', async (s) => {
    await s.emit('auth-expired', 'x');
    await s.settleUi();
    await s.page.click('button:has-text("Reconnect")');
  }, (s) => point(s, '.connect-card')],
  ['no position at all', async () => {}, async () => undefined],
]) {
  test(`exactly one workflow: a drop on ${where} goes to it`, async () => {
    const backend = h.connectedBackend([h.workflow('only')], { dropCount: 1 });
    await suite.withPage({ backend }, {}, async (s) => {
      await prepare(s);
      await s.settleUi();
      const position = await at(s);
      await s.drag({ type: 'drop', paths: PATHS.slice(0, 1), position });
      await s.settleUi();
      assert.deepEqual((await dropCalls(s)).map((c) => c.args), [{ id: 'only', paths: PATHS.slice(0, 1) }]);
      await s.waitConsole('Copied 1 files to workflow Flow only');
    });
  });
}

for (const [name, payload] of [
  ['no paths', { type: 'drop', position: { x: 10, y: 10 } }],
  ['an empty path list', { type: 'drop', paths: [], position: { x: 10, y: 10 } }],
]) {
  test(`a drop with ${name} clears the mark and sends nothing`, async () => {
    const backend = h.connectedBackend([h.workflow('only')]);
    await suite.withPage({ backend }, {}, async (s) => {
      await s.drag({ type: 'over', position: await point(s, '.workflow-card') });
      await s.settleUi();
      assert.deepEqual(await marked(s), ['Flow only']);
      await s.drag(payload);
      await s.settleUi();
      assert.deepEqual(await marked(s), []);
      assert.deepEqual(await dropCalls(s), []);
    });
  });
}

test('leaving the window removes the mark', async () => {
  await suite.withPage({ backend: three() }, {}, async (s) => {
    await s.drag({ type: 'over', position: await point(s, '.workflow-card', 2) });
    await s.settleUi();
    assert.deepEqual(await marked(s), ['Flow c']);
    await s.drag({ type: 'leave' });
    await s.settleUi();
    assert.deepEqual(await marked(s), []);
  });
});

test('a refused drop reaches only the console', async () => {
  const backend = h.connectedBackend([h.workflow('a', { active: false })]);
  backend.statuses.a = h.status(false);
  await suite.withPage({ backend, overrides: { drop_files: { error: 'Workflow is paused' } } }, {}, async (s) => {
    await s.drag({ type: 'drop', paths: PATHS, position: await point(s, '.workflow-card') });
    await s.waitConsole('Drop error: Workflow is paused');
    assert.equal(s.dialogs.length, 0);
    assert.equal(await s.page.locator('.alert').count(), 0);
  });
});

test('drops do not wait for each other', async () => {
  const backend = three();
  await suite.withPage({ backend, overrides: { drop_files: { pending: true } } }, {}, async (s) => {
    await s.drag({ type: 'drop', paths: PATHS, position: await point(s, '.workflow-card', 0) });
    await s.drag({ type: 'drop', paths: PATHS, position: await point(s, '.workflow-card', 2) });
    await s.settleUi();
    assert.deepEqual((await dropCalls(s)).map((c) => c.args.id), ['a', 'c']);
    await s.settle('drop_files', true, 2);
    await s.settle('drop_files', true, 1);
    await s.waitConsole('Copied 1 files to workflow Flow c');
    assert.ok(s.hasConsole('Copied 2 files to workflow Flow a'));
  });
});
