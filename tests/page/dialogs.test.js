'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const update = (extra = {}) => ({ version: '1.1.0', currentVersion: '1.0.3', notes: null, pubDate: null, ...extra });

test('delete: confirmation names the workflow; Delete removes it, collapses the cards and reloads', async () => {
  const backend = h.connectedBackend([h.workflow('a'), h.workflow('b')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.locator('.workflow-card-header').nth(1).click();
    await s.page.click('.delete-btn');
    assert.match(await s.text('.delete-overlay'),
      /Delete workflow\?[\s\S]*This will stop watching Flow b\.[\s\S]*The folders and their files will not be deleted\./);
    assert.equal(await s.page.locator('.delete-overlay .btn-close').count(), 0);
    await s.clearCalls();
    await s.page.click('.delete-confirm');
    await s.settleUi();
    assert.deepEqual((await s.calls()).slice(0, 2).map((c) => [c.cmd, c.args]),
      [['delete_workflow', { id: 'b' }], ['get_workflows', {}]]);
    assert.equal(await s.page.locator('.delete-overlay').count(), 0);
    assert.equal(await s.state('expanded'), null);
  });
});

test('delete: Cancel and a click outside close without a command; a failure keeps the dialog', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend, overrides: { delete_workflow: { error: 'poisoned lock: another task failed inside' } } },
    {}, async (s) => {
      await s.page.locator('.workflow-card-header').click();
      await s.page.click('.delete-btn');
      await s.page.click('.delete-overlay button:has-text("Cancel")');
      assert.equal(await s.page.locator('.delete-overlay').count(), 0);
      await s.page.click('.delete-btn');
      await s.page.locator('.delete-overlay').click({ position: { x: 3, y: 3 } });
      assert.equal(await s.page.locator('.delete-overlay').count(), 0);
      assert.deepEqual(await s.calls('delete_workflow'), []);
      await s.page.click('.delete-btn');
      await s.page.click('.delete-confirm');
      await s.settleUi();
      assert.ok(s.hasConsole('Delete error: poisoned lock: another task failed inside'));
      assert.ok(await s.page.locator('.delete-overlay').isVisible());
      assert.ok(await s.page.locator('.workflow-card-body').isVisible());
    });
});

for (const [serverUrl, host, home] of [
  ['https://srv.example:8443///', 'srv.example:8443', 'https://srv.example:8443/'],
  ['https://srv.example:443/', 'srv.example', 'https://srv.example:443/'],
  ['', 'cloud.tavrelund.com', 'https://cloud.tavrelund.com/'],
  ['not a url', 'cloud.tavrelund.com', 'not a url/'],
]) {
  test(`About with server ${JSON.stringify(serverUrl)} shows ${host} and opens ${home}`, async () => {
    const backend = { config: { serverUrl, apiBase: '/webadmin/api', username: null, clientId: 'c' } };
    await suite.withPage({ backend }, {}, async (s) => {
      await s.page.click('.about-link');
      const about = s.page.locator('.about-overlay');
      assert.match(await about.innerText(), /About Tavrelund Connect[\s\S]*Version 1\.0\.3[\s\S]*Local hotfolder companion for the Tavrelund Cloud image-processing service\.[\s\S]*This application bundles open-source components\./);
      assert.equal(await s.text('.about-home'), host);
      await s.page.click('.about-home');
      await s.page.click('.about-oss');
      await s.settleUi();
      assert.deepEqual((await s.calls('open_url')).map((c) => c.args.url), [home, home.slice(0, -1) + '/#/oss-attribution']);
      assert.equal(new URL(s.page.url()).pathname, '/index.html');
      await s.page.click('.about-overlay button:has-text("Close")');
      assert.equal(await about.count(), 0);
    });
  });
}

test('About link failures go to the console', async () => {
  await suite.withPage({ overrides: { open_url: { error: 'Refusing to open non-http(s) URL: x' } } }, {},
    async (s) => {
      await s.page.click('.about-link');
      await s.page.click('.about-oss');
      await s.page.click('.about-home');
      await s.settleUi();
      assert.ok(s.hasConsole('Open OSS attribution error: Refusing to open non-http(s) URL: x'));
      assert.ok(s.hasConsole('Open app home error: Refusing to open non-http(s) URL: x'));
    });
});

