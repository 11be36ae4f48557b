// What pdf.js's form and link layer leaves for assistive technology to trip over: its
// sections come with a positive tab index, which pulls every link of every drawn page ahead
// of the whole window in the Tab order, and a link to a place inside the document has no
// text, so a screen reader reads it as nothing. Both are mended after each drawing and the
// link names written again on a language switch.
import { t } from '../i18n.js';

// The name of a link of the layer whose address is `href`: a link that leaves the document
// names where it goes, one that stays inside it says so.
export function linkLabel(href, tr = t) {
  const url = String(href ?? '');
  return /^(https?|mailto|ftp):/i.test(url) ? tr('linkOut', { name: url }) : tr('linkInside');
}

// `root`: an element holding drawn pages (a page, the page column).
export function mendPageLayers(root) {
  if (!root) return;
  for (const node of root.querySelectorAll('.annotationLayer [tabindex]')) {
    if (node.tabIndex > 0) node.tabIndex = 0;
  }
  for (const link of root.querySelectorAll('.annotationLayer a')) {
    // A link with a name of its own (its text, or the address as its tooltip) keeps it.
    if (!link.dataset.named && (link.textContent.trim() || link.title)) continue;
    link.setAttribute('aria-label', linkLabel(link.getAttribute('href')));
    link.dataset.named = '1';
  }
}
