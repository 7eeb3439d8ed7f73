'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const suite = h.pageSuite();

const channels = [
  { nummer: 1, name: 'Portrait Retouch', type: 'AI', group: 'Studio', creditsPerImage: 2, hasMasking: true, hasUpscaling: true },
  { nummer: 0, id: 5, name: 'A/B: C', creditsPerImage: 0 },
  { nummer: 3, name: 'Plain', group: 'Basics' },
  { nummer: 0, name: 'Nameless number' },
  { nummer: 4, name: 'Single', type: 'Cutout', creditsPerImage: 1 },
];

function backend(extra = {}) {
  return { ...h.connectedBackend([]), channels, ...extra };
}

async function openWizard(s) {
  await s.page.click('.new-workflow-btn');
  await s.settleUi();
}

const item = (s, name) => s.page.locator('.channel-item', { has: s.page.locator(`.channel-name:text-is("${name}")`) });

// Opens the wizard, chooses the channel and continues to the folders.
async function toStepTwo(s, name) {
  await openWizard(s);
  await item(s, name).click();
  await s.page.click('.wizard-continue');
}

test('the channel list: features, group, type, credits; the search box has the focus', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await openWizard(s);
    assert.deepEqual(await s.calls('fetch_channels'), [{ cmd: 'fetch_channels', args: {} }]);
    assert.equal(await s.page.evaluate(() => document.activeElement.placeholder), 'Search channels...');
    assert.deepEqual(await s.page.locator('.channel-meta').allInnerTexts(), [
      'Studio · AI · 2 credits',
      'Processing · 1 credit',
      'Basics · Processing · 1 credit',
      'Processing · 1 credit',
      'Cutout · 1 credit',
    ]);
    assert.deepEqual(await item(s, 'Portrait Retouch').locator('.badge-sm').allInnerTexts(), ['Masking', 'Upscaling']);
    assert.equal(await item(s, 'Plain').locator('.badge-sm').count(), 0);
    assert.equal(await s.page.locator('.step-dot').nth(0).getAttribute('class'), 'step-dot active');
  });
});

for (const [search, names] of [
  ['', ['Portrait Retouch', 'A/B: C', 'Plain', 'Nameless number', 'Single']],
  ['PORT', ['Portrait Retouch']],
  ['basics', ['Plain']],
  ['stud', ['Portrait Retouch']],
  ['zzz', []],
]) {
  test(`searching "${search}" lists ${JSON.stringify(names)}`, async () => {
    await suite.withPage({ backend: backend() }, {}, async (s) => {
      await openWizard(s);
      await s.page.fill('.channel-search input', search);
      assert.deepEqual(await s.page.locator('.channel-name').allInnerTexts(), names);
      assert.equal(await s.page.locator('.no-channels').count(), names.length ? 0 : 1);
      if (!names.length) assert.equal((await s.text('.no-channels')).trim(), 'No channels found');
    });
  });
}

test('a failed channel fetch leaves the list empty', async () => {
  await suite.withPage({ backend: backend(), overrides: { fetch_channels: { error: 'Not connected' } } }, {},
    async (s) => {
      await openWizard(s);
      assert.ok(s.hasConsole('Failed to fetch channels: Not connected'));
      assert.equal((await s.text('.no-channels')).trim(), 'No channels found');
    });
});

test('choosing channels: number from nummer or id; one without a number never shows as chosen', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await openWizard(s);
    const cont = s.page.locator('.wizard-continue');
    assert.ok(await cont.isDisabled());
    await item(s, 'Nameless number').click();
    assert.equal(await s.page.locator('.channel-item.active').count(), 0);
    assert.ok(await cont.isDisabled());
    await item(s, 'A/B: C').click();
    assert.equal(await s.page.locator('.channel-item.active .channel-name').innerText(), 'A/B: C');
    assert.equal(await item(s, 'A/B: C').locator('.bi-check-circle-fill').count(), 1);
    assert.equal((await s.state('newWorkflow')).channelId, 5);
    assert.ok(await cont.isEnabled());
  });
});