test('logout: Cancel has the focus; Log out saves the configuration without token and shows the connect screen', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.page.evaluate(() => {
      const vm = document.querySelector('#app').__vue_app__._container._vnode.component.proxy;
      vm.showManualLogin = true;
      vm.loginForm.username = 'ann';
      vm.loginForm.password = 'secret';
    });
    await s.page.click('[title="Log out"]');
    await s.settleUi();
    assert.match(await s.text('.logout-overlay'),
      /Log out\?[\s\S]*Log out of Tavrelund Connect\?[\s\S]*You'll need to sign in again at srv\.example:8443 to continue uploading\./);
    assert.equal(await s.page.evaluate(() => document.activeElement.innerText.trim()), 'Cancel');
    await s.clearCalls();
    await s.page.click('.logout-confirm');
    await s.settleUi();
    assert.deepEqual(await s.calls(), [{
      cmd: 'save_config',
      args: { config: { serverUrl: 'https://srv.example:8443', apiBase: '/webadmin/api', username: 'ann', clientId: 'c-1', authToken: null } },
    }]);
    assert.ok(await s.page.locator('.connect-screen').isVisible());
    assert.equal(await s.page.inputValue('#loginServerUrl'), 'https://srv.example:8443');
    assert.equal(await s.page.inputValue('#loginUsername'), 'ann');
    assert.equal(await s.page.inputValue('#loginPassword'), '');
    assert.deepEqual(await s.state('workflows'), []);
  });
});

test('a failed logout leaves the main screen', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend, overrides: { save_config: { error: 'Permission denied (os error 13)' } } }, {},
    async (s) => {
      await s.page.click('[title="Log out"]');
      await s.page.click('.logout-confirm');
      await s.settleUi();
      assert.ok(await s.page.locator('.app-container').isVisible());
      assert.equal(await s.page.locator('.logout-overlay').count(), 0);
      assert.equal(await s.page.locator('.workflow-card').count(), 1);
    });
});

test('update banner: versions, notes on separate lines, no notes paragraph without notes, dismissal', async () => {
  await suite.withPage({ backend: h.connectedBackend([]) }, {}, async (s) => {
    await s.emit('update-available', update({ notes: 'Faster uploads\nFewer retries' }));
    await s.settleUi();
    assert.match(await s.text('.update-banner'), /Update available\s+1\.0\.3 → 1\.1\.0/);
    assert.equal(await s.text('.update-notes'), 'Faster uploads\nFewer retries');
    const box = await s.page.locator('.update-notes').boundingBox();
    assert.ok(box.height > 25, 'two lines');
    assert.equal(await s.page.getAttribute('.update-dismiss', 'title'), 'Remind me later');
    await s.emit('update-available', update({ notes: '' }));
    await s.settleUi();
    assert.equal(await s.page.locator('.update-notes').count(), 0);
    await s.page.click('.update-dismiss');
    assert.equal(await s.page.locator('.update-banner').count(), 0);
  });
});

test('the update banner keeps 12 px to every side, the list below included', async () => {
  await suite.withPage({ backend: h.connectedBackend([h.workflow('a')]) }, {}, async (s) => {
    await s.emit('update-available', update());
    await s.settleUi();
    const margins = await s.page.locator('.update-banner').evaluate((el) => {
      const c = getComputedStyle(el);
      return [c.marginTop, c.marginRight, c.marginBottom, c.marginLeft];
    });
    assert.deepEqual(margins, ['12px', '12px', '12px', '12px']);
    const banner = await s.page.locator('.update-banner').boundingBox();
    const list = await s.page.locator('.workflow-list').boundingBox();
    assert.equal(list.y - (banner.y + banner.height), 12);
  });
});

test('an update announced on the connect screen shows on the main screen after login', async () => {
  await suite.withPage({}, {}, async (s) => {
    await s.emit('update-available', update());
    await s.settleUi();
    assert.equal(await s.page.locator('.update-banner').count(), 0);
    await s.emit('pairing-success', { serverUrl: 'https://srv', apiBase: '/webadmin/api', username: 'ann', clientId: 'c' });
    await s.settleUi();
    assert.ok(await s.page.locator('.update-banner').isVisible());
  });
});

