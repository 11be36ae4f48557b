// Annotation exchange files (XFDF) written from the records of the model. Both directions
// work in the page's own PDF user space (points, y up), the space the records already live
// in, so a file written here lands at the same place in any other reader and the other way
// round. Rectangles follow what the saved annotations carry: a frame's /Rect holds its
// stroke, a text box's its padding and border. No DOM and no shared state.
import { bbox, fromPoints, arrowGeometry, NOTE_SIZE } from './model.js';
import { escapeXml, escapeAttr } from './xml-rules.js';
import {
  XFDF_NS, STAMP_BORDER, HIGHLIGHT_OPACITY, DEFAULT_WIDTH, DA_FONTS, num, rectAttr, pad, union, colorComponents, isoToPdfDate,
} from './xfdf-values-rules.js';

// The kinds an exchange file carries. White-out and redaction exist to hide what is under
// them and replaced text is a change of the page itself: they stay with the document.
// Pictures and the kinds only the viewer draws have no geometry of ours to write.
export function exportable(record) {
  return ['rect', 'ellipse', 'line', 'arrow', 'ink', 'highlight', 'text', 'note'].includes(record?.type);
}

function commonAttrs(a, page) {
  const attrs = [['page', page], ['name', a.nm ?? a.id]];
  if (a.author) attrs.push(['title', a.author]);
  if (a.subject) attrs.push(['subject', a.subject]);
  const date = isoToPdfDate(a.modified);
  if (date) attrs.push(['date', date]);
  return attrs;
}

function textBoxRect(a) {
  return a.border ? pad(bbox(a), (STAMP_BORDER * a.size) / 2) : bbox(a);
}

function lineRect(a) {
  if (a.type !== 'arrow') return fromPoints([[a.x1, a.y1], [a.x2, a.y2]], a.width / 2);
  const { shaft, head } = arrowGeometry(a);
  return union([fromPoints([[shaft[0], shaft[1]], [shaft[2], shaft[3]]], a.width / 2), fromPoints(head, 0)]);
}

// [element name, attributes, inner XML] of one record.
function element(a, page) {
  const attrs = commonAttrs(a, page);
  const add = (k, v) => attrs.push([k, v]);
  const opacity = () => {
    if (a.opacity !== undefined) add('opacity', num(a.opacity));
  };
  let name;
  let inner = '';
  switch (a.type) {
    case 'rect':
    case 'ellipse': {
      name = a.type === 'rect' ? 'square' : 'circle';
      const width = a.width ?? DEFAULT_WIDTH;
      add('rect', rectAttr(width > 0 ? pad(a, width / 2) : a));
      add('color', a.color);
      if (a.fill) add('interior-color', a.fill);
      add('width', num(width));
      opacity();
      break;
    }
    case 'line':
    case 'arrow':
      name = 'line';
      add('rect', rectAttr(lineRect(a)));
      add('start', `${num(a.x1)},${num(a.y1)}`);
      add('end', `${num(a.x2)},${num(a.y2)}`);
      add('head', 'None');
      add('tail', a.type === 'arrow' ? 'ClosedArrow' : 'None');
      add('color', a.color);
      if (a.type === 'arrow') add('interior-color', a.color);
      add('width', num(a.width));
      opacity();
      break;
    case 'ink': {
      name = 'ink';
      add('rect', rectAttr(bbox(a)));
      add('color', a.color);
      add('width', num(a.width));
      opacity();
      const gesture = a.points.map(([x, y]) => `${num(x)},${num(y)}`).join(';');
      inner = `<inklist><gesture>${gesture}</gesture></inklist>`;
      break;
    }
    case 'highlight': {
      name = 'highlight';
      const boxes = a.rects?.length ? a.rects : [a];
      add('rect', rectAttr(union(boxes)));
      add('color', a.color);
      add('opacity', num(a.opacity ?? HIGHLIGHT_OPACITY));
      // Corners of each line in the order readers expect: upper left, upper right, lower left, lower right.
      add('coords', boxes.flatMap((b) => [b.x, b.y + b.h, b.x + b.w, b.y + b.h, b.x, b.y, b.x + b.w, b.y]).map(num).join(','));
      break;
    }
    case 'text': {
      name = 'freetext';
      add('rect', rectAttr(textBoxRect(a)));
      if (a.rot) add('rotation', String(a.rot));
      add('width', num(a.border ? STAMP_BORDER * a.size : 0));
      opacity();
      const face = DA_FONTS[a.font] ?? DA_FONTS.Helvetica;
      const [r, g, b] = colorComponents(a.color);
      add('defaultappearance', `/${face[a.bold ? 1 : 0]} ${num(a.size)} Tf ${num(r)} ${num(g)} ${num(b)} rg`);
      add('defaultstyle', `font: ${a.font ?? 'Helvetica'} ${num(a.size)}pt; font-weight: ${a.bold ? 'bold' : 'normal'}; color: ${a.color}`);
      inner = `<contents>${escapeXml(a.text)}</contents>`;
      break;
    }
    case 'note':
      name = 'text';
      add('rect', rectAttr({ x: a.x, y: a.y - NOTE_SIZE, w: NOTE_SIZE, h: NOTE_SIZE }));
      add('color', a.color);
      add('icon', 'Comment');
      inner = `<contents>${escapeXml(a.text)}</contents>`;
      break;
    default:
      return null;
  }
  const attrText = attrs.map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('');
  return inner ? `<${name}${attrText}>${inner}</${name}>` : `<${name}${attrText}/>`;
}

// The XFDF text for `pages` ([{ annots }], in document order; the index is the page
// number written). Records of kinds the format does not carry here are left out (see
// exportable).
export function recordsToXfdf(pages, { fileName = '' } = {}) {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', `<xfdf xmlns="${XFDF_NS}" xml:space="preserve">`];
  if (fileName) lines.push(`  <f href="${escapeAttr(fileName)}"/>`);
  lines.push('  <annots>');
  pages.forEach((p, index) => {
    for (const a of p.annots ?? []) {
      if (!exportable(a)) continue;
      const xml = element(a, index);
      if (xml) lines.push(`    ${xml}`);
    }
  });
  lines.push('  </annots>', '</xfdf>', '');
  return lines.join('\n');
}

// The exchange file's name for a document: its name with the extension the format uses.
export function xfdfFileName(docName) {
  const stem = String(docName ?? '').replace(/\.pdf$/i, '') || 'annotations';
  return `${stem}.xfdf`;
}
