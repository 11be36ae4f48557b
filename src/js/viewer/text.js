// Page text and text runs, cached per source page (key "source id:page index"), so that
// duplicated pages share them; emptied when the sources are released.
export const textCache = new Map();
export const runCache = new Map();
