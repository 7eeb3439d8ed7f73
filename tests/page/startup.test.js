'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const EVENTS = [
  'workflow-updated',
  'processing-started',
  'processing-finished',
  'auth-expired',
  'auth-ok',
  'pairing-success',
  'pairing-error',
  'update-available',
  'update-download-progress',
  'update-install-starting',
];

const suite = h.pageSuite();

test('not connected: config, connection, base path, the ten subscriptions, connection again, drag and drop', async () => {
  await suite.withPage({}, {}, async (s) => {
    assert.deepEqual(await s.commandNames(), ['get_config', 'is_connected', 'get_default_base_path', 'is_connected']);
    assert.deepEqual((await s.calls('get_config'))[0].args, {});
    assert.deepEqual(await s.page.evaluate(() => window.__stub.listenOrder), EVENTS);
    assert.ok(await s.page.locator('.connect-screen').isVisible());
    assert.equal(await s.page.title(), 'Tavrelund Connect');
    assert.equal(await s.page.locator('html').getAttribute('data-bs-theme'), 'light');
  });
});

test('connected: the list is loaded before the base path is asked for', async () => {
  const wfs = [h.workflow('a'), h.workflow('b')];
  await suite.withPage({ backend: h.connectedBackend(wfs) }, {}, async (s) => {
    assert.deepEqual(await s.calls(), [
      { cmd: 'get_config', args: {} },
      { cmd: 'is_connected', args: {} },
      { cmd: 'get_workflows', args: {} },
      { cmd: 'get_workflow_status', args: { id: 'a' } },
      { cmd: 'get_workflow_activity', args: { id: 'a' } },
      { cmd: 'get_workflow_status', args: { id: 'b' } },
      { cmd: 'get_workflow_activity', args: { id: 'b' } },
      { cmd: 'get_default_base_path', args: {} },
    ]);
    assert.ok(await s.page.locator('.app-container').isVisible());
    assert.equal(await s.page.locator('.workflow-card').count(), 2);
  });
});

test('a pairing that finished before the subscriptions still opens the main screen', async () => {
  const config = { serverUrl: 'https://paired:8443', apiBase: '/webadmin/api', username: 'ann', clientId: 'c' };
  const setup = { backend: { config }, overrides: { is_connected: { values: [false, true] } } };
  await suite.withPage(setup, {}, async (s) => {
    await s.page.locator('.app-container').waitFor();
    assert.deepEqual(await s.commandNames(), [
      'get_config', 'is_connected', 'get_default_base_path', 'is_connected', 'get_config', 'get_workflows',
    ]);
    assert.ok(s.hasConsole('Pairing successful:'));
  });
});

test('events sent before the subscriptions reach their handlers; the pairing counts once', async () => {
  const config = { serverUrl: 'https://paired:8443', apiBase: '/webadmin/api', username: 'ann', clientId: 'c' };
  const wf = h.workflow('a');
  const setup = {
    backend: { config, workflows: [wf], statuses: { a: h.status(true) } },
    overrides: { is_connected: { values: [false, true] } },
    held: {
      'pairing-success': [config],
      'processing-started': [JSON.stringify({ fileName: 'x.jpg', workflowId: 'a' })],
      'update-available': [{ version: '1.1.0', currentVersion: '1.0.3', notes: null, pubDate: null }],
    },
  };
  await suite.withPage(setup, {}, async (s) => {
    await s.page.locator('.update-banner').waitFor();
    await s.settleUi();
    assert.equal(await s.page.locator('.workflow-card').count(), 1);
    assert.equal(await s.text('.processing-badge'), '1');
    // The held pairing already connected the page: start-up asks nothing more.
    assert.equal((await s.calls('is_connected')).length, 1);
    assert.equal(s.consoleLines.filter((l) => l.text.startsWith('Pairing successful:')).length, 1);
    // A later second pairing success reloads the same list.
    await s.emit('pairing-success', config);
    await s.settleUi();
    assert.equal(await s.page.locator('.workflow-card').count(), 1);
    assert.ok(s.hasConsole('Drag & drop handler registered via webview API'));
  });
});

test('not connected but a server configured: the login form holds its address and user', async () => {
  const backend = { config: { serverUrl: 'https://srv:8443', apiBase: '/webadmin/api', username: 'ann', clientId: 'c' } };
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.click('text=Enter server details');
    assert.equal(await s.page.inputValue('#loginServerUrl'), 'https://srv:8443');
    assert.equal(await s.page.inputValue('#loginUsername'), 'ann');
    assert.equal(await s.page.inputValue('#loginPassword'), '');
  });
});

for (const [name, setup, expectCalls, expectListens] of [
  ['get_config fails', { overrides: { get_config: { error: 'poisoned lock: another task failed inside' } } }, ['get_config'], 0],
  ['is_connected fails', { overrides: { is_connected: { error: 'boom' } } }, ['get_config', 'is_connected'], 0],
  ['get_default_base_path fails', { overrides: { get_default_base_path: { error: 'boom' } } },
    ['get_config', 'is_connected', 'get_default_base_path'], 0],
  ['a subscription fails', { failListen: 'auth-ok' }, ['get_config', 'is_connected', 'get_default_base_path'], 5],
]) {
  test(`start-up stops with "Init error:" when ${name}`, async () => {
    await suite.withPage(setup, { untilConsole: 'Init error:' }, async (s) => {
      assert.deepEqual(await s.commandNames(), expectCalls);
      assert.equal(await s.page.evaluate(() => window.__stub.listenOrder.length), expectListens);
      assert.equal(await s.page.evaluate(() => window.__stub.dragHandlers.length), 0);
      assert.ok(!s.hasConsole('Drag & drop handler registered'));
      assert.ok(await s.page.locator('.connect-screen').isVisible());
    });
  });
}

test('an unreadable version does not stop start-up and About shows no version line', async () => {
  await suite.withPage({ versionError: true }, {}, async (s) => {
    assert.equal(await s.page.evaluate(() => window.__stub.listenOrder.length), 10);
    await s.page.click('.about-link');
    assert.ok(await s.page.locator('.about-overlay').isVisible());
    assert.equal(await s.page.locator('.about-version').count(), 0);
  });
  await suite.withPage({}, {}, async (s) => {
    await s.page.click('.about-link');
    assert.equal(await s.text('.about-version'), 'Version 1.0.3');
  });
});

test('no web view service: a warning and start-up ends', async () => {
  await suite.withPage({ noWebview: true }, { untilConsole: 'Webview API not available for drag & drop' },
    async (s) => {
      const line = await s.waitConsole('Webview API not available for drag & drop');
      assert.equal(line.type, 'warning');
      assert.equal(await s.page.evaluate(() => window.__stub.listenOrder.length), 10);
    });
});

const vueFile = fs.readFileSync(path.join(__dirname, '..', '..', 'node_modules/vue/dist/vue.global.prod.js'), 'utf8');
for (const [name, content] of [
  ['fails its integrity check', vueFile.replace('Vue', 'Vuf')],
  ['cannot be fetched', null],
]) {
  test(`the view library ${name}: the root stays hidden and no command is sent`, async () => {
    const srv = await h.startServer({ '/vendor/vue.global.prod.js': content });
    try {
      const s = await h.openPage(suite.browser, srv, {}, { noWait: true });
      await s.page.waitForLoadState('load');
      await s.settleUi();
      assert.equal(await s.page.locator('#app').isVisible(), false);
      assert.deepEqual(await s.commandNames(), []);
      await s.page.close();
    } finally {
      srv.close();
    }
  });
}
