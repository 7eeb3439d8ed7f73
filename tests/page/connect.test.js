'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

async function fillForm(s, serverUrl, username, password) {
  await s.page.click('text=Enter server details');
  await s.page.fill('#loginServerUrl', serverUrl);
  await s.page.fill('#loginUsername', username);
  await s.page.fill('#loginPassword', password);
}

for (const [typed, sent] of [
  ['https://srv.example:8443///', 'https://srv.example:8443'],
  ['srv.local/', 'srv.local'],
  ['https://srv.example/base', 'https://srv.example/base'],
]) {
  test(`login sends the server URL "${typed}" as "${sent}", user and password as typed`, async () => {
    await suite.withPage({}, {}, async (s) => {
      await fillForm(s, typed, ' ann ', ' pw ');
      await s.page.press('#loginPassword', 'Enter');
      await s.settleUi();
      assert.deepEqual(await s.calls('connect_to_server'), [
        { cmd: 'connect_to_server', args: { serverUrl: sent, username: ' ann ', password: ' pw ' } },
      ]);
      assert.ok(await s.page.locator('.app-container').isVisible());
      assert.equal((await s.calls('get_workflows')).length, 1);
    });
  });
}

test('a field left empty holds the form back', async () => {
  await suite.withPage({}, {}, async (s) => {
    await fillForm(s, 'https://srv', '', 'pw');
    await s.page.click('button[type=submit]');
    await s.settleUi();
    assert.deepEqual(await s.calls('connect_to_server'), []);
    assert.equal(await s.page.evaluate(() => document.querySelector('#loginUsername').matches(':invalid')), true);
  });
});

test('while the login runs the button reads "Connecting..." and is disabled until the list has loaded', async () => {
  const setup = { overrides: { connect_to_server: { pending: true }, get_workflows: { pending: true } } };
  await suite.withPage(setup, {}, async (s) => {
    await fillForm(s, 'https://srv', 'ann', 'pw');
    await s.page.click('button[type=submit]');
    await s.settleUi();
    const button = s.page.locator('button[type=submit]');
    assert.equal((await button.innerText()).trim(), 'Connecting...');
    assert.ok(await button.isDisabled());
    assert.equal(await s.page.locator('button[type=submit] .spinner-border').count(), 1);
    await s.settle('connect_to_server', true, { serverUrl: 'https://srv', apiBase: '/webadmin/api', username: 'ann', clientId: 'c' });
    await s.settleUi();
    // main screen shows, the load is still running
    assert.ok(await s.page.locator('.app-container').isVisible());
    assert.equal(await s.state('connecting'), true);
    await s.settle('get_workflows', true, []);
    await s.settleUi();
    assert.equal(await s.state('connecting'), false);
  });
});

for (const [name, error, shown] of [
  ['a text', 'Login failed (401 Unauthorized)', 'Login failed (401 Unauthorized)'],
  ['an error object', { message: 'socket closed' }, 'socket closed'],
  ['nothing readable', 42, 'Connection failed'],
]) {
  test(`a failed login with ${name} shows "${shown}" and keeps the fields`, async () => {
    const setup = { overrides: { connect_to_server: { pending: true } } };
    await suite.withPage(setup, {}, async (s) => {
      await fillForm(s, 'https://srv', 'ann', 'pw');
      await s.page.click('button[type=submit]');
      await s.settleUi();
      await s.page.evaluate((e) => window.__settle('connect_to_server', false, e), error);
      await s.settleUi();
      assert.equal(await s.text('.login-error'), shown);
      assert.equal(await s.page.inputValue('#loginPassword'), 'pw');
      assert.equal((await s.page.locator('button[type=submit]').innerText()).trim(), 'Connect');
      assert.ok(await s.page.locator('.connect-screen').isVisible());
    });
  });
}

test('a pairing error shows in the form only once it is opened, with its prefix', async () => {
  await suite.withPage({}, {}, async (s) => {
    await s.emit('pairing-error', 'Invalid pairing token');
    await s.settleUi();
    assert.equal(await s.page.locator('.login-error').count(), 0);
    assert.ok(s.hasConsole('Pairing error: Invalid pairing token'));
    await s.page.click('text=Enter server details');
    assert.equal(await s.text('.login-error'), 'Pairing failed: Invalid pairing token');
  });
});

test('a pairing success switches to the main screen, fills the form and loads the list; the old error stays', async () => {
  const wfs = [h.workflow('a')];
  const backend = { workflows: wfs, statuses: { a: h.status(true) } };
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.click('text=Enter server details');
    await s.emit('pairing-error', 'expired');
    await s.emit('auth-expired', 'Session expired — please re-pair the app');
    await s.emit('pairing-success', { serverUrl: 'https://paired:8443', apiBase: '/webadmin/api', username: null, clientId: 'c' });
    await s.settleUi();
    assert.ok(await s.page.locator('.app-container').isVisible());
    assert.equal(await s.text('.connection-badge'), 'Connected');
    assert.equal(await s.page.locator('.auth-expired-banner').count(), 0);
    assert.equal(await s.page.locator('.workflow-card').count(), 1);
    // back on the connect screen the form shows the paired server and the old error
    await s.emit('auth-expired', 'x');
    await s.settleUi();
    await s.page.click('button:has-text("Reconnect")');
    await s.page.click('text=Enter server details');
    assert.equal(await s.page.inputValue('#loginServerUrl'), 'https://paired:8443');
    assert.equal(await s.page.inputValue('#loginUsername'), '');
    assert.equal(await s.text('.login-error'), 'Pairing failed: expired');
  });
});

test('a pairing success on the main screen replaces the configuration and loads the list again', async () => {
  const wfs = [h.workflow('a')];
  await suite.withPage({ backend: h.connectedBackend(wfs) }, {}, async (s) => {
    await s.clearCalls();
    await s.emit('pairing-success', { serverUrl: 'https://other:9443', apiBase: '/webadmin/api', username: 'bo', clientId: 'c' });
    await s.settleUi();
    assert.deepEqual(await s.commandNames(), ['get_workflows', 'get_workflow_status', 'get_workflow_activity']);
    await s.page.click('[title="Log out"]');
    assert.match(await s.text('.logout-overlay .modal-panel-body'), /sign in again at other:9443 to continue/);
  });
});
