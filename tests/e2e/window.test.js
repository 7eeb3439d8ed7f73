'use strict';
// The real program window under Xvfb, driven by WebKitWebDriver: a pairing link pairs with the
// demo server, the wizard creates a workflow, and one file goes through it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Driver } = require('./webdriver');
const { tempHome, startDemoServer, pairingLink, waitForFile } = require('./fixtures');

const binary = process.env.TAVRELUND_BINARY;
const demoServer = process.env.TAVRELUND_DEMO_SERVER;

test('pair by link, create a workflow in the wizard, process one file', { skip: !binary || !demoServer }, async () => {
  const dirs = tempHome();
  const env = { ...process.env, ...dirs };
  const server = await startDemoServer(demoServer, env);
  const d = await Driver.start({ binary, args: ['--automation', pairingLink(server.url)], env });
  try {
    const js = (body) => d.execute(body);
    await d.waitFor('the main screen after pairing', () => js("return !!document.querySelector('.app-container')"), 60000);

    await d.click(await d.find('.new-workflow-btn'));
    await d.waitFor('the channel list', () => js("return document.querySelectorAll('.channel-item').length >= 1"));
    const names = await js("return Array.from(document.querySelectorAll('.channel-name'), e => e.textContent)");
    const index = names.indexOf('Portrait');
    assert.ok(index >= 0, `channels: ${names}`);
    await d.click((await d.findAll('.channel-item'))[index]);
    await d.click(await d.find('.wizard-continue'));
    await d.waitFor('step 2', () => js("return !!document.querySelector('#openAfter')"));
    // nothing to open in a file manager here
    await d.click(await d.find('#openAfter'));
    const folders = await js("return Array.from(document.querySelectorAll('.folder-input'), e => e.value)");
    const base = path.join(dirs.HOME, 'Tavrelund', 'Portrait');
    assert.deepEqual(folders, ['in', 'out', 'originals', 'error'].map((f) => path.join(base, f)));
    await d.click(await d.find('.wizard-create'));
    await d.waitFor('the new card', () => js("return document.querySelectorAll('.workflow-card').length === 1"));
    assert.equal(await d.text(await d.find('.footer-watching')), 'Watching 1 folder');

    const content = Buffer.from('not really a picture, but the demo server returns it as it came\n');
    fs.writeFileSync(path.join(base, 'in', 'photo.jpg'), content);
    const result = path.join(base, 'out', 'photo.jpg');
    await waitForFile(result, 90000);
    assert.deepEqual(fs.readFileSync(result), content);
    assert.deepEqual(fs.readFileSync(path.join(base, 'originals', 'photo.jpg')), content);

    await d.waitFor('the footer count', async () =>
      (await d.text(await d.find('.footer-processed'))) === '1 processed this session', 30000);
    await d.click(await d.find('.workflow-card-header'));
    await d.waitFor('the success entry', () => js(
      "const e = document.querySelector('.activity-entry');" +
      "return !!e && e.querySelector('.activity-file').textContent === 'photo.jpg' && !!e.querySelector('.bi-check-circle-fill')"));
    assert.equal(await js("return document.querySelector('.connection-badge').textContent.trim()"), 'Connected');
  } finally {
    await d.quit();
    server.proc.kill('SIGTERM');
  }
});
