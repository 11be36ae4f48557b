// How many undo steps the history holds: undoes them all, counting.
import { undo, canUndo } from '../../src/js/state.js';

export function undoSteps() {
  let n = 0;
  while (canUndo()) {
    undo();
    n++;
  }
  return n;
}
