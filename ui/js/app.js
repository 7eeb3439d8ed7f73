'use strict';

// The hosted service, used for links when no server is configured.
const defaultServiceUrl = 'https://cloud.tavrelund.com';

function getShellApi() {
  return window.__TAVRELUND__;
}

function invoke(cmd, args) {
  return getShellApi().core.invoke(cmd, args ?? {});
}

function listen(event, handler) {
  return getShellApi().event.listen(event, handler);
}

function emptyWorkflow() {
  return {
    name: '',
    channelName: '',
    channelId: null,
    folderIn: '',
    folderOut: '',
    folderOriginals: '',
    folderError: '',
    keepOriginals: true,
    autoCleanDays: 30,
    openAfterCreate: true,
    recursive: true,
  };
}

// crypto.randomUUID needs a secure context, which a custom scheme may not be.
function newUuid() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function withoutTrailingSlashes(text) {
  return text.replace(/\/+$/, '');
}

// Processing events carry JSON text; anything unreadable gives null.
function parseJsonObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' ? value : null;
  } catch (e) {
    return null;
  }
}

// A channel's number: `nummer` unless 0, else `id`; null when it has neither.
function channelNumber(ch) {
  if (ch.nummer) return ch.nummer;
  return ch.id ?? null;
}

const MB = 1048576;

// Counts the wizard's openings, so a channel list that answers after a newer opening is dropped.
let wizardOpenings = 0;

// The open dialogs, the top one last. While one is open it holds the keyboard: everything
// outside it is inert, Tab and Shift+Tab cycle through its own controls, Escape closes it, and
// on closing the focus goes back to the control that opened it.
const openDialogs = [];
// The elements this page made inert, so that only those are given back.
let madeInert = [];

const tabbableSelector = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function tabbablesIn(panel) {
  return Array.from(panel.querySelectorAll(tabbableSelector)).filter(
    (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden',
  );
}

// Makes everything but the top dialog inert: the siblings of each element on the way from its
// overlay up to the page's root. Run again as the page changes, for what appeared behind it.
function applyInert() {
  const wanted = [];
  const top = openDialogs[openDialogs.length - 1];
  const root = document.getElementById('app');
  for (let el = top && top.overlay; el && el !== root && el.parentElement; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      if (sibling !== el) wanted.push(sibling);
    }
  }
  for (const el of madeInert) {
    if (!wanted.includes(el)) el.removeAttribute('inert');
  }
  madeInert = madeInert.filter((el) => wanted.includes(el));
  for (const el of wanted) {
    if (!el.hasAttribute('inert')) {
      el.setAttribute('inert', '');
      madeInert.push(el);
    }
  }
}

