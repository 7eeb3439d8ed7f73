'use strict';
// Serves the real page files (with the library files mapped as the program embeds them) on
// loopback and opens them in headless Debian chromium with a recording stand-in for the shell's
// bridge object.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const uiDir = path.join(root, 'ui');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

function vendorMap() {
  const map = new Map();
  for (const line of fs.readFileSync(path.join(uiDir, 'vendor-files.txt'), 'utf8').split('\n')) {
    const t = line.trim();
    if (!t || t.startsWith('#')) continue;
    const [url, file] = t.split(/\s+/);
    map.set('/' + url, path.join(root, file));
  }
  return map;
}

// Answers like the program's asset lookup: known files only, query ignored. `overrides` maps a
// path to other content, or to null for "not found".
function startServer(overrides = {}) {
  const vendor = vendorMap();
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = vendor.get(urlPath);
    if (!file && ['/index.html', '/js/app.js', '/css/app.css'].includes(urlPath)) {
      file = path.join(uiDir, urlPath);
    }
    if (urlPath in overrides && overrides[urlPath] === null) {
      res.writeHead(404);
      res.end();
      return;
    }
    if (urlPath in overrides) {
      res.writeHead(200, { 'content-type': types[path.extname(urlPath)] });
      res.end(overrides[urlPath]);
      return;
    }
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Runs in the page before any page script: the stand-in for window.__TAVRELUND__.
function installStub(setup) {
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const state = {
    calls: [],
    listeners: {},
    listenOrder: [],
    dragHandlers: [],
    pending: {},
    overrides: setup.overrides || {},
    dialogResult: setup.dialogResult === undefined ? null : setup.dialogResult,
    dialogError: setup.dialogError || null,
    backend: Object.assign(
      {
        config: { serverUrl: '', apiBase: '/webadmin/api', username: null, clientId: 'c-1' },
        connected: false,
        basePath: '/home/ann/Tavrelund',
        workflows: [],
        statuses: {},
        activity: {},
        channels: [],
        dropCount: 0,
      },
      setup.backend || {},
    ),
  };
  const b = state.backend;
  const defaults = {
    get_config: () => b.config,
    is_connected: () => b.connected,
    get_default_base_path: () => b.basePath,
    get_workflows: () => b.workflows,
    get_workflow_status: (a) => b.statuses[a.id] ?? null,
    get_workflow_activity: (a) => b.activity[a.id] ?? [],
    fetch_channels: () => b.channels,
    connect_to_server: (a) => ({ serverUrl: a.serverUrl, apiBase: '/webadmin/api', username: a.username, clientId: 'c-1' }),
    toggle_workflow: (a) => b.statuses[a.id] ?? null,
    create_workflow: (a) => a.config,
    delete_workflow: () => null,
    open_folder: () => null,
    open_url: () => null,
    save_config: () => null,
    drop_files: () => b.dropCount,
    install_update: () => Promise.reject('Updater not configured: no endpoints'),
  };
  window.__TAVRELUND__ = {
    core: {
      invoke(cmd, args) {
        state.calls.push({ cmd, args: clone(args) });
        const o = state.overrides[cmd];
        if (o && o.pending) {
          return new Promise((res, rej) => (state.pending[cmd] = state.pending[cmd] || []).push({ res, rej }));
        }
        if (o && 'error' in o) return Promise.reject(o.error);
        if (o && 'value' in o) return Promise.resolve(clone(o.value));
        if (o && 'values' in o) return Promise.resolve(clone(o.values.length > 1 ? o.values.shift() : o.values[0]));
        const f = defaults[cmd];
        if (!f) return Promise.reject(`Command ${cmd} not found`);
        return Promise.resolve(f(args)).then(clone);
      },
    },
    event: {
      listen(name, handler) {
        state.listenOrder.push(name);
        if (setup.failListen === name) return Promise.reject('listen refused');
        (state.listeners[name] = state.listeners[name] || []).push(handler);
        // As the shell does: what was sent before this first listener comes right after the
        // answer, before the page's next call is answered.
        const held = (setup.held || {})[name] || [];
        delete (setup.held || {})[name];
        queueMicrotask(() => held.forEach((payload) => handler({ event: name, payload })));
        return Promise.resolve(() => {});
      },
    },
    app: {
      getVersion() {
        return setup.versionError ? Promise.reject('version unavailable') : Promise.resolve('1.0.3');
      },
    },
    dialog: {
      open(options) {
        state.calls.push({ cmd: 'dialog.open', args: clone(options) });
        if (state.dialogError) return Promise.reject(state.dialogError);
        return Promise.resolve(state.dialogResult);
      },
    },
    webview: {
      getCurrentWebview() {
        return {
          onDragDropEvent(handler) {
            state.dragHandlers.push(handler);
            return Promise.resolve(() => {});
          },
        };
      },
    },
  };
  if (setup.noWebview) delete window.__TAVRELUND__.webview;
  if (setup.noDialog) delete window.__TAVRELUND__.dialog;
  window.__stub = state;
  window.__emit = (name, payload) => (state.listeners[name] || []).forEach((h) => h({ event: name, payload }));
  window.__drag = (payload) => state.dragHandlers.forEach((h) => h({ payload }));
  // Answers the pending call of `cmd` at `index` in the order they were made (the oldest by default).
  window.__settle = (cmd, ok, value, index = 0) => {
    const [p] = state.pending[cmd].splice(index, 1);
    if (ok) p.res(value);
    else p.rej(value);
  };
}

class PageSession {
  constructor(page, consoleLines, dialogs) {
    this.page = page;
    this.consoleLines = consoleLines;
    this.dialogs = dialogs;
  }

  calls(cmd) {
    return this.page.evaluate((c) => window.__stub.calls.filter((x) => !c || x.cmd === c), cmd);
  }

  commandNames() {
    return this.page.evaluate(() => window.__stub.calls.map((x) => x.cmd));
  }

  clearCalls() {
    return this.page.evaluate(() => {
      window.__stub.calls.length = 0;
    });
  }

  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
  }

  drag(payload) {
    return this.page.evaluate((p) => window.__drag(p), payload);
  }

  settle(cmd, ok, value, index = 0) {
    return this.page.evaluate(([c, o, v, i]) => window.__settle(c, o, v, i), [cmd, ok, value, index]);
  }

  // A field of the page's reactive state.
  state(field) {
    return this.page.evaluate((f) => {
      const v = document.querySelector('#app').__vue_app__._container._vnode.component.proxy[f];
      return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
    }, field);
  }

  backend(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  // Waits for a console line starting with `prefix`, returns it.
  async waitConsole(prefix, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const hit = this.consoleLines.find((l) => l.text.startsWith(prefix));
      if (hit) return hit;
      if (Date.now() > end) {
        throw new Error(`no console line "${prefix}"; saw:\n${this.consoleLines.map((l) => l.text).join('\n')}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  hasConsole(prefix) {
    return this.consoleLines.some((l) => l.text.startsWith(prefix));
  }

  // Lets queued promise callbacks and rendering run.
  settleUi() {
    return this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }

  text(selector) {
    return this.page.locator(selector).innerText();
  }

  // Presses Tab until the focused element matches `selector`.
  async tabTo(selector, limit = 40) {
    for (let i = 0; i < limit; i++) {
      await this.page.keyboard.press('Tab');
      if (await this.page.evaluate((sel) => document.activeElement.matches(sel), selector)) return;
    }
    throw new Error(`Tab never reached ${selector}`);
  }

  focusedClass() {
    return this.page.evaluate(() => document.activeElement.className);
  }
}

// One context per browser and time zone; each test gets a page of its own in it.
const contexts = new WeakMap();
async function contextFor(browser, timezoneId) {
  if (!contexts.has(browser)) contexts.set(browser, new Map());
  const byZone = contexts.get(browser);
  if (!byZone.has(timezoneId)) {
    byZone.set(timezoneId, browser.newContext({ viewport: { width: 420, height: 600 }, timezoneId, locale: 'en-US' }));
  }
  return byZone.get(timezoneId);
}

// Opens the page; waits until start-up has ended unless `noWait`.
async function openPage(browser, server, setup = {}, options = {}) {
  const context = await contextFor(browser, options.timezoneId || 'UTC');
  const page = await context.newPage();
  const consoleLines = [];
  const dialogs = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => consoleLines.push({ type: 'pageerror', text: String(err) }));
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    await d.dismiss();
  });
  await page.addInitScript(installStub, setup);
  await page.goto(server.url + '/index.html');
  const s = new PageSession(page, consoleLines, dialogs);
  if (!options.noWait) {
    await page.waitForFunction(() => !document.querySelector('#app[v-cloak]'));
    await s.waitConsole(options.untilConsole || 'Drag & drop handler registered via webview API');
    await s.settleUi();
  }
  return s;
}

async function withPage(browser, server, setup, options, fn) {
  const s = await openPage(browser, server, setup, options);
  try {
    await fn(s);
  } finally {
    await s.page.close();
  }
}

// A test file's server and browser: started before its first test and closed after its last.
// `withPage` opens a page on them.
function pageSuite() {
  const suite = {
    withPage: (setup, options, fn) => withPage(suite.browser, suite.server, setup, options, fn),
  };
  before(async () => {
    suite.server = await startServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser.close();
    suite.server.close();
  });
  return suite;
}

function workflow(id, extra = {}) {
  return {
    id,
    name: `Flow ${id}`,
    channelName: `Channel ${id}`,
    channelId: 7,
    folderIn: `/home/ann/Tavrelund/${id}/in`,
    folderOut: `/home/ann/Tavrelund/${id}/out`,
    folderOriginals: `/home/ann/Tavrelund/${id}/originals`,
    folderError: `/home/ann/Tavrelund/${id}/error`,
    keepOriginals: true,
    autoCleanDays: 30,
    active: true,
    recursive: true,
    ...extra,
  };
}

function status(active, processedToday = 0) {
  return { active, processedToday, errorsToday: 0, lastActivity: null };
}

// A connected backend with the given workflows, each active with no counts.
function connectedBackend(workflows, extra = {}) {
  const statuses = {};
  for (const wf of workflows) statuses[wf.id] = status(wf.active);
  return {
    config: { serverUrl: 'https://srv.example:8443', apiBase: '/webadmin/api', username: 'ann', clientId: 'c-1' },
    connected: true,
    workflows,
    statuses,
    ...extra,
  };
}

module.exports = { startServer, launchBrowser, openPage, withPage, pageSuite, workflow, status, connectedBackend };
