// At 380px: Tab reaches every control in order, nothing focused is covered by an open pop-up,
// and each focused control shows a mark that stands out (tests/browser/keyboard.mjs).

import { describe } from 'node:test';

import { focusMarksAt } from './keyboard.mjs';
import { programAndBrowser } from './support.mjs';

const started = programAndBrowser({
  outputFiles: { 'Благодать.pro': 'presentation', 'Великий Бог.pro': 'presentation' },
});

describe('keyboard only', () => focusMarksAt(started, 380));
