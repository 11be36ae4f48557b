// The installable web app in a browser: the install button and its instructions, the
// offline worker's registration, the update bar shown when a new version takes over, and
// the files the system opens with the installed application. Inside the desktop host
// none of it runs.
import { setDirty } from '../state.js';
import { isDesktop, fileToDoc } from '../platform.js';
import { t } from '../i18n.js';
import { icon } from '../icons.js';
import { $, el, esc, modal, toast } from '../ui.js';
import { guardDirty, openDocument } from './document.js';
import { outputIdle } from './output.js';
import {
  installAvailable, isAppleMobile, installStepsKey, splitSteps, workerAllowed, workerScope,
} from './pwa-rules.js';

const STANDALONE = '(display-mode: standalone)';
const UPDATE_BAR_ICON_PX = 16;

// The browser's deferred install prompt: used once, then forgotten.
let installEvent = null;

export function canInstall() {
  return installAvailable({
    desktop: isDesktop,
    standaloneDisplay: matchMedia(STANDALONE).matches,
    navigatorStandalone: navigator.standalone,
  });
}

export function updateInstallUi() {
  const button = $('#install-btn');
  if (button) button.hidden = !canInstall();
}

export async function installApp() {
  if (installEvent) {
    const offer = installEvent;
    let outcome = null;
    try {
      await offer.prompt();
      outcome = (await offer.userChoice)?.outcome ?? null;
    } catch {
      // A failed prompt counts as no choice.
    }
    installEvent = null;
    if (outcome === 'accepted') toast(t('installed'), 'ok');
    updateInstallUi();
    return;
  }
  const apple = isAppleMobile(navigator.userAgent, navigator.platform, navigator.maxTouchPoints);
  const steps = splitSteps(t(installStepsKey(apple)));
  await modal({
    title: t('installApp'),
    body: '<div class="install-help">'
      + '<img src="icons/icon-192.png" alt="" width="64" height="64">'
      + `<p>${esc(t('installWhy'))}</p>`
      + `<ol>${steps.map((s) => `<li>${esc(s)}</li>`).join('')}</ol>`
      + '</div>',
    buttons: [{ label: t('ok'), value: true, primary: true }],
  });
}

// ---- Update bar

let reloading = false;

async function reloadForUpdate() {
  if (reloading) return;
  reloading = true;
  try {
    // A save or an extraction under way finishes before the page goes: reloading over
    // it would lose the file it is writing.
    await outputIdle();
    if (!(await guardDirty())) return;
    // The user has answered for the changes; the browser must not ask a second time.
    setDirty(false);
    location.reload();
  } finally {
    reloading = false;
  }
}

export function showUpdateBar() {
  if (document.getElementById('update-bar')) return;
  const bar = el('div', { id: 'update-bar', class: 'update-bar', role: 'status' },
    // Keyed texts, so a change of language while the bar is up rewrites them too.
    `<span data-i18n="updateReady">${esc(t('updateReady'))}</span>`
    + `<button type="button" class="btn small primary" data-update="reload" data-i18n="reload">${esc(t('reload'))}</button>`
    + `<button type="button" class="icon-btn small" data-update="close" data-i18n-title="close" title="${esc(t('close'))}" aria-label="${esc(t('close'))}">`
    + `${icon('close', UPDATE_BAR_ICON_PX)}</button>`);
  bar.querySelector('[data-update="reload"]').addEventListener('click', reloadForUpdate);
  bar.querySelector('[data-update="close"]').addEventListener('click', () => bar.remove());
  document.body.append(bar);
}

// ---- Start-up

function registerWorker() {
  if (!workerAllowed(location.protocol, location.hostname, 'serviceWorker' in navigator)) return;
  const scope = workerScope(document.querySelector('meta[name="sw-scope"]')?.content);
  navigator.serviceWorker.register('./sw.js', { scope }).catch((err) => console.warn('service worker', err));
  // A first installation takes control of an uncontrolled page: that is no update.
  if (navigator.serviceWorker.controller) {
    navigator.serviceWorker.addEventListener('controllerchange', showUpdateBar, { once: true });
  }
}

function consumeLaunchQueue() {
  if (!('launchQueue' in window)) return;
  window.launchQueue.setConsumer(async (params) => {
    const handle = params?.files?.[0];
    if (!handle) return;
    const file = await handle.getFile();
    openDocument(await fileToDoc(file));
  });
}

export function initPwa() {
  if (isDesktop) return;
  window.addEventListener('beforeinstallprompt', (e) => {
    e.preventDefault();
    installEvent = e;
    updateInstallUi();
  });
  window.addEventListener('appinstalled', () => {
    installEvent = null;
    updateInstallUi();
    toast(t('installed'), 'ok');
  });
  updateInstallUi();
  registerWorker();
  consumeLaunchQueue();
}