for (const [payload, line, width] of [
  [{ downloaded: 52428800, total: 104857600 }, 'Downloading… 50% (50 MB / 100 MB)', '50%'],
  [JSON.stringify({ downloaded: 1048576 * 3, total: 1048576 * 7 }), 'Downloading… 43% (3 MB / 7 MB)', '43%'],
  [{ downloaded: 5000, total: 0 }, 'Starting download…', '0%'],
  [{}, 'Starting download…', '0%'],
  ['not json', 'Starting download…', '0%'],
]) {
  test(`install progress ${JSON.stringify(payload)} reads "${line}"`, async () => {
    const setup = { backend: h.connectedBackend([]), overrides: { install_update: { pending: true } } };
    await suite.withPage(setup, {}, async (s) => {
      await s.emit('update-available', update());
      await s.settleUi();
      await s.page.click('.update-install');
      await s.emit('update-download-progress', payload);
      await s.settleUi();
      assert.equal(await s.text('.update-progress-text'), line);
      assert.equal(await s.page.locator('.update-progress .progress-bar').evaluate((e) => e.style.width), width);
      assert.equal(await s.page.locator('.update-dismiss').count(), 0);
      assert.equal(await s.page.locator('.update-install').count(), 0);
    });
  });
}

test('an install failure midway shows the last figures, then the backend text and the button again', async () => {
  const setup = { backend: h.connectedBackend([]), overrides: { install_update: { pending: true } } };
  await suite.withPage(setup, {}, async (s) => {
    await s.emit('update-available', update());
    await s.settleUi();
    await s.page.click('.update-install');
    await s.page.click('.update-install').catch(() => {});
    await s.emit('update-download-progress', { downloaded: 52428800, total: 104857600 });
    await s.emit('update-install-starting', null);
    await s.settleUi();
    assert.ok(s.hasConsole('Update install starting — app will restart'));
    assert.equal(await s.text('.update-progress-text'), 'Downloading… 50% (50 MB / 100 MB)');
    await s.settle('install_update', false, 'Update install failed: signature mismatch');
    await s.settleUi();
    assert.equal(await s.text('.update-error'), 'Update install failed: signature mismatch');
    assert.ok(s.hasConsole('Update install failed: Update install failed: signature mismatch'));
    assert.ok(await s.page.locator('.update-install').isVisible());
    assert.ok(await s.page.locator('.update-dismiss').isVisible());
    assert.equal((await s.calls('install_update')).length, 1);
    // a new announcement clears the error line
    await s.emit('update-available', update());
    await s.settleUi();
    assert.equal(await s.page.locator('.update-error').count(), 0);
  });
});

test('install answering without a restart, and the updater not being configured', async () => {
  const setup = { backend: h.connectedBackend([]), overrides: { install_update: { value: null } } };
  await suite.withPage(setup, {}, async (s) => {
    await s.emit('update-available', update());
    await s.settleUi();
    await s.page.click('.update-install');
    await s.settleUi();
    assert.equal(await s.text('.update-error'),
      'Update install completed but did not restart — try relaunching manually.');
    assert.ok(await s.page.locator('.update-install').isVisible());
  });
  await suite.withPage({ backend: h.connectedBackend([]) }, {}, async (s) => {
    await s.emit('update-available', update());
    await s.settleUi();
    await s.page.click('.update-install');
    await s.settleUi();
    assert.equal(await s.text('.update-error'), 'Updater not configured: no endpoints');
  });
});

test('Escape closes each dialog like a click outside; the card, its folders and the tile act on Enter and Space', async () => {
  const backend = h.connectedBackend([h.workflow('a')]);
  await suite.withPage({ backend }, {}, async (s) => {
    await s.tabTo('[aria-label="About"]');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.match(await s.focusedClass(), /modal-panel/);
    await s.page.keyboard.press('Escape');
    await s.settleUi();
    assert.equal(await s.page.locator('.about-overlay').count(), 0);

    await s.tabTo('.workflow-card-header');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.getAttribute('.workflow-card-header', 'aria-expanded'), 'true');
    await s.tabTo('.folder-row');
    await s.page.keyboard.press(' ');
    assert.deepEqual(await s.calls('open_folder'), [{ cmd: 'open_folder', args: { path: '/home/ann/Tavrelund/a/in' } }]);

    await s.tabTo('.delete-btn');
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
  await suite.withPage({ backend }, {}, async (s) => {
    await s.emit('update-available', update());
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