// The next control in the dialog from the focused element, in document order, going round.
function cycleFocus(panel, backwards) {
  const items = tabbablesIn(panel);
  if (items.length === 0) {
    panel.focus({ preventScroll: true });
    return;
  }
  const active = document.activeElement;
  let index = items.indexOf(active);
  if (index < 0) {
    // On the panel itself, in a non-tabbable part of it, or outside: the nearest one in order.
    const inside = panel.contains(active);
    const after = inside
      ? items.findIndex((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)
      : -1;
    if (!inside || after < 0) index = backwards ? 0 : -1;
    else index = backwards ? after : after - 1;
  }
  const next = (index + (backwards ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

document.addEventListener('keydown', (event) => {
  const top = openDialogs[openDialogs.length - 1];
  if (!top) return;
  if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    cycleFocus(top.panel, event.shiftKey);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    top.close();
  }
});

// The focus cannot stay behind the top dialog, whichever way it got there.
document.addEventListener('focusin', (event) => {
  const top = openDialogs[openDialogs.length - 1];
  if (top && !top.overlay.contains(event.target)) top.panel.focus({ preventScroll: true });
});

// On a dialog's panel: `v-dialog-focus="close"`, with the function that closes that dialog.
const dialogFocus = {
  mounted(el, binding) {
    const entry = { panel: el, overlay: el.parentElement, close: binding.value, opener: document.activeElement };
    el.dialogEntry = entry;
    openDialogs.push(entry);
    applyInert();
    el.focus({ preventScroll: true });
  },
  updated(el, binding) {
    el.dialogEntry.close = binding.value;
    if (openDialogs[openDialogs.length - 1] === el.dialogEntry) applyInert();
  },
  unmounted(el) {
    const entry = el.dialogEntry;
    const at = openDialogs.indexOf(entry);
    if (at >= 0) openDialogs.splice(at, 1);
    applyInert();
    const back = entry.opener;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  },
};

// Where the control that had the focus went away (its card collapsed, its screen changed), the
// focus goes on at `el` instead of staying on the page's body.
function focusIfLost(el) {
  const active = document.activeElement;
  if (el && (!active || active === document.body)) el.focus();
}

// A new screen: the focus, and the opener of an open dialog, that were on the screen that went
// move to the new screen's first control.
function focusNewScreen(screen) {
  const first = screen && tabbablesIn(screen)[0];
  if (!first) return;
  for (const entry of openDialogs) {
    if (!entry.opener || !entry.opener.isConnected) entry.opener = first;
  }
  focusIfLost(first);
}

// A text cut with an ellipsis shows its whole text as a tooltip, only while it is cut.
function titleWhenCut(event) {
  const el = event.currentTarget;
  if (el.scrollWidth > el.clientWidth) el.title = el.textContent.trim();
  else el.removeAttribute('title');
}
const cutTitle = {
  mounted(el) {
    el.addEventListener('mouseenter', titleWhenCut);
  },
};

// A path field that is too narrow shows the end of its path (the folder's own name) whenever it
// is not being edited.
function scrollToEnd(el) {
  if (document.activeElement !== el) el.scrollLeft = el.scrollWidth;
}
const showEnd = {
  mounted(el) {
    el.addEventListener('blur', () => scrollToEnd(el));
    // once v-model, mounted after this, has given the field its first value
    queueMicrotask(() => scrollToEnd(el));
  },
  updated(el) {
    scrollToEnd(el);
  },
};

const app = Vue.createApp({
  data() {
    return {
      connected: false,
      connecting: false,
      showManualLogin: false,
      loginError: '',
      authExpired: false,
      loginForm: { serverUrl: '', username: '', password: '' },
      serverOnline: true,
      config: null,
      workflows: [],
      expanded: null,
      activityMap: {},
      dragDropTarget: null,
      showNewWorkflow: false,
      newWorkflowStep: 1,
      channels: [],
      channelSearch: '',
      basePath: '',
      newWorkflow: emptyWorkflow(),
      deleteTarget: null,
      showOriginalsWarning: false,
      originalsWatchReady: false,
      totalProcessedToday: 0,
      processingCount: {},
      expandedActivity: {},
      showAbout: false,
      appVersion: '',
      showLogoutConfirm: false,
      updateAvailable: null,
      updateInstalling: false,
      updateProgress: { downloaded: 0, total: 0 },
      updateError: '',
      creatingWorkflow: false,
      togglingIds: {},
    };
  },

  computed: {
    activeServerUrl() {
      const configured = this.config && this.config.serverUrl;
      return withoutTrailingSlashes(configured ? configured : defaultServiceUrl);
    },
    activeServerHost() {
      try {
        const host = new URL(this.activeServerUrl).host;
        if (host) return host;
      } catch (e) {
        // not a URL: fall through to the hosted service
      }
      return new URL(defaultServiceUrl).host;
    },
    appHomeUrl() {
      return this.activeServerUrl + '/';
    },
    ossAttributionUrl() {
      return this.activeServerUrl + '/#/oss-attribution';
    },
    activeCount() {
      return this.workflows.filter((wf) => wf.active).length;
    },
    filteredChannels() {
      const q = this.channelSearch.toLowerCase();
      if (!q) return this.channels;
      return this.channels.filter(
        (ch) => String(ch.name).toLowerCase().includes(q) || String(ch.group || '').toLowerCase().includes(q),
      );
    },
    updateProgressPercent() {
      const { downloaded, total } = this.updateProgress;
      return total > 0 ? Math.round((downloaded / total) * 100) : 0;
    },
    updateProgressText() {
      const { downloaded, total } = this.updateProgress;
      if (!(total > 0)) return 'Starting download…';
      return `Downloading… ${this.updateProgressPercent}% (${Math.round(downloaded / MB)} MB / ${Math.round(total / MB)} MB)`;
    },
  },

  watch: {
    'newWorkflow.keepOriginals'(now, before) {
      if (before === true && now === false && this.originalsWatchReady) {
        this.showOriginalsWarning = true;
      }
    },
    showLogoutConfirm(shown) {
      if (shown) this.$nextTick(() => this.$refs.logoutCancel && this.$refs.logoutCancel.focus());
    },
    // Run before the screen is replaced: only a focus that was somewhere (at start-up it is on
    // the body) goes on to the new screen.
    connected() {
      const had = document.activeElement;
      if (had && had !== document.body) this.$nextTick(() => focusNewScreen(this.$refs.screen));
    },
    // A new error line, at the smallest window too, is seen together with the button.
    loginError(text) {
      if (text) this.$nextTick(() => this.revealLoginForm());
    },
  },

  async mounted() {
    await this.init();
  },

  methods: {
    // ---- start-up ----
    async init() {
      try {
        this.config = await invoke('get_config');
        this.connected = await invoke('is_connected');
        if (this.connected) {
          this.loginForm.serverUrl = this.config.serverUrl;
          await this.loadWorkflows();
        } else if (this.config && this.config.serverUrl) {
          this.loginForm.serverUrl = this.config.serverUrl;
          this.loginForm.username = this.config.username || '';
        }
        this.basePath = await invoke('get_default_base_path');
        try {
          this.appVersion = await getShellApi().app.getVersion();
        } catch (e) {
          this.appVersion = '';
        }
        await this.subscribe();
        // A launch link's pairing that finished while the page was starting sent its
        // "pairing-success" before anyone listened: ask once more.
        if (!this.connected && (await invoke('is_connected'))) {
          this.onPairingSuccess(await invoke('get_config'));
        }
      } catch (e) {
        console.error('Init error:', e);
        return;
      }
      await this.registerDragDrop();
    },

    async subscribe() {
      await listen('workflow-updated', (e) => this.refreshWorkflow(e.payload));
      await listen('processing-started', (e) => this.onProcessing(e.payload, 1));
      await listen('processing-finished', (e) => this.onProcessing(e.payload, -1));
      await listen('auth-expired', (e) => {
        console.warn('Authentication expired:', e.payload);
        this.authExpired = true;
        this.serverOnline = false;
      });
      await listen('auth-ok', () => {
        this.authExpired = false;
        this.serverOnline = true;
      });
      await listen('pairing-success', (e) => this.onPairingSuccess(e.payload));
      await listen('pairing-error', (e) => {
        console.error('Pairing error:', e.payload);
        this.loginError = 'Pairing failed: ' + e.payload;
      });
      await listen('update-available', (e) => {
        console.log('Update available:', e.payload);
        this.updateAvailable = e.payload;
        this.updateError = '';
      });
      await listen('update-download-progress', (e) => this.onUpdateProgress(e.payload));
      await listen('update-install-starting', () => {
        console.log('Update install starting — app will restart');
      });
    },

    async registerDragDrop() {
      const webview = getShellApi().webview;
      if (!webview || typeof webview.getCurrentWebview !== 'function') {
        console.warn('Webview API not available for drag & drop');
        return;
      }
      try {
        await webview.getCurrentWebview().onDragDropEvent((e) => this.onDragDrop(e));
        console.log('Drag & drop handler registered via webview API');
      } catch (e) {
        console.error('Failed to register drag & drop handler:', e);
      }
    },

    // ---- connect screen ----
    async openManualLogin() {
      this.showManualLogin = true;
      await this.$nextTick();
      if (this.$refs.loginServerUrl) this.$refs.loginServerUrl.focus();
      this.revealLoginForm();
    },

    // Scrolls the connect screen so that the form's end (its error line and button) shows.
    revealLoginForm() {
      const form = this.$refs.loginForm;
      if (form) form.scrollIntoView({ block: 'nearest' });
    },

    async connect() {
      this.connecting = true;
      this.loginError = '';
      try {
        const config = await invoke('connect_to_server', {
          serverUrl: withoutTrailingSlashes(this.loginForm.serverUrl),
          username: this.loginForm.username,
          password: this.loginForm.password,
        });
        this.config = config;
        this.connected = true;
        this.authExpired = false;
        this.serverOnline = true;
        await this.loadWorkflows();
      } catch (e) {
        this.loginError = typeof e === 'string' ? e : (e && e.message) || 'Connection failed';
      } finally {
        this.connecting = false;
      }
      // A disabled Connect button lost the focus: it has it again for the next try.
      if (!this.connected) this.focusWhenLost(this.$refs.connectButton);
    },

    onPairingSuccess(config) {
      console.log('Pairing successful:', config);
      this.config = config;
      this.connected = true;
      this.authExpired = false;
      this.serverOnline = true;
      this.loginForm.serverUrl = config.serverUrl;
      this.loginForm.username = config.username || '';
      this.loadWorkflows();
    },

    // ---- main screen ----
    async loadWorkflows() {
      try {
        this.workflows = await invoke('get_workflows');
        const list = this.workflows;
        let total = 0;
        for (const wf of list) {
          const status = await invoke('get_workflow_status', { id: wf.id });
          if (status) {
            wf.active = status.active;
            total += status.processedToday || 0;
          }
          this.activityMap[wf.id] = await invoke('get_workflow_activity', { id: wf.id });
        }
        this.totalProcessedToday = total;
      } catch (e) {
        console.error('Failed to load workflows:', e);
      }
    },

    async refreshWorkflow(id) {
      try {
        const status = await invoke('get_workflow_status', { id });
        const wf = this.workflows.find((w) => w.id === id);
        if (wf && status) wf.active = status.active;
        this.activityMap[id] = await invoke('get_workflow_activity', { id });
        let total = 0;
        for (const w of this.workflows.slice()) {
          const s = await invoke('get_workflow_status', { id: w.id });
          total += (s && s.processedToday) || 0;
        }
        this.totalProcessedToday = total;
      } catch (e) {
        console.error('Refresh error:', e);
      }
    },

    onProcessing(payload, delta) {
      const data = parseJsonObject(payload);
      if (!data) return;
      const id = data.workflowId;
      const count = this.processingCount[id] || 0;
      if (delta > 0) this.processingCount[id] = count + 1;
      else if (count > 0) this.processingCount[id] = count - 1;
    },

    toggleExpand(id) {
      this.expanded = this.expanded === id ? null : id;
    },

    getProcessingCount(id) {
      return this.processingCount[id] || 0;
    },

    getStatusClass(wf) {
      if (!wf.active) return 'paused';
      return this.getProcessingCount(wf.id) > 0 ? 'syncing' : 'active';
    },

    statusText(wf) {
      return { paused: 'Paused', syncing: 'Processing', active: 'Active' }[this.getStatusClass(wf)];
    },

    // The button stays disabled until the list shows the new state, so a quick second click
    // cannot toggle back.
    async toggleWorkflow(id) {
      if (this.togglingIds[id]) return;
      this.togglingIds[id] = true;
      const button = document.activeElement;
      try {
        await invoke('toggle_workflow', { id });
        await this.loadWorkflows();
      } catch (e) {
        console.error('Toggle error:', e);
      } finally {
        delete this.togglingIds[id];
      }
      this.focusWhenLost(button);
    },

    async openFolder(path) {
      try {
        await invoke('open_folder', { path });
      } catch (e) {
        console.error('Open folder error:', e);
      }
    },

    activityKey(workflowId, entry) {
      return workflowId + '::' + entry.timestamp;
    },

    isActivityExpanded(workflowId, entry) {
      return this.activityKey(workflowId, entry) in this.expandedActivity;
    },

    toggleActivityDetail(workflowId, entry) {
      const key = this.activityKey(workflowId, entry);
      const next = { ...this.expandedActivity };
      if (key in next) delete next[key];
      else next[key] = true;
      this.expandedActivity = next;
    },

    reconnect() {
      this.authExpired = false;
      this.connected = false;
      this.loginForm.password = '';
      this.showManualLogin = false;
    },

    formatTime(timestamp) {
      const d = new Date(timestamp);
      if (Number.isNaN(d.getTime())) return '';
      return d.toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    },

    shortenPath(path) {
      if (!path || !this.basePath) return path;
      const suffix = '/Tavrelund';
      const home = this.basePath.endsWith(suffix) ? this.basePath.slice(0, -suffix.length) : this.basePath;
      if (path === home) return '~';
      if (path.startsWith(home + '/')) return '~' + path.slice(home.length);
      return path;
    },

    // ---- new-workflow wizard ----
    async showNewWorkflowDialog() {
      this.showNewWorkflow = true;
      this.newWorkflowStep = 1;
      this.channelSearch = '';
      this.newWorkflow = emptyWorkflow();
      this.originalsWatchReady = false;
      const opening = ++wizardOpenings;
      let channels;
      try {
        channels = await invoke('fetch_channels');
      } catch (e) {
        console.error('Failed to fetch channels:', e);
        channels = [];
      }
      if (opening !== wizardOpenings) return;
      this.channels = channels;
      await this.$nextTick();
      this.originalsWatchReady = true;
      if (this.$refs.channelSearchInput) this.$refs.channelSearchInput.focus();
    },

    isChannelSelected(ch) {
      const n = channelNumber(ch);
      return n !== null && n === this.newWorkflow.channelId;
    },

    channelMeta(ch) {
      const credits = ch.creditsPerImage || 1;
      const group = ch.group ? ch.group + ' · ' : '';
      return `${group}${ch.type || 'Processing'} · ${credits} credit${credits > 1 ? 's' : ''}`;
    },

    selectChannel(ch) {
      this.newWorkflow.channelId = channelNumber(ch);
      this.newWorkflow.channelName = ch.name;
      if (!this.newWorkflow.name) this.newWorkflow.name = ch.name;
    },

    nextStep() {
      const wf = this.newWorkflow;
      const safeName = wf.channelName.replace(/[/\\:*?"<>|]/g, '_');
      const base = this.basePath + '/' + safeName;
      if (!wf.folderIn) wf.folderIn = base + '/in';
      if (!wf.folderOut) wf.folderOut = base + '/out';
      if (!wf.folderOriginals) wf.folderOriginals = base + '/originals';
      if (!wf.folderError) wf.folderError = base + '/error';
      this.newWorkflowStep = 2;
      this.focusAfterRender('workflowNameInput');
    },

    previousStep() {
      this.newWorkflowStep = 1;
      this.focusAfterRender('channelSearchInput');
    },

    // After the next rendering, when the focus has been lost (its control was disabled or taken
    // away meanwhile), it goes to `control`, or to what the function gives then.
    async focusWhenLost(control) {
      await this.$nextTick();
      const el = typeof control === 'function' ? control() : control;
      if (el && el.isConnected) focusIfLost(el);
    },

    // The step's controls are new elements: the focus goes to the one the user goes on with.
    async focusAfterRender(ref) {
      await this.$nextTick();
      if (this.$refs[ref]) this.$refs[ref].focus();
    },

    async browsePath(field) {
      const dialog = getShellApi().dialog;
      if (!dialog || typeof dialog.open !== 'function') {
        console.error('Folder picker not available');
        return;
      }
      try {
        const chosen = await dialog.open({
          directory: true,
          multiple: false,
          defaultPath: this.newWorkflow[field] || this.basePath || undefined,
          title: 'Select folder',
        });
        if (typeof chosen === 'string' && chosen) this.newWorkflow[field] = chosen;
      } catch (e) {
        console.error('Folder dialog failed:', e);
        alert('Could not open folder picker: ' + e);
      }
    },

    keepOriginalsAgain() {
      this.showOriginalsWarning = false;
      this.newWorkflow.keepOriginals = true;
    },

    // One creation at a time: every click makes a new id, so a second one would add a second
    // workflow on the same folders.
    async createWorkflow() {
      if (this.creatingWorkflow) return;
      this.creatingWorkflow = true;
      let created = false;
      try {
        created = await this.createWorkflowOnce();
      } finally {
        this.creatingWorkflow = false;
      }
      if (created) await this.loadWorkflows();
    },

    // Answers whether the workflow was created; the wizard is closed then.
    async createWorkflowOnce() {
      const form = this.newWorkflow;
      const config = {
        id: newUuid(),
        name: form.name,
        channelName: form.channelName,
        channelId: form.channelId,
        folderIn: form.folderIn,
        folderOut: form.folderOut,
        folderOriginals: form.folderOriginals,
        folderError: form.folderError,
        keepOriginals: form.keepOriginals,
        autoCleanDays: form.autoCleanDays,
        active: true,
        recursive: form.recursive,
      };
      try {
        await invoke('create_workflow', { config });
      } catch (e) {
        console.error('Create workflow error:', e);
        alert('Failed to create workflow: ' + e);
        return false;
      }
      if (form.openAfterCreate) await this.openFolder(form.folderIn);
      this.showNewWorkflow = false;
      return true;
    },

    // Enter and Space act on the clickable rows as a click does.
    onRowKey(event, action) {
      if (event.target !== event.currentTarget) return;
      event.preventDefault();
      action();
    },

    // ---- dialogs ----
    confirmDelete(wf) {
      this.deleteTarget = wf;
    },

    async doDelete() {
      const id = this.deleteTarget.id;
      try {
        await invoke('delete_workflow', { id });
      } catch (e) {
        console.error('Delete error:', e);
        return;
      }
      const at = this.workflows.findIndex((wf) => wf.id === id);
      this.deleteTarget = null;
      this.expanded = null;
      await this.loadWorkflows();
      // The focus goes on with the card now in the deleted one's place, or the tile after them.
      this.focusWhenLost(() => document.querySelectorAll('.workflow-card-header')[at] || document.querySelector('.new-workflow-btn'));
    },

    async openOssAttribution() {
      try {
        await invoke('open_url', { url: this.ossAttributionUrl });
      } catch (e) {
        console.error('Open OSS attribution error:', e);
      }
    },

    async openAppHome() {
      try {
        await invoke('open_url', { url: this.appHomeUrl });
      } catch (e) {
        console.error('Open app home error:', e);
      }
    },

    async confirmLogout() {
      this.showLogoutConfirm = false;
      await this.disconnect();
    },

    // A failure leaves the main screen as it is; the rejection reaches the console.
    async disconnect() {
      const c = this.config;
      await invoke('save_config', {
        config: {
          serverUrl: c.serverUrl,
          apiBase: c.apiBase,
          username: c.username,
          clientId: c.clientId,
          authToken: null,
        },
      });
      this.connected = false;
      this.authExpired = false;
      this.workflows = [];
      this.loginForm.password = '';
    },

    // ---- update banner ----
    onUpdateProgress(payload) {
      let p = payload;
      if (typeof p === 'string') {
        p = parseJsonObject(p);
      }
      if (p === null || typeof p !== 'object') return;
      this.updateProgress = { downloaded: p.downloaded || 0, total: p.total || 0 };
    },

    async installUpdate() {
      if (!this.updateAvailable || this.updateInstalling) return;
      this.updateInstalling = true;
      this.updateError = '';
      try {
        await invoke('install_update');
        this.updateError = 'Update install completed but did not restart — try relaunching manually.';
      } catch (e) {
        console.error('Update install failed:', e);
        this.updateError = String(e);
      }
      this.updateInstalling = false;
      this.focusWhenLost(() => this.$refs.updateInstall);
    },

    dismissUpdate() {
      this.updateAvailable = null;
    },

    // ---- dropping files ----
    hitTest(position) {
      const el = document.elementFromPoint(position.x, position.y);
      const card = el && el.closest('.workflow-card');
      if (!card) return null;
      const index = Array.prototype.indexOf.call(document.querySelectorAll('.workflow-card'), card);
      return index >= 0 && index < this.workflows.length ? this.workflows[index] : null;
    },

    onDragDrop(event) {
      const p = event && event.payload;
      if (!p) return;
      if (p.type === 'over') {
        const wf = p.position ? this.hitTest(p.position) : null;
        this.dragDropTarget = wf ? wf.id : null;
      } else if (p.type === 'leave') {
        this.dragDropTarget = null;
      } else if (p.type === 'drop') {
        const paths = p.paths;
        if (!Array.isArray(paths) || paths.length === 0) {
          this.dragDropTarget = null;
          return;
        }
        let target = this.dragDropTarget;
        if (target === null && p.position) {
          const wf = this.hitTest(p.position);
          if (wf) target = wf.id;
        }
        if (target === null && this.workflows.length === 1) target = this.workflows[0].id;
        if (target !== null) {
          console.log(`Dropping ${paths.length} files to workflow ${target}`);
          this.processDroppedFiles(target, paths);
        }
        this.dragDropTarget = null;
      }
    },

    async processDroppedFiles(id, paths) {
      try {
        const count = await invoke('drop_files', { id, paths });
        const wf = this.workflows.find((w) => w.id === id);
        console.log(`Copied ${count} files to workflow ${wf ? wf.name : id}`);
      } catch (e) {
        console.error('Drop error:', e);
      }
    },
  },
});

app.directive('dialog-focus', dialogFocus);
app.directive('cut-title', cutTitle);
app.directive('show-end', showEnd);
app.mount('#app');
