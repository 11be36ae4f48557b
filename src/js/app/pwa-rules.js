// Pure decisions of the installable web app and of sharing: whether installing is offered,
// which install steps apply, whether the page may register its offline worker and with
// which scope, whether PDF files can be shared and what a failed share tells the user.
// Every fact about the browser comes in as an argument.

// `facts`: {desktop, standaloneDisplay (the display-mode query matches), navigatorStandalone
// (the browser's own flag)}.
export function installAvailable({ desktop, standaloneDisplay, navigatorStandalone }) {
  return !desktop && !standaloneDisplay && navigatorStandalone !== true;
}

// Apple phones and tablets; an iPad asks for desktop pages and reports "MacIntel", so its
// touch points give it away.
export function isAppleMobile(userAgent, platform, maxTouchPoints) {
  if (/iphone|ipad|ipod/i.test(String(userAgent ?? ''))) return true;
  return platform === 'MacIntel' && Number(maxTouchPoints) > 1;
}

export function installStepsKey(appleMobile) {
  return appleMobile ? 'installIOS' : 'installGeneric';
}

export function splitSteps(text) {
  return String(text).split('|');
}

// Browsers allow offline workers on secure origins only, with localhost counted as one.
export function workerAllowed(protocol, hostname, hasWorkers) {
  return Boolean(hasWorkers) && (protocol === 'https:' || hostname === 'localhost');
}

// The "sw-scope" publishing setting, or the application's own folder.
export function workerScope(setting) {
  const value = typeof setting === 'string' ? setting.trim() : '';
  return value || './';
}

// Asks `nav.canShare` about `probe` (a list of files); any throw counts as no.
export function canShareWith(nav, desktop, probe) {
  if (desktop || typeof nav?.canShare !== 'function') return false;
  try {
    return nav.canShare({ files: probe }) === true;
  } catch {
    return false;
  }
}

// The message key for a failed share; null when the user only dismissed the sheet.
export function shareFailureKey(err) {
  return err?.name === 'AbortError' ? null : 'shareError';
}
