// pdf-lib object surgery for the output: what the trailer reaches, destinations and the
// outline retargeted or cut when pages are replaced or left out, pages copied from other
// files or duplicated, and the page tree rebuilt in the document's order.
//
// Redaction only means something if the written file holds nothing of what was covered:
// pdf-lib writes every object it parsed, reachable or not, so everything that still points
// at a replaced or dropped page is retargeted or cut, and every object the trailer no
// longer reaches is removed before saving.
import { lib, N, isRef, look, dictOf, arrayOf, nameOf, isPageLike, annotRefs } from './objects.js';

// Depth-first over everything reachable from `roots`, without recursion (deep outline and
// structure trees would overflow the stack). `cut(ref)` true removes the edge to ref: the
// dictionary entry or array element disappears. Returns the set of refs reached.
function walkGraph(ctx, roots, cut = () => false) {
  const L = lib();
  const seen = new Set();
  const stack = [...roots];
  while (stack.length) {
    let obj = stack.pop();
    if (isRef(obj)) {
      if (seen.has(obj)) continue;
      seen.add(obj);
      obj = ctx.lookup(obj);
    }
    if (obj instanceof L.PDFStream) obj = obj.dict;
    if (obj instanceof L.PDFDict) {
      for (const [key, v] of obj.entries()) {
        if (isRef(v) && cut(v)) obj.delete(key);
        else if (isRef(v) || v instanceof L.PDFDict || v instanceof L.PDFArray) stack.push(v);
      }
    } else if (obj instanceof L.PDFArray) {
      for (let i = obj.size() - 1; i >= 0; i--) {
        const v = obj.get(i);
        if (isRef(v) && cut(v)) obj.remove(i);
        else if (isRef(v) || v instanceof L.PDFDict || v instanceof L.PDFArray) stack.push(v);
      }
    }
  }
  return seen;
}

function trailerRoots(ctx) {
  const { Root, Info, Encrypt } = ctx.trailerInfo;
  return [Root, Info, Encrypt].filter(Boolean);
}

// Everything the trailer no longer reaches leaves the file: replaced pages, old revisions,
// objects pdf-lib parsed but nothing uses.
export function dropUnreachable(doc) {
  const ctx = doc.context;
  const reached = walkGraph(ctx, trailerRoots(ctx));
  let dropped = 0;
  for (const [ref] of ctx.enumerateIndirectObjects()) {
    if (!reached.has(ref)) {
      ctx.delete(ref);
      dropped++;
    }
  }
  return dropped;
}

// ---- Destinations

const FIELD_KEYS = ['Parent', 'T', 'TU', 'TM', 'FT', 'V', 'DV', 'Ff', 'Opt', 'Kids', 'MaxLen', 'TI', 'I', 'AA'];

// The explicit destination array inside a dest value, action or annotation, or null.
function explicitDest(ctx, holder) {
  const dest = holder.get(N('Dest'));
  if (dest !== undefined) {
    const arr = arrayOf(ctx, dest);
    if (arr) return { arr, kind: 'dest' };
    const d = dictOf(ctx, dest);
    if (d) return explicitDest(ctx, d);
    return null;
  }
  const D = holder.get(N('D'));
  if (D !== undefined) {
    const arr = arrayOf(ctx, D);
    return arr ? { arr, kind: 'd' } : null;
  }
  const action = dictOf(ctx, holder.get(N('A')));
  if (action && nameOf(ctx, action.get(N('S'))) === 'GoTo') {
    const arr = arrayOf(ctx, action.get(N('D')));
    return arr ? { arr, kind: 'action' } : null;
  }
  return null;
}

// Points a destination held by `holder` at the page that replaced its target. Returns false
// when the target is gone with no replacement (the caller drops the holder or its link).
function retargetDest(ctx, holder, remap, gone) {
  const found = explicitDest(ctx, holder);
  if (!found) return true;
  const target = found.arr.get(0);
  if (!isRef(target) || !gone.has(target)) return true;
  const repl = remap.get(target);
  if (!repl) return false;
  found.arr.set(0, repl);
  return true;
}

function nameTreeLeaves(ctx, root, fn) {
  const stack = [root];
  const seen = new Set();
  while (stack.length) {
    const node = dictOf(ctx, stack.pop());
    if (!node || seen.has(node)) continue;
    seen.add(node);
    const names = arrayOf(ctx, node.get(N('Names')));
    if (names) fn(names);
    const kids = arrayOf(ctx, node.get(N('Kids')));
    if (kids) stack.push(...kids.asArray());
  }
}