test('Continue proposes the name and safe folders; Back and another channel keep them', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await toStepTwo(s, 'A/B: C');
    const folders = () => s.page.locator('.folder-input').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(await folders(), [
      '/home/ann/Tavrelund/A_B_ C/in',
      '/home/ann/Tavrelund/A_B_ C/out',
      '/home/ann/Tavrelund/A_B_ C/originals',
      '/home/ann/Tavrelund/A_B_ C/error',
    ]);
    assert.equal(await s.page.inputValue('#wfName'), 'A/B: C');
    assert.match(await s.text('.modal-panel-header'), /Configure Workflow\s+Channel: A\/B: C/);
    assert.deepEqual(await s.page.locator('.step-dot').evaluateAll((e) => e.map((x) => x.className)),
      ['step-dot done', 'step-dot active']);
    assert.equal(await s.page.getAttribute('.step-line', 'class'), 'step-line done');
    await s.page.click('button:has-text("Back")');
    await item(s, 'Single').click();
    await s.page.click('.wizard-continue');
    assert.equal(await s.page.inputValue('#wfName'), 'A/B: C');
    assert.equal((await folders())[0], '/home/ann/Tavrelund/A_B_ C/in');
    const form = await s.state('newWorkflow');
    assert.equal(form.channelId, 4);
    assert.equal(form.channelName, 'Single');
  });
});

test('all nine unsafe characters become "_"; an empty base path starts at the root', async () => {
  const odd = [{ nummer: 9, name: 'a/b\\c:d*e?f"g<h>i|j' }];
  await suite.withPage({ backend: backend({ channels: odd, basePath: '' }) }, {}, async (s) => {
    await openWizard(s);
    await s.page.locator('.channel-item').click();
    await s.page.click('.wizard-continue');
    assert.equal(await s.page.locator('.folder-input').first().inputValue(), '/a_b_c_d_e_f_g_h_i_j/in');
  });
});

test('turning originals off warns; "Keep originals" ticks it again, "Turn off" and a click outside leave it off', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    const warning = s.page.locator('.originals-overlay');
    await s.page.click('#keepOrig');
    assert.ok(await warning.isVisible());
    assert.match(await warning.innerText(), /Are you sure\?[\s\S]*Without originals, your source files will be deleted after processing\. This cannot be undone\./);
    await s.page.click('button:has-text("Keep originals")');
    assert.equal(await warning.count(), 0);
    assert.ok(await s.page.isChecked('#keepOrig'));
    assert.ok(await s.page.locator('.auto-clean').isVisible());

    await s.page.click('#keepOrig');
    await s.page.click('button:has-text("Turn off")');
    assert.equal(await s.page.isChecked('#keepOrig'), false);
    assert.ok(await s.page.locator('.folder-input').nth(2).isDisabled());
    assert.ok(await s.page.locator('.folder-browse-btn').nth(2).isDisabled());
    assert.equal(await s.page.locator('.auto-clean').count(), 0);

    await s.page.click('#keepOrig');
    assert.equal(await warning.count(), 0);
    await s.page.click('#keepOrig');
    await warning.click({ position: { x: 3, y: 3 } });
    assert.equal(await warning.count(), 0);
    assert.equal(await s.page.isChecked('#keepOrig'), false);
    assert.ok(await s.page.locator('.wizard-overlay').isVisible());
  });
});

test('opening the wizard again resets the form without a warning', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    await s.page.click('#keepOrig');
    await s.page.click('button:has-text("Turn off")');
    await s.page.locator('.wizard-overlay').click({ position: { x: 3, y: 3 } });
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
    await openWizard(s);
    assert.equal(await s.page.locator('.originals-overlay').count(), 0);
    const form = await s.state('newWorkflow');
    assert.equal(form.keepOriginals, true);
    assert.equal(form.channelId, null);
    assert.equal(await s.state('newWorkflowStep'), 1);
  });
});

test('the folder picker: starts at the field, a choice replaces it, a cancel keeps it, a failure alerts', async () => {
  await suite.withPage({ backend: backend(), dialogResult: '/picked/in' }, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    await s.page.locator('.folder-browse-btn').nth(0).click();
    await s.settleUi();
    assert.deepEqual((await s.calls('dialog.open'))[0].args,
      { directory: true, multiple: false, defaultPath: '/home/ann/Tavrelund/Plain/in', title: 'Select folder' });
    assert.equal(await s.page.locator('.folder-input').nth(0).inputValue(), '/picked/in');

    await s.page.locator('.folder-input').nth(1).fill('');
    await s.backend(() => (window.__stub.dialogResult = null));
    await s.page.locator('.folder-browse-btn').nth(1).click();
    await s.settleUi();
    assert.equal((await s.calls('dialog.open'))[1].args.defaultPath, '/home/ann/Tavrelund');
    assert.equal(await s.page.locator('.folder-input').nth(1).inputValue(), '');

    await s.backend(() => (window.__stub.dialogError = 'dialog busy'));
    await s.page.locator('.folder-browse-btn').nth(3).click();
    await s.settleUi();
    assert.deepEqual(s.dialogs, ['Could not open folder picker: dialog busy']);
    assert.ok(s.hasConsole('Folder dialog failed: dialog busy'));
  });
});

