// Failures told to the user: the PDF engines' own English texts become our messages in the
// user's language, with the engine's text kept as the detail line; other failures keep
// their own words.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from '@cantoo/pdf-lib';

import { failureText } from '../../src/js/app/failure-rules.js';
import { MESSAGES } from '../../src/js/i18n.js';

const named = (name, message) => Object.assign(new Error(message), { name });

// A real failure of the library: parsing bytes that are no PDF.
async function libFailure(bytes) {
  try {
    await PDFLib.PDFDocument.load(bytes);
  } catch (err) {
    return err;
  }
  throw new Error('the library read what it should have refused');
}

describe('failureText', async () => {
  const noHeader = await libFailure(new TextEncoder().encode('just some text, no document here'));
  const rows = [
    { name: 'pdf.js: no PDF structure', err: named('InvalidPDFException', 'Invalid PDF structure.'), key: 'errInvalidPdf' },
    { name: 'pdf.js: missing file', err: named('MissingPDFException', 'Missing PDF "x.pdf".'), key: 'errMissingPdf' },
    {
      name: 'pdf.js: a server answer that is no file',
      err: named('UnexpectedResponseException', 'Unexpected server response (404) while retrieving PDF.'),
      key: 'errResponse',
    },
    { name: 'pdf.js: a wrong password', err: named('PasswordException', 'Incorrect Password'), key: 'errPassword' },
    { name: 'pdf.js: a format error', err: named('FormatError', 'Bad FCHECK in flate stream: 120, 255'), key: 'errDamaged' },
    { name: 'pdf.js: a worker failure', err: named('UnknownErrorException', 'Invalid XRef stream header'), key: 'errDamaged' },
    { name: 'our read-back of an output', err: named('OutputUnreadableError', 'the file built does not read back (x)'), key: 'errOutputUnreadable' },
    { name: 'pdf-lib: no header, from a real load', err: noHeader, key: 'errInvalidPdf' },
    { name: 'pdf-lib: encrypted', err: new PDFLib.EncryptedPDFError(), key: 'errEncrypted' },
    { name: 'pdf-lib: a page tree that loops', err: new PDFLib.CorruptPageTreeError(3, 'Pages'), key: 'errDamaged' },
    { name: 'pdf-lib: a parse failure', err: new PDFLib.PDFObjectParsingError({ line: 1, column: 2, offset: 3 }, 0x3e), key: 'errDamaged' },
    { name: 'the system speaks for itself', err: new Error('Permission denied (os error 13)'), own: 'Permission denied (os error 13)' },
    { name: 'a fault of ours keeps its text', err: new TypeError('x is undefined'), own: 'x is undefined' },
    { name: 'a thrown text', err: 'Pages tree contains circular reference.', own: 'Pages tree contains circular reference.' },
    { name: 'nothing at all', err: undefined, own: 'undefined' },
  ];
  for (const lang of ['en', 'fr']) {
    const text = (key) => MESSAGES[lang][key];
    for (const r of rows) {
      test(`${lang}: ${r.name}`, () => {
        const got = failureText(r.err, text, PDFLib);
        if (r.key) {
          assert.ok(text(r.key), `${r.key} has a ${lang} text`);
          assert.deepEqual(got, { msg: text(r.key), detail: r.err.message });
        } else {
          assert.deepEqual(got, { msg: r.own, detail: null });
        }
      });
    }
  }

  test('without the library, its failures keep their own text', () => {
    assert.deepEqual(failureText(noHeader, (k) => MESSAGES.en[k], null), { msg: noHeader.message, detail: null });
  });
});