// Outline: items whose page left the document go, unless items below them remain, in which
// case they stay as titles without a target. Sibling links and the counts of open items
// are rebuilt for what is left. `keep(item)` retargets an item and says whether its target
// still exists.
function pruneOutline(ctx, parent, keep, seen = new Set()) {
  const kids = [];
  for (let ref = parent.get(N('First')); isRef(ref) && !seen.has(ref); ref = dictOf(ctx, ref)?.get(N('Next'))) {
    seen.add(ref);
    kids.push(ref);
  }
  const left = [];
  for (const ref of kids) {
    const item = dictOf(ctx, ref);
    if (!item) continue;
    const targetOk = keep(item);
    const hasKids = pruneOutline(ctx, item, keep, seen) > 0;
    if (targetOk || hasKids) {
      if (!targetOk) {
        item.delete(N('Dest'));
        item.delete(N('A'));
      }
      left.push(ref);
    }
  }
  const L = lib();
  left.forEach((ref, i) => {
    const item = ctx.lookup(ref);
    if (i > 0) item.set(N('Prev'), left[i - 1]);
    else item.delete(N('Prev'));
    if (i < left.length - 1) item.set(N('Next'), left[i + 1]);
    else item.delete(N('Next'));
  });
  if (!left.length) {
    parent.delete(N('First'));
    parent.delete(N('Last'));
    parent.delete(N('Count'));
    return 0;
  }
  parent.set(N('First'), left[0]);
  parent.set(N('Last'), left.at(-1));
  // Visible descendants when open: each child plus the visible descendants of open children.
  let visible = 0;
  for (const ref of left) {
    const count = ctx.lookup(ref).get(N('Count'));
    const n = count instanceof L.PDFNumber ? count.asNumber() : 0;
    visible += 1 + Math.max(0, n);
  }
  const old = parent.get(N('Count'));
  const closed = old instanceof L.PDFNumber && old.asNumber() < 0 && parent.get(N('Title'));
  parent.set(N('Count'), L.PDFNumber.of(closed ? -visible : visible));
  return left.length;
}

// Outline items, named destinations, the open action and link annotations that pointed at
// pages which were rasterised now point at their pictures; those whose page left the
// document are dropped.
function retargetAll(out, finalPages, remap, gone) {
  const ctx = out.context;
  const catalog = out.catalog;

  const outlines = dictOf(ctx, catalog.get(N('Outlines')));
  if (outlines) pruneOutline(ctx, outlines, (item) => retargetDest(ctx, item, remap, gone));

  const fixValue = (v) => {
    const arr = arrayOf(ctx, v);
    if (arr) {
      const t = arr.get(0);
      if (isRef(t) && gone.has(t)) {
        if (!remap.get(t)) return false;
        arr.set(0, remap.get(t));
      }
      return true;
    }
    const d = dictOf(ctx, v);
    return d ? retargetDest(ctx, d, remap, gone) : true;
  };

  const dests = dictOf(ctx, catalog.get(N('Dests')));
  if (dests) for (const [k, v] of dests.entries()) if (!fixValue(v)) dests.delete(k);
  const names = dictOf(ctx, catalog.get(N('Names')));
  const destTree = names && names.get(N('Dests'));
  if (destTree) {
    nameTreeLeaves(ctx, destTree, (arr) => {
      for (let i = arr.size() - 2; i >= 0; i -= 2) {
        if (!fixValue(arr.get(i + 1))) {
          arr.remove(i + 1);
          arr.remove(i);
        }
      }
    });
  }

  const open = catalog.get(N('OpenAction'));
  if (open !== undefined) {
    const arr = arrayOf(ctx, open);
    const ok = arr ? fixValue(open) : dictOf(ctx, open) ? retargetDest(ctx, dictOf(ctx, open), remap, gone) : true;
    if (!ok) catalog.delete(N('OpenAction'));
  }

  for (const page of finalPages) {
    const arr = arrayOf(ctx, page.node.get(N('Annots')));
    if (!arr) continue;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const annot = dictOf(ctx, arr.get(i));
      if (!annot || nameOf(ctx, annot.get(N('Subtype'))) !== 'Link') continue;
      if (!retargetDest(ctx, annot, remap, gone)) arr.remove(i);
    }
  }
}

// Fields whose widgets all sat on pages that left the file go with them, values included
// (on a rasterised page those values are in the picture now).
function goneFields(ctx, catalog, goneAnnots) {
  const out = new Set();
  const acro = dictOf(ctx, catalog.get(N('AcroForm')));
  const fields = acro && arrayOf(ctx, acro.get(N('Fields')));
  if (!fields) return out;
  // Post-order over the field tree: a field is gone when all of its kids are.
  const visit = (ref, seen) => {
    if (!isRef(ref) || seen.has(ref)) return false;
    seen.add(ref);
    if (goneAnnots.has(ref)) return true;
    const field = dictOf(ctx, ref);
    const kids = field && arrayOf(ctx, field.get(N('Kids')));
    if (!kids || kids.size() === 0) return false;
    let all = true;
    for (const k of kids.asArray()) if (!visit(k, seen)) all = false;
    if (all) out.add(ref);
    return all;
  };
  const seen = new Set();
  for (const f of fields.asArray()) visit(f, seen);
  return out;
}

