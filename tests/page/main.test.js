'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const entry = (minute, filename, success, message = '') => ({
  timestamp: `2025-03-04T13:${String(minute).padStart(2, '0')}:00Z`,
  filename,
  success,
  message,
  sizeIn: 10,
  sizeOut: success ? 20 : null,
});

const childClasses = (s) =>
  s.page.evaluate(() => Array.from(document.querySelector('.workflow-list').children, (c) => c.classList[0]));

test('no workflows: empty state, then the expired banner, then the tile', async () => {
  await suite.withPage({ backend: h.connectedBackend([]) }, {}, async (s) => {
    assert.deepEqual(await childClasses(s), ['empty-state', 'new-workflow-btn']);
    assert.match(await s.text('.empty-state'), /No workflows yet\s+Create one to start processing images locally/);
    await s.emit('auth-expired', 'Session expired — please re-pair the app');
    await s.settleUi();
    assert.deepEqual(await childClasses(s), ['empty-state', 'auth-expired-banner', 'new-workflow-btn']);
    assert.ok(s.hasConsole('Authentication expired: Session expired — please re-pair the app'));
    assert.equal(await s.text('.connection-badge'), 'Offline');
    assert.equal(await s.page.getAttribute('.connection-badge', 'class'), 'connection-badge offline');
    await s.emit('auth-ok', '');
    await s.settleUi();
    assert.equal(await s.text('.connection-badge'), 'Connected');
    assert.deepEqual(await childClasses(s), ['empty-state', 'new-workflow-btn']);
  });
});

for (const [actives, text] of [
  [[], 'Watching 0 folders'],
  [[true], 'Watching 1 folder'],
  [[true, false], 'Watching 1 folder'],
  [[true, true], 'Watching 2 folders'],
]) {
  test(`footer with running flags ${JSON.stringify(actives)} reads "${text}"`, async () => {
    // stored flags are all true: the running flag of the status is what counts
    const wfs = actives.map((_, i) => h.workflow(`w${i}`));
    const backend = h.connectedBackend(wfs);
    actives.forEach((a, i) => (backend.statuses[`w${i}`] = h.status(a, i + 2)));
    await suite.withPage({ backend }, {}, async (s) => {
      assert.equal(await s.text('.footer-watching'), text);
      const sum = actives.reduce((acc, _, i) => acc + i + 2, 0);
      assert.equal(await s.text('.footer-processed'), `${sum} processed this session`);
    });
  });
}

test('status dot and processing badge follow the running flag and the processing events', async () => {
  const wfs = [h.workflow('a'), h.workflow('b')];
  const backend = h.connectedBackend(wfs);
  backend.statuses.b = h.status(false);
  await suite.withPage({ backend }, {}, async (s) => {
    const dot = (i) => s.page.locator('.status-dot').nth(i).getAttribute('class');
    const card = (i) => s.page.locator('.workflow-card').nth(i);
    assert.equal(await dot(0), 'status-dot active');
    assert.equal(await dot(1), 'status-dot paused');
    assert.match(await card(1).getAttribute('class'), /workflow-inactive/);
    const started = (id) => s.emit('processing-started', JSON.stringify({ fileName: 'x.jpg', workflowId: id }));
    const finished = (id) => s.emit('processing-finished', JSON.stringify({ fileName: 'x.jpg', workflowId: id }));
    await started('a');
    await started('a');
    await started('b');
    await s.emit('processing-started', 'not json');
    await s.settleUi();
    assert.equal(await dot(0), 'status-dot syncing');
    assert.equal(await card(0).locator('.processing-badge').innerText(), '2');
    assert.equal(await card(0).locator('.processing-badge').getAttribute('title'), 'Files being processed');
    // paused with a file in flight: yellow dot beside the badge
    assert.equal(await dot(1), 'status-dot paused');
    assert.equal(await card(1).locator('.processing-badge').innerText(), '1');
    await finished('a');
    await finished('a');
    await finished('a');
    await finished('c');
    await s.settleUi();
    assert.equal(await card(0).locator('.processing-badge').count(), 0);
    assert.equal(await dot(0), 'status-dot active');
    assert.deepEqual(await s.state('processingCount'), { a: 0, b: 1 });
  });
});

