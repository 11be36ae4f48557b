// What a failure says to the user: the PDF engines' failures told in our own words (their
// English text kept only as a detail line), everything else as it came. No DOM, no state.

// pdf.js names its exceptions, in the window and across its worker alike (a format error of
// the worker arrives as an unknown error, but keeps its own name when raised in the window).
const ENGINE_KEYS = {
  InvalidPDFException: 'errInvalidPdf',
  MissingPDFException: 'errMissingPdf',
  UnexpectedResponseException: 'errResponse',
  PasswordException: 'errPassword',
  FormatError: 'errDamaged',
  UnknownErrorException: 'errDamaged',
  // The output read back before it is written.
  OutputUnreadableError: 'errOutputUnreadable',
};

// pdf-lib's classes lose their names in its minified build, so they are known by class, most
// specific first (a missing header is a parsing error too). Names absent from the library
// given are skipped.
const LIB_KEYS = [
  ['EncryptedPDFError', 'errEncrypted'],
  ['MissingPDFHeaderError', 'errInvalidPdf'],
  ['PDFParsingError', 'errDamaged'],
  ['NumberParsingError', 'errDamaged'],
  ['MissingCatalogError', 'errDamaged'],
  ['CorruptPageTreeError', 'errDamaged'],
  ['UnexpectedObjectTypeError', 'errDamaged'],
  ['ReparseError', 'errDamaged'],
  ['InvalidPDFDateStringError', 'errDamaged'],
];

export function errorText(err) {
  return String(err?.message ?? err);
}

// The message key that tells `err` in our words, or null when its own text is what to show
// (our own refusals, the system's error texts, a thrown text). `lib`: pdf-lib's exports, or
// null where it is not loaded.
export function failureKey(err, lib = null) {
  if (err === null || typeof err !== 'object') return null;
  if (typeof err.name === 'string' && Object.hasOwn(ENGINE_KEYS, err.name)) return ENGINE_KEYS[err.name];
  for (const [name, key] of LIB_KEYS) {
    const type = lib?.[name];
    if (typeof type === 'function' && err instanceof type) return key;
  }
  return null;
}

// { msg, detail }: `msg` for a message's `{msg}`, `detail` the engine's own text when `msg`
// is ours (else null). `text` looks a message key up.
export function failureText(err, text, lib = null) {
  const key = failureKey(err, lib);
  if (!key) return { msg: errorText(err), detail: null };
  const own = errorText(err).trim();
  return { msg: text(key), detail: own || null };
}