// ---- Pages copied from another file or duplicated

// An annotation that points at a page (its /P, a link target, a reply to an annotation on
// another page) would make the copier bring that page along, and with its /Parent the whole
// page tree of the other file. Those edges are cut before copying; link targets among the
// copied pages are remembered and restored afterwards.
const DEST_MARK = 'VelnorDestIdx';

function namedDest(ctx, catalog, name) {
  const key = name instanceof lib().PDFName ? name.asString().slice(1) : name.decodeText?.();
  if (key == null) return null;
  const dests = dictOf(ctx, catalog.get(N('Dests')));
  if (dests) {
    const v = dests.get(N(key));
    if (v) return v;
  }
  const names = dictOf(ctx, catalog.get(N('Names')));
  const tree = names && names.get(N('Dests'));
  let found = null;
  if (tree) {
    nameTreeLeaves(ctx, tree, (arr) => {
      for (let i = 0; i + 1 < arr.size() && !found; i += 2) {
        const k = look(ctx, arr.get(i));
        if (k && k.decodeText && k.decodeText() === key) found = arr.get(i + 1);
      }
    });
  }
  return found;
}

function linkTargetArray(ctx, catalog, annot) {
  let dest = annot.get(N('Dest'));
  if (dest === undefined) {
    const action = dictOf(ctx, annot.get(N('A')));
    if (!action || nameOf(ctx, action.get(N('S'))) !== 'GoTo') return null;
    dest = action.get(N('D'));
  }
  let v = look(ctx, dest);
  if (!(v instanceof lib().PDFArray) && v !== undefined && !(v instanceof lib().PDFDict)) v = look(ctx, namedDest(ctx, catalog, v));
  if (v instanceof lib().PDFDict) v = look(ctx, v.get(N('D')));
  return v instanceof lib().PDFArray ? v : null;
}

export function prepareForCopy(srcDoc, indices) {
  const L = lib();
  const ctx = srcDoc.context;
  const pages = srcDoc.getPages();
  const indexOfRef = new Map(pages.map((p, i) => [p.ref, i]));
  const copied = new Set(indices);
  for (const idx of copied) {
    const node = pages[idx].node;
    const arr = arrayOf(ctx, node.get(N('Annots')));
    if (!arr) continue;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const annot = dictOf(ctx, arr.get(i));
      if (!annot) {
        arr.remove(i);
        continue;
      }
      annot.delete(N('P'));
      const subtype = nameOf(ctx, annot.get(N('Subtype')));
      if (subtype === 'Widget') {
        // The field lives in the other file's form, which is not carried over: the widget
        // stays as its appearance only.
        for (const k of FIELD_KEYS) annot.delete(N(k));
      } else if (subtype === 'Link') {
        const target = linkTargetArray(ctx, srcDoc.catalog, annot);
        if (!target) continue;
        const t = target.get(0);
        const tIdx = isRef(t) ? indexOfRef.get(t) : undefined;
        if (tIdx === undefined || !copied.has(tIdx)) {
          arr.remove(i);
          continue;
        }
        const fresh = target.clone(ctx);
        fresh.set(0, L.PDFNull);
        annot.delete(N('A'));
        annot.set(N('Dest'), fresh);
        annot.set(N(DEST_MARK), L.PDFNumber.of(tIdx));
      }
    }
  }
  // Whatever else still reaches a page or the catalog is cut.
  const roots = [];
  for (const idx of copied) {
    for (const [k, v] of pages[idx].node.entries()) if (k !== N('Parent')) roots.push(v);
  }
  walkGraph(ctx, roots, (ref) => isPageLike(ctx, ref));
}

export function restoreCopiedLinks(out, page, pageForSrcIdx) {
  const ctx = out.context;
  for (const ref of annotRefs(ctx, page.node)) {
    const annot = dictOf(ctx, ref);
    const mark = annot && annot.get(N(DEST_MARK));
    if (!mark) continue;
    annot.delete(N(DEST_MARK));
    const dest = arrayOf(ctx, annot.get(N('Dest')));
    const target = pageForSrcIdx(mark.asNumber());
    if (dest && target) dest.set(0, target.ref);
    else annot.delete(N('Dest'));
  }
}