test('an expanded card lists its folders, shortened under the home folder, and opens them', async () => {
  const wfs = [
    h.workflow('a', {
      folderIn: '/Users/ann/Tavrelund/x/in',
      folderOut: '/Users/anna/in',
      folderOriginals: '/Users/ann',
      folderError: '/srv/err',
    }),
    h.workflow('b', { keepOriginals: false }),
  ];
  const backend = h.connectedBackend(wfs, { basePath: '/Users/ann/Tavrelund' });
  await suite.withPage({ backend, overrides: { open_folder: { error: 'Not a folder: /srv/err' } } }, {},
    async (s) => {
      assert.equal(await s.page.locator('.workflow-card-body').count(), 0);
      await s.page.locator('.workflow-card-header').nth(0).click();
      const rows = await s.page.locator('.folder-row').allInnerTexts();
      assert.deepEqual(rows.map((r) => r.replace(/\s+/g, ' ').trim()), [
        'IN ~/Tavrelund/x/in',
        'OUT /Users/anna/in',
        'ORIG ~',
        'ERR /srv/err',
      ]);
      await s.page.locator('.folder-row').nth(3).click();
      await s.settleUi();
      assert.deepEqual((await s.calls('open_folder')).map((c) => c.args), [{ path: '/srv/err' }]);
      assert.ok(s.hasConsole('Open folder error: Not a folder: /srv/err'));
      // one card at a time; no ORIG row without kept originals
      await s.page.locator('.workflow-card-header').nth(1).click();
      assert.equal(await s.page.locator('.workflow-card-body').count(), 1);
      assert.deepEqual(
        (await s.page.locator('.folder-label').allInnerTexts()),
        ['IN', 'OUT', 'ERR'],
      );
      await s.page.locator('.workflow-card-header').nth(1).click();
      assert.equal(await s.page.locator('.workflow-card-body').count(), 0);
    });
});

for (const [basePath, folder, shown] of [
  ['/home/ann/Tavrelund', '/home/ann/Tavrelund/x/in', '~/Tavrelund/x/in'],
  ['/home/ann/Tavrelund', '/home/annb/in', '/home/annb/in'],
  ['/data/base', '/data/base/in', '~/in'],
  ['', '/home/ann/in', '/home/ann/in'],
]) {
  test(`with base ${JSON.stringify(basePath)} the folder ${folder} shows as ${shown}`, async () => {
    const backend = h.connectedBackend([h.workflow('a', { folderIn: folder })], { basePath });
    await suite.withPage({ backend }, {}, async (s) => {
      await s.page.locator('.workflow-card-header').click();
      assert.equal(await s.page.locator('.folder-path').first().innerText(), shown);
    });
  });
}

test('activity: the five newest entries, local times, failed entries open their detail', async () => {
  const activity = [
    entry(5, 'one.jpg', true),
    entry(6, 'two.jpg', false, 'Upload failed: 500'),
    entry(6, 'twin.jpg', false, ''),
    entry(7, 'four.jpg', true),
    entry(8, 'five.jpg', true),
    entry(9, 'six.jpg', true),
  ];
  const backend = h.connectedBackend([h.workflow('a')], { activity: { a: activity } });
  await suite.withPage({ backend }, { timezoneId: 'Europe/Berlin' }, async (s) => {
    await s.page.locator('.workflow-card-header').click();
    const entries = s.page.locator('.activity-entry');
    assert.equal(await entries.count(), 5);
    assert.deepEqual(await s.page.locator('.activity-file').allInnerTexts(),
      ['one.jpg', 'two.jpg', 'twin.jpg', 'four.jpg', 'five.jpg']);
    assert.equal(await s.page.locator('.activity-time').first().innerText(), '14:05');
    assert.equal(await entries.nth(0).locator('.bi-check-circle-fill').count(), 1);
    assert.equal(await entries.nth(1).locator('.bi-x-circle-fill').count(), 1);
    assert.match(await entries.nth(1).getAttribute('class'), /activity-error activity-clickable/);
    assert.equal(await entries.nth(0).locator('.activity-chevron').count(), 0);
    // a success does nothing
    await entries.nth(0).click();
    assert.equal(await s.page.locator('.activity-detail').count(), 0);
    // two entries with one timestamp share their key: they open and close together
    await entries.nth(1).click();
    assert.deepEqual(await s.page.locator('.activity-detail').allInnerTexts(),
      ['Error:\nUpload failed: 500', 'Error:\n(no error message recorded)']);
    assert.equal(await entries.nth(1).locator('.bi-chevron-up').count(), 1);
    await entries.nth(2).click();
    assert.equal(await s.page.locator('.activity-detail').count(), 0);
    assert.equal(await entries.nth(1).locator('.bi-chevron-down').count(), 1);
  });
});

for (const [timestamp, zone, shown] of [
  ['2025-03-04T13:05:00Z', 'UTC', '13:05'],
  ['2025-03-04T23:30:00.250Z', 'Europe/Berlin', '00:30'],
  ['2025-07-04T09:07:00Z', 'America/New_York', '05:07'],
]) {
  test(`formatTime: ${timestamp} in ${zone} shows ${shown}`, async () => {
    const backend = h.connectedBackend([h.workflow('a')], { activity: { a: [{ ...entry(0, 'f', true), timestamp }] } });
    await suite.withPage({ backend }, { timezoneId: zone }, async (s) => {
      await s.page.locator('.workflow-card-header').click();
      assert.equal(await s.page.locator('.activity-time').innerText(), shown);
    });
  });
}

