// The properties bar's markup for every style key, the stamp presets and custom stamp
// texts, as plain strings under Node.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../src/js/main.js';
import { t, dateLocale } from '../../src/js/i18n.js';
import { state } from '../../src/js/state.js';

// The controls in order: each data-prop once per run of equal ones, plus the markers.
function controls(html) {
  const out = [];
  for (const m of html.matchAll(/data-(prop)="(\w+)"|data-(fill|stamp-menu)\b|data-act="(\w+)"|class="(props-note|flex)"/g)) {
    const name = m[2] ?? (m[3] === 'fill' ? 'fill-box' : m[3]) ?? m[4] ?? m[5];
    if (out.at(-1) !== name) out.push(name);
  }
  return out;
}

const swatchesOf = (html, prop) => [...html.matchAll(new RegExp(`class="sw[^"]*" data-prop="${prop}" data-val="(#[0-9a-f]{6})"`, 'g'))].map((m) => m[1]);

describe('propsMarkup controls by style key', () => {
  const S = state.styles;
  const rows = [
    { key: 'ink', values: S.ink, want: ['color', 'width', 'opacity'] },
    { key: 'line', values: S.line, want: ['color', 'width', 'opacity'] },
    { key: 'arrow', values: S.arrow, want: ['color', 'width', 'opacity'] },
    { key: 'rect', values: S.rect, want: ['color', 'width', 'fill-box', 'opacity'] },
    { key: 'ellipse', values: { ...S.ellipse, fill: '#cfe3ff' }, want: ['color', 'width', 'fill-box', 'fill', 'opacity'] },
    { key: 'highlight', values: S.highlight, want: ['color', 'opacity'] },
    { key: 'text', values: S.text, want: ['font', 'size', 'bold', 'color'] },
    { key: 'stamp', values: S.stamp, want: ['font', 'size', 'bold', 'color', 'stamp-menu'] },
    { key: 'replace', values: S.replace, want: ['font', 'size', 'bold', 'color', 'bg'] },
    { key: 'whiteout', values: S.whiteout, want: ['color'] },
    { key: 'note', values: S.note, want: ['color'] },
    { key: 'image', values: S.image, want: ['opacity'] },
    { key: 'redact', values: S.redact, want: ['props-note'] },
    { key: 'edittext', values: {}, want: ['props-note'] },
  ];
  for (const r of rows) {
    test(r.key, () => {
      const html = M.propsMarkup(r.key, r.values);
      assert.deepEqual(controls(html), r.want);
      assert.ok(html.startsWith(`<span class="props-title">${t(`tool_${r.key}`)}</span>`));
    });
  }

  test('palettes of each colour control', () => {
    assert.deepEqual(swatchesOf(M.propsMarkup('ink', S.ink), 'color'), M.SWATCHES);
    assert.deepEqual(swatchesOf(M.propsMarkup('highlight', S.highlight), 'color'), M.HL_SWATCHES);
    assert.deepEqual(swatchesOf(M.propsMarkup('whiteout', S.whiteout), 'color'), M.PAPER_SWATCHES);
    assert.deepEqual(swatchesOf(M.propsMarkup('replace', S.replace), 'bg'), M.PAPER_SWATCHES);
    assert.deepEqual(swatchesOf(M.propsMarkup('note', S.note), 'color'), M.NOTE_SWATCHES);
  });

  test('the chosen swatch ignores letter case; the picker falls back to black', () => {
    const html = M.propsMarkup('rect', { color: '#E5484D', width: 2, opacity: 1, fill: null });
    assert.deepEqual([...html.matchAll(/class="sw on"[^>]*data-val="([^"]+)"/g)].map((m) => m[1]), ['#e5484d']);
    assert.match(M.propsMarkup('whiteout', {}), /type="color" data-prop="color" value="#000000"/);
  });

  test('sliders show their value, or their minimum when there is none', () => {
    const html = M.propsMarkup('highlight', { color: '#ffd400', opacity: 0.4 });
    assert.match(html, /data-prop="opacity" data-num min="0.1" max="0.9" step="0.05" value="0.4"><output>40%<\/output>/);
    assert.match(M.propsMarkup('rect', { color: '#111111' }), /data-prop="width" data-num min="0" max="20" step="0.5" value="0"><output>0<\/output>/);
    assert.equal(M.sliderText('opacity', 0.355), '36%');
    assert.equal(M.sliderText('width', 2.5), '2.5');
  });

  test('a selected annotation ends with edit (for texts and notes), duplicate and delete', () => {
    const stamp = { type: 'text', border: true, ...S.stamp };
    assert.deepEqual(controls(M.propsMarkup('stamp', stamp, stamp)), ['font', 'size', 'bold', 'color', 'flex', 'editSel', 'dupSel', 'delSel']);
    const rect = { type: 'rect', ...S.rect };
    assert.deepEqual(controls(M.propsMarkup('rect', rect, rect)).slice(-3), ['flex', 'dupSel', 'delSel']);
    const html = M.propsMarkup('note', { type: 'note', color: '#ffc700' }, { type: 'note' });
    assert.match(html, new RegExp(`title="${t('duplicate')} \\(Ctrl\\+D\\)"`));
    assert.match(html, new RegExp(`class="icon-btn danger" data-act="delSel" title="${t('delete')} \\(Suppr\\)"`));
  });

  test('font controls reflect the values', () => {
    const html = M.propsMarkup('text', { font: 'Times', size: 9.5, bold: true, color: '#111111' });
    assert.match(html, /<option value="Times" selected>/);
    assert.match(html, /data-prop="size" data-num min="4" max="200" step="0.5" value="9.5"/);
    assert.match(html, /class="icon-btn toggle active" data-toggle data-prop="bold"/);
  });
});

describe('stamps', () => {
  test('eight presets in order, the last with the date', () => {
    const date = new Date(2026, 4, 3);
    const presets = M.stampPresets(date, dateLocale());
    assert.deepEqual(presets.map((p) => p.color), ['#1a7f37', '#57606a', '#d4242b', '#1f6feb', '#d4242b', '#57606a', '#1a7f37', '#1f6feb']);
    assert.equal(presets[6].text, t('stampPaid'));
    assert.equal(presets[7].text, `${t('stampSeenOn')} ${date.toLocaleDateString(dateLocale())}`);
  });
  const rows = [
    { typed: 'reçu le 3 mai', want: 'REÇU LE 3 MAI' },
    { typed: '  straße ', want: 'STRASSE' },
    { typed: '   ', want: null },
    { typed: '', want: null },
    { typed: null, want: null },
  ];
  for (const r of rows) test(`custom stamp ${JSON.stringify(r.typed)}`, () => assert.equal(M.customStampText(r.typed), r.want));
});

test('letter keys name every tool of the rail once', () => {
  assert.deepEqual(Object.values(M.TOOL_KEYS).sort(), [...new Set(Object.values(M.TOOL_KEYS))].sort());
  assert.equal(Object.keys(M.TOOL_KEYS).length, 14);
  assert.equal(M.TOOL_KEYS.k, 'stamp');
  assert.equal(M.TOOL_KEYS.u, 'highlight');
});