// An independent page that shares content streams and resources with `page`: drawing on one
// never shows on the other, and nothing is stored twice.
export function clonePage(out, page) {
  const L = lib();
  const ctx = out.context;
  const src = page.node;
  const node = src.clone();
  node.delete(N('Parent'));
  for (const key of L.PDFPageLeaf.InheritableEntries) {
    const v = src.getInheritableAttribute(N(key));
    if (v !== undefined && !node.get(N(key))) node.set(N(key), v);
  }
  const contents = src.get(N('Contents'));
  const carr = arrayOf(ctx, contents);
  if (carr) node.set(N('Contents'), ctx.obj(carr.asArray()));
  else if (contents !== undefined) node.set(N('Contents'), ctx.obj([contents]));
  const res = dictOf(ctx, node.get(N('Resources')));
  if (res) {
    const copy = res.clone(ctx);
    for (const k of ['Font', 'XObject', 'ExtGState']) {
      const sub = dictOf(ctx, copy.get(N(k)));
      if (sub) copy.set(N(k), sub.clone(ctx));
    }
    node.set(N('Resources'), copy);
  }
  const ref = ctx.register(node);
  const annots = annotRefs(ctx, src);
  if (annots.length) {
    const map = new Map();
    const clones = [];
    for (const a of annots) {
      const d = dictOf(ctx, a);
      if (!d) continue;
      const c = d.clone(ctx);
      if (nameOf(ctx, c.get(N('Subtype'))) === 'Widget') for (const k of FIELD_KEYS) c.delete(N(k));
      if (c.get(N('P'))) c.set(N('P'), ref);
      const cref = ctx.register(c);
      if (isRef(a)) map.set(a, cref);
      clones.push([c, cref]);
    }
    for (const [c] of clones) {
      for (const k of ['Popup', 'Parent', 'IRT']) {
        const v = c.get(N(k));
        if (isRef(v) && map.has(v)) c.set(N(k), map.get(v));
      }
    }
    node.set(N('Annots'), ctx.obj(clones.map(([, r]) => r)));
  }
  return L.PDFPage.of(node, ref, out);
}

// ---- Page tree

// One flat page tree with the placed pages, inheritable attributes pushed into each page
// first so nothing they inherited from dropped intermediate nodes is lost.
export function rebuildPageTree(out, pages) {
  const L = lib();
  const ctx = out.context;
  const rootRef = out.catalog.get(N('Pages'));
  const root = dictOf(ctx, rootRef);
  for (const page of pages) {
    for (const key of L.PDFPageLeaf.InheritableEntries) {
      const v = page.node.getInheritableAttribute(N(key));
      if (v !== undefined && !page.node.get(N(key))) page.node.set(N(key), v);
    }
  }
  for (const key of L.PDFPageLeaf.InheritableEntries) root.delete(N(key));
  root.set(N('Kids'), ctx.obj(pages.map((p) => p.ref)));
  root.set(N('Count'), L.PDFNumber.of(pages.length));
  for (const page of pages) page.node.set(N('Parent'), rootRef);
  // Labels are numbered by position; after a reorder they would name the wrong pages.
  out.catalog.delete(N('PageLabels'));
}


// Primary pages that are no longer in the document (removed, left out of an extract, or
// replaced by their picture) must not stay reachable through anything the catalog holds.
// `placed`: the output's pages in order, as { entry, page, raster }; `primaryId`: the id of
// the source the output document was loaded from.
export function purgeReplaced(out, primaryPages, placed, primaryId) {
  const ctx = out.context;
  const kept = new Set(placed.map((p) => p.page.ref));
  const gone = new Set();
  const remap = new Map();
  primaryPages.forEach((page, idx) => {
    if (kept.has(page.ref)) return;
    gone.add(page.ref);
    const raster = placed.find((p) => p.raster && p.entry.src === primaryId && p.entry.idx === idx);
    if (raster) remap.set(page.ref, raster.page.ref);
  });
  if (!gone.size) return;
  retargetAll(out, placed.map((p) => p.page), remap, gone);
  const goneAnnots = new Set();
  for (const ref of gone) for (const a of annotRefs(ctx, ctx.lookup(ref))) if (isRef(a)) goneAnnots.add(a);
  const cutSet = new Set([...gone, ...goneAnnots, ...goneFields(ctx, out.catalog, goneAnnots)]);
  // Structure elements name their pages and carry alternate texts of the content; pruning
  // them page by page is not worth the risk of leaving covered text behind.
  out.catalog.delete(N('StructTreeRoot'));
  out.catalog.delete(N('MarkInfo'));
  walkGraph(ctx, trailerRoots(ctx), (ref) => cutSet.has(ref));
}