test('Create Workflow sends the record, opens the input folder, closes and loads the list', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await toStepTwo(s, 'Portrait Retouch');
    await s.page.fill('#wfName', ' Studio run ');
    await s.page.click('#recursiveWatch');
    await s.page.fill('.auto-clean-input', '14');
    await s.clearCalls();
    await s.page.click('.wizard-create');
    await s.settleUi();
    const [create] = await s.calls('create_workflow');
    const config = create.args.config;
    assert.match(config.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(Object.keys(config), ['id', 'name', 'channelName', 'channelId', 'folderIn', 'folderOut',
      'folderOriginals', 'folderError', 'keepOriginals', 'autoCleanDays', 'active', 'recursive']);
    assert.deepEqual({ ...config, id: undefined }, {
      id: undefined,
      name: ' Studio run ',
      channelName: 'Portrait Retouch',
      channelId: 1,
      folderIn: '/home/ann/Tavrelund/Portrait Retouch/in',
      folderOut: '/home/ann/Tavrelund/Portrait Retouch/out',
      folderOriginals: '/home/ann/Tavrelund/Portrait Retouch/originals',
      folderError: '/home/ann/Tavrelund/Portrait Retouch/error',
      keepOriginals: true,
      autoCleanDays: 14,
      active: true,
      recursive: false,
    });
    assert.deepEqual(await s.commandNames(), ['create_workflow', 'open_folder', 'get_workflows']);
    assert.deepEqual((await s.calls('open_folder'))[0].args, { path: '/home/ann/Tavrelund/Portrait Retouch/in' });
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
  });
});

test('without "Open IN folder after creating" nothing is opened; a failed open still closes the wizard', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    await s.page.click('#openAfter');
    await s.clearCalls();
    await s.page.click('.wizard-create');
    await s.settleUi();
    assert.deepEqual(await s.commandNames(), ['create_workflow', 'get_workflows']);
  });
  const setup = { backend: backend(), overrides: { open_folder: { error: 'Folder not found or inaccessible: /x' } } };
  await suite.withPage(setup, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    await s.page.click('.wizard-create');
    await s.settleUi();
    assert.ok(s.hasConsole('Open folder error: Folder not found or inaccessible: /x'));
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
    assert.equal((await s.calls('get_workflows')).length, 2);
  });
});

for (const [typed, sent] of [['', ''], ['2.5', 2.5], ['-3', -3]]) {
  test(`a days field of ${JSON.stringify(typed)} is sent as ${JSON.stringify(sent)}; a refusal alerts and keeps the wizard`, async () => {
    const error = 'invalid args `config` for command `create_workflow`: invalid type: string "", expected u32';
    const setup = { backend: backend(), overrides: { create_workflow: { error } } };
    await suite.withPage(setup, {}, async (s) => {
      await toStepTwo(s, 'Plain');
      await s.page.fill('.auto-clean-input', typed);
      await s.clearCalls();
      await s.page.click('.wizard-create');
      await s.settleUi();
      assert.equal((await s.calls('create_workflow'))[0].args.config.autoCleanDays, sent);
      assert.deepEqual(s.dialogs, ['Failed to create workflow: ' + error]);
      assert.ok(s.hasConsole('Create workflow error: ' + error));
      assert.deepEqual(await s.commandNames(), ['create_workflow']);
      assert.ok(await s.page.locator('.wizard-overlay').isVisible());
      assert.equal(await s.page.inputValue('#wfName'), 'Plain');
    });
  });
}