test('Pause toggles and loads the list again; the answer shows the new state', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').click();
    await s.backend(() => (window.__stub.backend.statuses.a.active = false));
    await s.clearCalls();
    await s.page.click('button:has-text("Pause")');
    await s.settleUi();
    assert.deepEqual(await s.commandNames(),
      ['toggle_workflow', 'get_workflows', 'get_workflow_status', 'get_workflow_activity']);
    assert.ok(await s.page.locator('button:has-text("Resume")').isVisible());
    assert.equal(await s.text('.footer-watching'), 'Watching 0 folders');
  });
  await suite.withPage({ backend, overrides: { toggle_workflow: { error: 'Workflow not found' } } }, {},
    async (s) => {
      await s.page.locator('.workflow-card-header').click();
      await s.page.click('button:has-text("Pause")');
      await s.settleUi();
      assert.ok(s.hasConsole('Toggle error: Workflow not found'));
      assert.equal((await s.calls('get_workflows')).length, 1);
    });
});

test('a double click on Pause sends one toggle; the button waits until the list shows the new state', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend, overrides: { toggle_workflow: { pending: true } } }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').click();
    await s.backend(() => (window.__stub.backend.statuses.a.active = false));
    await s.page.dblclick('button:has-text("Pause")');
    await s.settleUi();
    assert.equal((await s.calls('toggle_workflow')).length, 1);
    assert.ok(await s.page.locator('button:has-text("Pause")').isDisabled());
    await s.settle('toggle_workflow', true, h.status(false));
    await s.settleUi();
    assert.ok(await s.page.locator('button:has-text("Resume")').isEnabled());
    assert.equal((await s.calls('toggle_workflow')).length, 1);
  });
});

test('Open IN and Open OUT open their folders', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').click();
    await s.page.click('button:has-text("Open IN")');
    await s.page.click('button:has-text("Open OUT")');
    await s.settleUi();
    assert.deepEqual((await s.calls('open_folder')).map((c) => c.args.path),
      ['/home/ann/Tavrelund/a/in', '/home/ann/Tavrelund/a/out']);
  });
});

test('"workflow-updated" refreshes that workflow and recounts over every listed workflow', async () => {
  const backend = h.connectedBackend([h.workflow('a'), h.workflow('b')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.clearCalls();
    await s.backend(() => {
      const b = window.__stub.backend;
      b.statuses.a.processedToday = 1;
      b.statuses.b.processedToday = 4;
      b.activity.b = [{ timestamp: '2025-03-04T13:05:00Z', filename: 'new.jpg', success: true, message: 'ok' }];
    });
    await s.emit('workflow-updated', 'b');
    await s.settleUi();
    assert.deepEqual(await s.calls(), [
      { cmd: 'get_workflow_status', args: { id: 'b' } },
      { cmd: 'get_workflow_activity', args: { id: 'b' } },
      { cmd: 'get_workflow_status', args: { id: 'a' } },
      { cmd: 'get_workflow_status', args: { id: 'b' } },
    ]);
    assert.equal(await s.text('.footer-processed'), '5 processed this session');
    await s.page.locator('.workflow-card-header').nth(1).click();
    assert.equal(await s.page.locator('.activity-file').innerText(), 'new.jpg');
  });
});

test('failed loads and refreshes go to the console and keep the footer count', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  backend.statuses.a = h.status(true, 3);
  await suite.withPage({ backend }, {}, async (s) => {
    assert.equal(await s.text('.footer-processed'), '3 processed this session');
    await s.backend(() => {
      window.__stub.backend.statuses.a.processedToday = 9;
      window.__stub.overrides.get_workflow_activity = { error: 'poisoned lock: another task failed inside' };
    });
    await s.emit('workflow-updated', 'a');
    await s.settleUi();
    assert.ok(s.hasConsole('Refresh error: poisoned lock: another task failed inside'));
    await s.page.locator('.workflow-card-header').click();
    await s.page.click('button:has-text("Pause")');
    await s.settleUi();
    assert.ok(s.hasConsole('Failed to load workflows: poisoned lock: another task failed inside'));
    assert.equal(await s.text('.footer-processed'), '3 processed this session');
  });
});

test('Reconnect shows the connect screen with the form closed and the password emptied, sending nothing', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.evaluate(() => {
      const vm = document.querySelector('#app').__vue_app__._container._vnode.component.proxy;
      vm.showManualLogin = true;
      vm.loginForm.password = 'secret';
    });
    await s.emit('auth-expired', 'Session expired — please re-pair the app');
    await s.settleUi();
    await s.clearCalls();
    await s.page.click('button:has-text("Reconnect")');
    await s.settleUi();
    assert.deepEqual(await s.calls(), []);
    assert.ok(await s.page.locator('.connect-screen').isVisible());
    assert.ok(await s.page.locator('text=Enter server details').isVisible());
    assert.equal(await s.state('authExpired'), false);
    assert.equal((await s.state('loginForm')).password, '');
    assert.equal((await s.state('workflows')).length, 1);
  });
});