test('a layout that feeds itself is refused: the alert names it, the wizard keeps every value', async () => {
  const setup = { backend: backend(), overrides: { create_workflow: { pending: true } } };
  const refusal = 'The output folder lies inside the input folder, whose subfolders are watched';
  await suite.withPage(setup, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    const folders = s.page.locator('.folder-input');
    const inside = (await folders.nth(0).inputValue()) + '/done';
    await folders.nth(1).fill(inside);
    if (!(await s.page.isChecked('#recursiveWatch'))) await s.page.click('#recursiveWatch');
    const typed = await folders.evaluateAll((fields) => fields.map((f) => f.value));
    await s.page.click('.wizard-create');
    await s.settle('create_workflow', false, refusal);
    await s.settleUi();
    assert.deepEqual(s.dialogs, ['Failed to create workflow: ' + refusal]);
    assert.ok(await s.page.locator('.wizard-overlay').isVisible());
    assert.deepEqual(await folders.evaluateAll((fields) => fields.map((f) => f.value)), typed);
    assert.ok(await s.page.isChecked('#recursiveWatch'));
    assert.equal(await s.page.inputValue('#wfName'), 'Plain');

    // The user mends the field and creates again.
    await folders.nth(1).fill(typed[1].replace('/in/done', '/out'));
    await s.page.click('.wizard-create');
    await s.settle('create_workflow', true, null, 0);
    await s.settleUi();
    const calls = await s.calls('create_workflow');
    assert.equal(calls.length, 2);
    assert.equal(calls[1].args.config.folderOut, typed[1].replace('/in/done', '/out'));
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
  });
});

test('a double click on Create Workflow creates one workflow; the button waits for the answer', async () => {
  const setup = { backend: backend(), overrides: { create_workflow: { pending: true } } };
  await suite.withPage(setup, {}, async (s) => {
    await toStepTwo(s, 'Plain');
    await s.page.dblclick('.wizard-create');
    await s.settleUi();
    assert.equal((await s.calls('create_workflow')).length, 1);
    assert.ok(await s.page.locator('.wizard-create').isDisabled());
    await s.settle('create_workflow', true, null);
    await s.settleUi();
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
    assert.equal((await s.calls('create_workflow')).length, 1);
    // A refusal gives the button back.
    await toStepTwo(s, 'Plain');
    await s.page.click('.wizard-create');
    await s.settle('create_workflow', false, 'Workflow not found');
    await s.settleUi();
    assert.ok(await s.page.locator('.wizard-create').isEnabled());
  });
});

test('a channel list that answers after the wizard was closed and opened again is ignored', async () => {
  const setup = { backend: backend(), overrides: { fetch_channels: { pending: true } } };
  await suite.withPage(setup, {}, async (s) => {
    await openWizard(s);
    await s.page.click('.wizard-overlay button:has-text("Cancel")');
    await openWizard(s);
    await s.settle('fetch_channels', true, [channels[2]], 1);
    await s.settleUi();
    await s.settle('fetch_channels', true, channels, 0);
    await s.settleUi();
    assert.deepEqual(await s.page.locator('.channel-name').allInnerTexts(), ['Plain']);
    assert.equal(await s.page.evaluate(() => document.activeElement.placeholder), 'Search channels...');
  });
});

test('the wizard is completed with the keyboard alone', async () => {
  await suite.withPage({ backend: backend() }, {}, async (s) => {
    await s.tabTo('.new-workflow-btn');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.evaluate(() => document.activeElement.placeholder), 'Search channels...');
    const dialog = s.page.locator('.wizard-panel');
    assert.equal(await dialog.getAttribute('role'), 'dialog');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await s.page.locator('#' + (await dialog.getAttribute('aria-labelledby'))).innerText(), 'Choose a Channel');
    await s.tabTo('.channel-item:nth-child(3)');
    await s.page.keyboard.press(' ');
    await s.tabTo('.wizard-continue');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    assert.equal(await s.page.locator('#wizardTitle').innerText(), 'Configure Workflow');
    await s.tabTo('#wfName');
    await s.page.keyboard.press('Control+A');
    await s.page.keyboard.type('Keyed');
    await s.tabTo('#openAfter');
    await s.page.keyboard.press(' ');
    await s.tabTo('.wizard-create');
    await s.page.keyboard.press('Enter');
    await s.settleUi();
    const [call] = await s.calls('create_workflow');
    assert.equal(call.args.config.name, 'Keyed');
    assert.equal(call.args.config.channelId, 3);
    assert.equal(call.args.config.folderIn, '/home/ann/Tavrelund/Plain/in');
    assert.equal((await s.calls('open_folder')).length, 0);
    assert.equal(await s.page.locator('.wizard-overlay').count(), 0);
    // The focus is back where the wizard was opened.
    assert.match(await s.focusedClass(), /new-workflow-btn/);
  });
});
